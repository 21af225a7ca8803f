#!/usr/bin/env bash
# Retrieves every revision of a 1,000-revision archived file
# (bench/ArchiveRetrieveBench.cpp, Release build) and, in the same run,
# applies xdelta3 -d to the same chain of revisions. The in-process
# benchmark gives MB/s of rebuilt output; hyperfine times both sides as
# whole processes (ours: one process retrieving all revisions; xdelta3: one
# process per revision, as it decodes one file at a time) and the medians
# give the ratio. A third command runs xdelta3 -V as often, the share of
# the xdelta3 figure that is process start-up alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
export QSCM_BENCH_DIR="${QSCM_BENCH_DIR:-/tmp/qscm_archive_bench}"
runs="${QSCM_BENCH_RUNS:-5}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ArchiveRetrieveBench >/dev/null
bench="$build/bench/ArchiveRetrieveBench"

"$bench" --prepare
json="$QSCM_BENCH_DIR/ours.json"
"$bench" --benchmark_out="$json" --benchmark_out_format=json
for _ in $(seq 1000); do echo 'xdelta3 -V 2>/dev/null'; done > "$QSCM_BENCH_DIR/x3/startup.sh"
hyperfine --warmup 2 --runs "$runs" --export-json "$QSCM_BENCH_DIR/hyperfine.json" \
  -n ours "$bench --retrieve-all" \
  -n xdelta3 "sh $QSCM_BENCH_DIR/x3/chain.sh" \
  -n startup "sh $QSCM_BENCH_DIR/x3/startup.sh"

/usr/bin/python3 - "$json" "$QSCM_BENCH_DIR" <<'PY'
import json, os, sys
ours = json.load(open(sys.argv[1]))["benchmarks"][0]
runs = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[2], "hyperfine.json")))["results"]}
out_mb = ours["bytes_per_second"] * ours["real_time"] / 1000 / 1e6
o, x, up = runs["ours"]["median"], runs["xdelta3"]["median"], runs["startup"]["median"]
print()
print(f"rebuilt output per pass: {out_mb:.1f} MB of 1,000 revisions")
print(f"in process (Google Benchmark): {ours['real_time']:.1f} ms, {ours['bytes_per_second'] / 1e6:.0f} MB/s")
print("whole processes (hyperfine medians)   ours        xdelta3 -d   ours/xdelta3")
print(f"all 1,000 revisions (s)          {o:9.3f}   {x:9.3f}      {o / x:6.3f}")
print(f"MB/s of rebuilt output           {out_mb / o:9.0f}   {out_mb / x:9.0f}")
print(f"xdelta3 -V run 1,000 times (s): {up:.3f}; xdelta3 less its start-up: {x - up:.3f} s, ours/that {o / (x - up):.2f}")
PY
