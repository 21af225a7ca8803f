#!/usr/bin/env bash
# Installs what is missing, builds the Debug configuration with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# Exit code 0 only when every test passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${QSCM_TEST_BUILD_DIR:-$root/build/test}"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQSCM_SANITIZE=ON -DQSCM_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j"$jobs" --timeout 900
