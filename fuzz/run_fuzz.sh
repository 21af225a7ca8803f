#!/usr/bin/env bash
# Builds the libFuzzer targets of the delta window decoder and of the
# decompressors with clang 14 (fuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
# Usage: fuzz/run_fuzz.sh [seconds per target, default 60] [build directory]
# Exit code 0 only when every target ran its time without a finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build/fuzz}"
cxx="${QSCM_FUZZ_CXX:-clang++-14}"
mkdir -p "$build"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$root/archive" -I"$root/core")
codec=("$root/archive/DeltaCodeTable.cpp" "$root/archive/DeltaHandle.cpp"
       "$root/archive/DeltaEncoder.cpp" "$root/archive/DeltaDecoder.cpp")
compress=("$root/archive/VKCompressor.cpp" "$root/archive/VKDecompressor.cpp")

"$cxx" "${flags[@]}" "$root/fuzz/DeltaWindowFuzz.cpp" "${codec[@]}" -o "$build/delta_window_fuzz"
"$cxx" "${flags[@]}" "$root/fuzz/DecompressFuzz.cpp" "${compress[@]}" -lz -o "$build/decompress_fuzz"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in delta_window_fuzz decompress_fuzz; do
  corpus="$build/corpus_$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  "$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  # The pipeline's status is that of tail; take the fuzzer's own.
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "$target found a fault (exit $status); see the output above"
    exit 1
  fi
done
echo "fuzz: 2 passed, 0 failed"
