#!/usr/bin/env bash
# The random-damage run over the sample databases (tests/analyzer/damage):
# COPIES damaged copies (default 1000) of the built-in samples for each
# SEED (default 1; several as 11,12,13), each analyzed, repaired, analyzed,
# repaired and analyzed again, and each stuck copy led out by the step its
# way-out line gives. Prints the counts of each seed and the totals table:
# per seed and in all, copies; records, revisions, references, events and
# names lost; repairs that reported success after a failed step; second
# repairs that changed anything; stuck copies, those without a way-out
# line and those their step did not settle; what was lost after the step.
#
#   scripts/damage_run.sh [COPIES [SEED[,SEED...]]] [driver options...]
#
# Builds the Release configuration (QSCM_DAMAGE_BUILD_DIR, default
# build/release) for speed; QSCM_DAMAGE_BUILD_DIR=build/test runs it under
# the sanitizers of the test build instead. Driver options: --jobs J,
# --faults F (the share of copies whose first repair meets a failed step),
# --keep DIR (the damaged copy of every case counted), --report FILE (every
# case as JSON lines; damage_run.py --totals FILE... prints the table of
# several), --check (exit code 1 when any case was counted).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

copies=1000
seed=1
if [[ $# -gt 0 && $1 != -* ]]; then copies=$1; shift; fi
if [[ $# -gt 0 && $1 != -* ]]; then seed=$1; shift; fi

build="${QSCM_DAMAGE_BUILD_DIR:-$root/build/release}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF -DQSCM_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc)" --target qscmmkfixture qscmdamagecheck

exec /usr/bin/python3 "$root/tests/analyzer/damage/damage_run.py" --build "$build" --copies "$copies" \
  --seed "$seed" "$@"
