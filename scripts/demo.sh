#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# utility's main job on a built-in sample.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${QSCM_DEMO_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"

if [ ! -x "$build/analyzer/qscmanalyzeutil" ]; then
  echo "The libraries are built. The program qscmanalyzeutil is not built yet:"
  echo "the analyzer and its command line come with a later step of the project."
  exit 0
fi
