#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# utility on built-in samples in a temporary folder:
#  1. an empty folder (the utility says it holds no database, exit code 1);
#  2. a sample mainline database with archived files and a sample server
#     database ("SCMServDb": every list file, a mail queue, a server log and
#     two mainlines under "SCMRepos/", one inactive), made by the fixture
#     generator through the system's own writers; the archive directory of
#     the mainline's root repository is analyzed as archive data with -d -e
#     -c (every revision rebuilt, the branch file cross-checked), and the
#     server database with -a (its active mainline too).
# The passes over each kind of database come with later steps of the
# project; until then the report says that the pass is not available.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${QSCM_DEMO_BUILD_DIR:-$root/build/release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF -DQSCM_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"

program="$build/analyzer/qscmanalyzeutil"
generator="$build/tools/qscmmkfixture"
sample="$(mktemp -d "${TMPDIR:-/tmp}/qscm-demo.XXXXXX")"
trap 'rm -rf "$sample"' EXIT

run() {
  echo
  echo "\$ qscmanalyzeutil $*"
  local code=0
  (cd "$sample" && "$program" "$@") || code=$?
  echo "[exit code $code]"
  if [ -f "$sample/SCMCLIAnalyzeUtil.log" ]; then
    echo "--- SCMCLIAnalyzeUtil.log ---"
    tr -d '\r' < "$sample/SCMCLIAnalyzeUtil.log"
    echo
  fi
}

"$program" -v
mkdir "$sample/empty"
run -l empty

"$generator" "$sample/Main" Main admin --with-files
run -l Main
run -dec Main/aaaaaaaa
"$generator" --server "$sample/SCMServDb"
echo
echo "Sample server database:"
(cd "$sample/SCMServDb" && find . -type f | sort | sed 's|^\./|  |')
run -a SCMServDb
