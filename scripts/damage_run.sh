#!/usr/bin/env bash
# The random-damage run over the sample databases (tests/analyzer/damage):
# COPIES damaged copies (default 1000) of the built-in samples, each
# analyzed, repaired, analyzed and repaired again, with its counts: copies,
# revisions, references and names lost that were readable before, second repairs
# that changed anything, analyses that still recommend a repair after one.
#
#   scripts/damage_run.sh [COPIES [SEED]] [driver options...]
#
# Builds the Release configuration (QSCM_DAMAGE_BUILD_DIR, default
# build/release) for speed; QSCM_DAMAGE_BUILD_DIR=build/test runs it under
# the sanitizers of the test build instead. Driver options: --jobs J,
# --keep DIR (the damaged copy of every case counted), --report FILE (every
# case as JSON lines), --check (exit code 1 when any case was counted).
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
