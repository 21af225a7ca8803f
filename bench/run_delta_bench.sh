#!/usr/bin/env bash
# Times our delta encode and decode (bench/DeltaBench.cpp, Release build)
# beside xdelta3 -e / -d on the same 20 MB files with 200 scattered edits,
# in one run, and prints both figures and their ratio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
export QSCM_BENCH_DIR="${QSCM_BENCH_DIR:-/tmp/qscm_delta_bench}"
runs="${QSCM_BENCH_RUNS:-7}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target DeltaBench >/dev/null

json="$QSCM_BENCH_DIR/ours.json"
mkdir -p "$QSCM_BENCH_DIR"
"$build/bench/DeltaBench" --benchmark_out="$json" --benchmark_out_format=json
base="$QSCM_BENCH_DIR/base" new="$QSCM_BENCH_DIR/new"

# Best of $runs wall-clock runs of a command, in milliseconds.
best_ms() {
  local best=""
  for _ in $(seq "$runs"); do
    local t0 t1 ms
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

xenc=$(best_ms xdelta3 -e -f -s "$base" "$new" "$QSCM_BENCH_DIR/delta.x3")
xdec=$(best_ms xdelta3 -d -f -s "$base" "$QSCM_BENCH_DIR/delta.x3" "$QSCM_BENCH_DIR/out.x3")
cmp -s "$new" "$QSCM_BENCH_DIR/out.x3" || { echo "xdelta3 round trip differs"; exit 1; }
cmp -s "$new" "$QSCM_BENCH_DIR/out.scm" || { echo "our round trip differs"; exit 1; }

/usr/bin/python3 - "$json" "$xenc" "$xdec" "$QSCM_BENCH_DIR" <<'PY'
import json, os, sys
data = json.load(open(sys.argv[1]))
ours = {b["name"]: b for b in data["benchmarks"]}
xenc, xdec, d = float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
enc = ours["BM_DeltaEncode/min_time:2.000"]["real_time"] if "BM_DeltaEncode/min_time:2.000" in ours else ours[[k for k in ours if k.startswith("BM_DeltaEncode")][0]]["real_time"]
dec = ours[[k for k in ours if k.startswith("BM_DeltaDecode")][0]]["real_time"]
size = lambda n: os.path.getsize(os.path.join(d, n))
print()
print("20 MB file, 200 scattered edits      ours        xdelta3     ours/xdelta3")
print(f"encode (ms)                      {enc:9.1f}   {xenc:9.1f}      {enc / xenc:6.2f}")
print(f"decode (ms)                      {dec:9.1f}   {xdec:9.1f}      {dec / xdec:6.2f}")
print(f"delta size (bytes)               {size('delta.scm'):9d}   {size('delta.x3'):9d}")
PY
