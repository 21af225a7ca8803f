#!/usr/bin/env bash
# The analyzer with options d and e (every archived file checked, every
# revision rebuilt) over generated mainlines of 200 x 10, 1,000 x 20 and
# 5,000 x 20 archived files x revisions (Release build). For each size
# hyperfine times, in one run with a warm-up, three whole processes: the
# analyzer, the rebuild floor (bench/ArchiveRebuildFloor: every revision
# rebuilt once through the delta engine, nothing else) and cat of every
# file of the folder. GNU time gives the analyzer's peak resident memory and
# strace -c its system calls per revision. The summary gives the analyzer's
# time over the floor's and over cat's at each size, and the growth from
# 1,000 x 20 to 5,000 x 20.
#
#   QSCM_BENCH_DIR   where the mainlines are kept (made once)
#   QSCM_BENCH_RUNS  hyperfine runs per command (3)
#   QSCM_BENCH_SIZES sizes as FILESxREVISIONS (200x10 1000x20 5000x20)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
benchdir="${QSCM_BENCH_DIR:-/tmp/qscm_archive_analysis_bench}"
runs="${QSCM_BENCH_RUNS:-3}"
sizes="${QSCM_BENCH_SIZES:-200x10 1000x20 5000x20}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ArchiveAnalysisBench ArchiveRebuildFloor qscmanalyzeutil >/dev/null
bench="$build/bench/ArchiveAnalysisBench"
floor="$build/bench/ArchiveRebuildFloor"
program="$build/analyzer/qscmanalyzeutil"

for size in $sizes; do
  files="${size%x*}"
  revisions="${size#*x}"
  out="$benchdir/$size"
  mainline="$out/main"
  mkdir -p "$out"
  [ -d "$mainline" ] || QSCM_BENCH_DIR="$out" QSCM_BENCH_FILES="$files" QSCM_BENCH_REVISIONS="$revisions" \
    "$bench" --prepare
  log="$out/report.log"
  hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
    -n analyzer "$program -de -q -o$log $mainline" \
    -n floor "$floor $mainline" \
    -n cat "find $mainline -type f -exec cat {} + >/dev/null" >/dev/null
  /usr/bin/time -f "%M" -o "$out/rss.txt" "$program" -de -q "-o$log" "$mainline" >/dev/null
  strace -f -c -o "$out/strace.txt" "$program" -de -q "-o$log" "$mainline" >/dev/null
  echo "$files $revisions" >"$out/size.txt"
done

/usr/bin/python3 - "$benchdir" $sizes <<'PY'
import json, os, re, sys
base, sizes = sys.argv[1], sys.argv[2:]
print()
print("size        revisions  analyzer s  floor s   cat s   /floor  /cat  peak RSS MB  calls/revision")
times = {}
for size in sizes:
    out = os.path.join(base, size)
    files, revisions = map(int, open(os.path.join(out, "size.txt")).read().split())
    runs = {r["command"]: r["median"] for r in json.load(open(os.path.join(out, "hyperfine.json")))["results"]}
    rss = int(open(os.path.join(out, "rss.txt")).read().split()[-1]) / 1024
    total = re.search(r"^\s*100\.00\s+\S+\s+\S+\s+(\d+)", open(os.path.join(out, "strace.txt")).read(), re.M)
    calls = int(total.group(1)) if total else 0
    n = files * revisions
    a, f, c = runs["analyzer"], runs["floor"], runs["cat"]
    times[size] = a
    print(f"{size:10s} {n:10d} {a:11.3f} {f:8.3f} {c:7.3f} {a / f:7.2f} {a / c:5.1f} {rss:12.1f} {calls / n:15.1f}")
if "1000x20" in times and "5000x20" in times:
    print(f"5000x20 over 1000x20: {times['5000x20'] / times['1000x20']:.2f} x the time for 5 x the revisions")
PY
