#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake g++ make ccache pkg-config
  libtsan2
  qtbase5-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3
  locales
  tzdata
  xdelta3
  graphviz
  hyperfine
  clang-14
  libclang-rt-14-dev
  python3-dbfread
  python3-cryptography
  sqlite3
  strace
  time
  diffutils
  libjpeg-turbo-progs
  xvfb
  xauth
  poppler-utils
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
