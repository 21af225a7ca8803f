#!/usr/bin/env bash
# The analyzer with options d, e and c over a generated mainline of 1,000
# archived files of 20 revisions (bench/ArchiveAnalysisBench.cpp, Release
# build): the in-process benchmark gives revisions/s and MB/s of rebuilt
# revisions; in the same run hyperfine times the program as a whole process
# beside reading every file of the mainline folder once with find and cat,
# and GNU time gives the program's peak resident memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
export QSCM_BENCH_DIR="${QSCM_BENCH_DIR:-/tmp/qscm_archive_analysis_bench}"
runs="${QSCM_BENCH_RUNS:-5}"
mainline="$QSCM_BENCH_DIR/main"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ArchiveAnalysisBench qscmanalyzeutil >/dev/null
bench="$build/bench/ArchiveAnalysisBench"
program="$build/analyzer/qscmanalyzeutil"

mkdir -p "$QSCM_BENCH_DIR"
[ -d "$mainline" ] || "$bench" --prepare
json="$QSCM_BENCH_DIR/ours.json"
"$bench" --benchmark_out="$json" --benchmark_out_format=json
log="$QSCM_BENCH_DIR/report.log"
hyperfine --warmup 1 --runs "$runs" --export-json "$QSCM_BENCH_DIR/hyperfine.json" \
  -n analyzer "$program -dec -q -o$log $mainline" \
  -n read "find $mainline -type f -exec cat {} + >/dev/null"
/usr/bin/time -f "%M" -o "$QSCM_BENCH_DIR/rss.txt" "$program" -dec -q "-o$log" "$mainline" >/dev/null

/usr/bin/python3 - "$json" "$QSCM_BENCH_DIR" "$mainline" <<'PY'
import json, os, sys
ours = json.load(open(sys.argv[1]))["benchmarks"][0]
runs = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[2], "hyperfine.json")))["results"]}
rss_kb = int(open(os.path.join(sys.argv[2], "rss.txt")).read().split()[-1])
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(sys.argv[3]) for f in fs)
a, r = runs["analyzer"]["median"], runs["read"]["median"]
print()
print(f"mainline folder: {size / 1e6:.1f} MB")
print(f"in process (Google Benchmark): {ours['real_time']:.0f} ms per run, "
      f"{ours['revisions_per_second']:.0f} revisions/s, {ours['bytes_per_second'] / 1e6:.1f} MB/s rebuilt")
print("whole processes (hyperfine medians, s)   analyzer -dec   find + cat   ratio")
print(f"                                        {a:10.3f}   {r:10.3f}   {a / r:6.1f}")
print(f"peak resident memory of the analyzer: {rss_kb / 1024:.1f} MB")
PY
