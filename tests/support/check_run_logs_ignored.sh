#!/usr/bin/env bash
# The logs the utility writes into its current directory under their
# default names (the command line's and the window's) are ignored by git,
# wherever a run leaves them, and none is part of the repository.
# Usage: check_run_logs_ignored.sh SOURCE-FOLDER
set -euo pipefail
cd "$1"
status=0
for name in SCMCLIAnalyzeUtil.log SCMAnalyzeUtil.log; do
  for place in "$name" "tests/$name"; do
    if ! git check-ignore -q --no-index "$place"; then
      echo "$place is not ignored"
      status=1
    fi
  done
  tracked="$(git ls-files -- "$name" "*/$name")"
  if [ -n "$tracked" ]; then
    echo "in the repository: $tracked"
    status=1
  fi
done
exit "$status"
