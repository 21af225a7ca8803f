#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# utility on built-in samples in a temporary folder:
#  1. an empty folder (the utility says it holds no database, exit code 1);
#  2. a new mainline whose root repository holds archived files with a
#     history of revisions, made by the fixture generator through the
#     system's own writers (exit code 0, no problems found), and the archive
#     directory of that root repository as archive data with -d -e -c: every
#     revision rebuilt, the branch file cross-checked (exit code 0);
#  3. a sample mainline with a base branch and four branches, with the
#     thumbnail cache check -t (exit code 0; its files have version records
#     but no archived revisions, which the cross-check -c would report);
#  4. a damaged copy of that sample (a share without a base, a renamed file
#     whose name collides, a wrong branched flag, a damaged object file
#     beside its savepoint, a damaged history file, stale lock files): the
#     report names each finding and what a repair will do (exit code 1);
#  5. a mainline whose branch copies of a repository use a stray archive
#     directory beside the repository's own: the report names the merge a
#     repair will do, file by file (exit code 1);
#  6. a mainline made by the repository cache's own operations under a
#     fixed clock (repositories three deep, text and binary files with a
#     history at past dates, labels, renames, a baseline at a label, a
#     workspace branch at a date, a snapshot, a removed and a destroyed
#     branch), analyzed with -d -e -c -l: each branch is checked and every
#     archived revision is listed with its date (exit code 0, no problems
#     found);
#  7. a sample server database ("SCMServDb": every list file, a mail queue,
#     a server log and two mainlines under "SCMRepos/", one inactive),
#     analyzed with -a;
#  8. a server database of the old format (its users still inside it, a
#     version-1 options file) beside a user directory whose users collide
#     with them: the command line reports that it must be converted (exit
#     code 1), which only the desktop window's Convert does;
#  9. with an X display (DISPLAY set), the desktop window
#     opened on that sample server database; the demo ends when the window
#     is closed. Without one the demo says that it skipped the window.
# The samples live in a temporary folder that is removed when the demo
# ends; the closing hint makes the old-format sample again where it stays.
# QSCM_DEMO_BUILD_DIR picks the build folder (default build/release), and
# QSCM_DEMO_SKIP_BUILD=1 uses that build as it is (the test suite runs the
# demo on its own build that way).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${QSCM_DEMO_BUILD_DIR:-$root/build/release}"
if [ -z "${QSCM_DEMO_SKIP_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF -DQSCM_BUILD_BENCH=OFF
  cmake --build "$build" -j"$(nproc)"
fi

program="$build/analyzer/qscmanalyzeutil"
generator="$build/tools/qscmmkfixture"
sample="$(mktemp -d "${TMPDIR:-/tmp}/qscm-demo.XXXXXX")"
trap 'rm -rf "$sample"' EXIT

# Runs the utility in the sample folder; the report also goes to
# SCMCLIAnalyzeUtil.log there.
run() {
  echo
  echo "\$ qscmanalyzeutil $*"
  local code=0
  (cd "$sample" && "$program" "$@") || code=$?
  echo "[exit code $code]"
}

"$program" -v
mkdir "$sample/empty"
run -l empty

"$generator" "$sample/Files" Main admin --with-files
run -l Files
run -dec Files/aaaaaaaa
"$generator" --branches "$sample/Main" Main
run -t Main
"$generator" --damaged "$sample/Damaged" Main
run -t Damaged
"$generator" --archive-conflict "$sample/Conflict" Main
run -l Conflict
"$generator" --scenario "$sample/Scenario" Main
run -d -e -c -l Scenario
"$generator" --server "$sample/SCMServDb"
echo
echo "Sample server database:"
(cd "$sample/SCMServDb" && find . -type f | sort | sed 's|^\./|  |')
run -a SCMServDb

"$generator" --old-server "$sample/Old/SCMServDb" "$sample/Old/users"
run -a Old/SCMServDb

if [ -n "${DISPLAY:-}" ]; then
  echo
  echo "\$ qscmanalyzeutil SCMServDb   (the desktop window; close it to end the demo)"
  (cd "$sample" && "$program" SCMServDb)
else
  echo
  echo "No X display (DISPLAY is not set): the step that opens the desktop window on"
  echo "the sample server database was skipped."
fi

# The sample folder goes with the demo, so the hint makes the old-format
# sample again in a folder that stays.
kept="${TMPDIR:-/tmp}/qscm-old-sample"
echo
echo "The sample folder $sample is removed now. Only the desktop window converts"
echo "an old-format server database; to try it, make the old-format sample again"
echo "and open it (the second argument is the folder first offered for the user"
echo "directory):"
echo "  \$ $generator --old-server $kept/SCMServDb $kept/users"
echo "  \$ $program $kept/SCMServDb $kept/users"
