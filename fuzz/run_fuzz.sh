#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (fuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for its share of a time budget:
# the delta window decoder, the window encoder (round trip and bounded
# work), the delta file reader over memory files, and the decompressors.
# CTest runs it with a short budget on every build; long runs call it by
# hand with a large one (e.g. fuzz/run_fuzz.sh 3600), keeping the corpus in
# the build directory between runs.
# Usage: fuzz/run_fuzz.sh [seconds for all targets together, default 120] [build directory]
# Exit code 0 only when every target ran its time without a finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
budget="${1:-120}"
build="${2:-$root/build/fuzz}"
cxx="${QSCM_FUZZ_CXX:-clang++-14}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(ccache)
fi
mkdir -p "$build/archive" "$build/core"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -I"$root/archive" -I"$root/core")

# Objects are rebuilt when their source changed, and all of them when a
# header did.
stamp="$build/headers.stamp"
if [ ! -f "$stamp" ] || [ -n "$(find "$root/core" "$root/archive" -name '*.h' -newer "$stamp")" ]; then
  rm -f "$build"/archive/*.o "$build"/core/*.o
  touch "$stamp"
fi
# compile DIRECTORY SOURCE... (flags after "--" are added to the common ones)
compile() {
  local dir="$1"
  shift
  local extra=()
  while [ "$1" != "--" ]; do extra+=("$1"); shift; done
  shift
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} bash -c \
    'o="$0/$(basename "{}" .cpp).o"; [ "$o" -nt "{}" ] || "${@}" -c "{}" -o "$o"' \
    "$dir" "${launcher[@]}" "$cxx" "${flags[@]}" "${extra[@]}"
}

# The archive sources are instrumented for the fuzzer's coverage. The core
# sources the delta file reader reaches (files, strings, logging, dates) are
# not; they go into an archive from which the link takes what it needs (a
# link that misses a symbol names the file to add).
compile "$build/archive" -fsanitize=fuzzer-no-link -- \
  "$root"/archive/{DeltaCodeTable,DeltaHandle,DeltaEncoder,DeltaDecoder,DeltaFiles,FileWindow}.cpp \
  "$root"/archive/{VKCompressor,VKCompressorFiles,VKDecompressor,VKDecompressorFiles}.cpp
compile "$build/core" -- "$root"/core/{KRBuffer,KRClock,KRFile,KRFileCRC,KRFileFaults,KRFileReplace,KRFileSavepoint,KRFileSystem}.cpp \
  "$root"/core/{KRLogFront,KRLogSink,KRMemFile,KRMemUtils,KRReqBuffer,KRReqBufferFile,KRString,KRStringCompare}.cpp \
  "$root"/core/{KRStringEdit,KRStringEncoding,KRStringFormat,VKBaseDateTime,VKBaseDateTimeText,VKDateTime}.cpp \
  "$root"/core/{KRUnicodeTables,VKDateTimeInternal}.cpp
rm -f "$build/core.a"
ar rcs "$build/core.a" "$build"/core/*.o

a="$build/archive"
codec=("$a/DeltaCodeTable.o" "$a/DeltaHandle.o" "$a/DeltaEncoder.o" "$a/DeltaDecoder.o")
compress=("$a/VKCompressor.o" "$a/VKDecompressor.o")
link() {  # link TARGET SOURCE OBJECT-OR-LIBRARY...
  local target="$1"
  shift
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$@" -o "$build/$target"
}
link delta_window_fuzz "$root/fuzz/DeltaWindowFuzz.cpp" "${codec[@]}"
link delta_encode_fuzz "$root/fuzz/DeltaEncodeFuzz.cpp" "${codec[@]}"
link delta_files_fuzz "$root/fuzz/DeltaFilesFuzz.cpp" "${codec[@]}" "${compress[@]}" "$a/DeltaFiles.o" \
  "$a/FileWindow.o" "$a/VKCompressorFiles.o" "$a/VKDecompressorFiles.o" "$build/core.a" -lz -lpthread
link decompress_fuzz "$root/fuzz/DecompressFuzz.cpp" "${compress[@]}" -lz

# Seeds for the file reader: a window without source that adds "abc", and
# one against the base "abcdefgh" that copies 4 bytes of it and adds "!".
seeds="$build/corpus_delta_files_fuzz"
mkdir -p "$seeds"
printf '\x01\x00\x00\x00\x00\x00\x00\x09\x03\x00\x03\x01\x00abc\x04' >"$seeds/seed_add"
printf '\x01\x00\x08abcdefgh\x01\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x08\x05\x00\x01\x01\x01!\xf7\x00' \
  >"$seeds/seed_copy"

# A seed for the encoder: 4 KB of '0'/'1' text against itself with a
# stretch replaced and one inserted, where the match search meets long
# rings, takes up the last COPY again and looks up long strings.
seeds="$build/corpus_delta_encode_fuzz"
mkdir -p "$seeds"
/usr/bin/python3 - "$seeds/seed_bits" <<'PY'
import random, sys
r = random.Random(75)
source = bytes(r.choice(b'01') for _ in range(4096))
target = source[:1000] + b'#' * 5 + source[1005:3000] + b'QRSTUVWXYZ' + source[3000:]
open(sys.argv[1], 'wb').write(len(source).to_bytes(2, 'big') + source + target)
PY

targets=(delta_window_fuzz delta_encode_fuzz delta_files_fuzz decompress_fuzz)
seconds=$(( budget / ${#targets[@]} ))
[ "$seconds" -ge 1 ] || seconds=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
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
echo "fuzz: ${#targets[@]} passed, 0 failed"
