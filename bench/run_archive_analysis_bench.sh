#!/usr/bin/env bash
# The analyzer with options d and e (every archived file checked, every
# revision rebuilt) over generated mainlines of 200 x 10, 1,000 x 20 and
# 5,000 x 20 archived files x revisions (Release build). For each size
# hyperfine times, in one run with a warm-up, three whole processes: the
# analyzer, the rebuild floor (bench/ArchiveRebuildFloor: every revision
# rebuilt once through the delta engine, nothing else) and cat of every
# file of the folder. GNU time gives the analyzer's peak resident memory and
# strace -c its system calls per revision. The summary gives the analyzer's
# time (wall clock, and CPU, which a loaded machine disturbs less) over the
# floor's and over cat's at each size, and the growth from 1,000 x 20 to
# 5,000 x 20.
#
#   QSCM_BENCH_DIR   where the mainlines are kept (made once)
#   QSCM_BENCH_RUNS  hyperfine runs per command (3)
#   QSCM_BENCH_SIZES sizes as FILESxREVISIONS (200x10 1000x20 5000x20)
#   QSCM_BENCH_BUILD a Release build folder whose three programs are built
#                    already (then nothing is configured, built or installed)
#   QSCM_BENCH_BASELINE another qscmanalyzeutil (say, of the main branch),
#                    timed in the same hyperfine run as "baseline"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QSCM_BENCH_BUILD:-$root/build/rel}"
benchdir="${QSCM_BENCH_DIR:-/tmp/qscm_archive_analysis_bench}"
runs="${QSCM_BENCH_RUNS:-3}"
sizes="${QSCM_BENCH_SIZES:-200x10 1000x20 5000x20}"

if [ -z "${QSCM_BENCH_BUILD:-}" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target ArchiveAnalysisBench ArchiveRebuildFloor qscmanalyzeutil >/dev/null
fi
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
  baseline=()
  if [ -n "${QSCM_BENCH_BASELINE:-}" ]; then
    baseline=(-n baseline "$QSCM_BENCH_BASELINE -de -q -o$out/baseline.log $mainline")
  fi
  hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
    "${baseline[@]}" \
    -n analyzer "$program -de -q -o$log $mainline" \
    -n floor "$floor $mainline" \
    -n cat "find $mainline -type f -exec cat {} + >/dev/null" >/dev/null
  /usr/bin/time -f "%M" -o "$out/rss.txt" "$program" -de -q "-o$log" "$mainline" >/dev/null
  strace -f -c -o "$out/strace.txt" "$program" -de -q "-o$log" "$mainline" >/dev/null
  if [ -n "${QSCM_BENCH_BASELINE:-}" ]; then
    /usr/bin/time -f "%M" -o "$out/rss-baseline.txt" "$QSCM_BENCH_BASELINE" -de -q "-o$log" "$mainline" >/dev/null
    strace -f -c -o "$out/strace-baseline.txt" "$QSCM_BENCH_BASELINE" -de -q "-o$log" "$mainline" >/dev/null
  fi
  echo "$files $revisions" >"$out/size.txt"
done

/usr/bin/python3 - "$benchdir" $sizes <<'PY'
import json, os, re, sys
base, sizes = sys.argv[1], sys.argv[2:]

def calls(path):
    if not os.path.exists(path):
        return 0
    total = re.search(r"^\s*100\.00\s+\S+\s+\S+\s+(\d+)", open(path).read(), re.M)
    return int(total.group(1)) if total else 0

def rss(path):
    return int(open(path).read().split()[-1]) / 1024 if os.path.exists(path) else 0

print()
print("Wall clock (hyperfine medians) and CPU (user + system, means); ratios of the analyzer to the floor and to cat.")
print("size     revisions  program    wall s   CPU s  wall/floor CPU/floor wall/cat  peak RSS MB  calls/revision")
times = {}
for size in sizes:
    out = os.path.join(base, size)
    files, revisions = map(int, open(os.path.join(out, "size.txt")).read().split())
    n = files * revisions
    runs = {r["command"]: r for r in json.load(open(os.path.join(out, "hyperfine.json")))["results"]}
    floor, cat = runs["floor"], runs["cat"]
    fw, fc = floor["median"], floor["user"] + floor["system"]
    for name in ("baseline", "analyzer", "floor", "cat"):
        if name not in runs:
            continue
        r = runs[name]
        w, c = r["median"], r["user"] + r["system"]
        line = f"{size:8s} {n:9d}  {name:9s} {w:7.3f} {c:7.3f}"
        if name in ("baseline", "analyzer"):
            suffix = "" if name == "analyzer" else "-baseline"
            line += f" {w / fw:10.2f} {c / fc:9.2f} {w / cat['median']:8.1f}"
            line += f" {rss(os.path.join(out, 'rss' + suffix + '.txt')):12.1f}"
            line += f" {calls(os.path.join(out, 'strace' + suffix + '.txt')) / n:15.1f}"
            times.setdefault(name, {})[size] = (w, c)
        print(line)
for name, t in times.items():
    if "1000x20" in t and "5000x20" in t:
        print(f"{name}: 5000x20 over 1000x20: wall {t['5000x20'][0] / t['1000x20'][0]:.2f} x, "
              f"CPU {t['5000x20'][1] / t['1000x20'][1]:.2f} x for 5 x the revisions")
PY
