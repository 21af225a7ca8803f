#!/usr/bin/env bash
# The analyzer's desktop window beside its command line on the same
# database (Release build): a mainline whose report has about 75,000 lines
# (12,500 files of two versions each, recorded in the repository database
# with no archived revisions behind them, so that the cross-check, option c,
# reports six lines for each file: an error line for each version and the
# log lines of the four reads that fail; 75,047 lines in all). hyperfine times, in one run with a
# warm-up, four whole processes: the command line quiet (-c -q), the
# command line printing its report (-c), the window
# (bench/WindowReportRun: start, Analyze with the cross-check, every line
# of the report in the results view) and, for its fixed cost, the window on
# an empty mainline. The summary gives the window's time over each command
# line's; the goal is at most 2.
#
#   QSCM_BENCH_DIR      where the mainline is kept (made once)
#   QSCM_BENCH_RUNS     hyperfine runs per command (5)
#   QSCM_BENCH_FILES    files of the mainline (12500)
#   QSCM_BENCH_PLATFORM offscreen (default), or xcb for the window on Xvfb
#   QSCM_BENCH_BUILD    a Release build folder whose programs are built
#                       already (then nothing is configured, built or
#                       installed)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QSCM_BENCH_BUILD:-$root/build/rel}"
benchdir="${QSCM_BENCH_DIR:-/tmp/qscm_window_bench}"
runs="${QSCM_BENCH_RUNS:-5}"
files="${QSCM_BENCH_FILES:-12500}"
platform="${QSCM_BENCH_PLATFORM:-offscreen}"

if [ -z "${QSCM_BENCH_BUILD:-}" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target WindowReportRun qscmanalyzeutil qscmmkfixture >/dev/null
fi
program="$build/analyzer/qscmanalyzeutil"
window="$build/bench/WindowReportRun"

out="$benchdir/$files"
mainline="$out/main"
empty="$out/empty"
mkdir -p "$out"
[ -d "$mainline" ] || "$build/tools/qscmmkfixture" --large 100 "$files" "$mainline" Main 2 >/dev/null
[ -d "$empty" ] || "$build/tools/qscmmkfixture" "$empty" Main >/dev/null
# Both write their logs into the folder they run in.
cd "$out"
"$program" -c -q "-o$out/cli.log" "$mainline" >/dev/null || true
rm -f "$out/SCMAnalyzeUtil.log"
shown="$(QT_QPA_PLATFORM="$platform" "$window" "$mainline" c 2>/dev/null || true)"
if [ "$platform" = xcb ] && [ -z "${DISPLAY:-}" ]; then
  shown="(the window runs on Xvfb below)"
fi
echo "report lines: command line $(wc -l <"$out/cli.log"), window: $shown"

timing=(hyperfine --warmup 1 --runs "$runs" --ignore-failure --export-json "$out/hyperfine.json"
        -n cli-quiet "$program -c -q -o$out/cli.log $mainline"
        -n cli "$program -c -o$out/cli.log $mainline"
        -n window "$window $mainline c"
        -n window-start "$window $empty c")
if [ "$platform" = xcb ]; then
  QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "${timing[@]}" >/dev/null
else
  QT_QPA_PLATFORM=offscreen "${timing[@]}" >/dev/null
fi

/usr/bin/python3 - "$out/hyperfine.json" "$platform" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"Wall clock (hyperfine medians) and CPU (user + system, means); window on {sys.argv[2]}.")
print("program        wall s   CPU s")
for name in ("cli-quiet", "cli", "window", "window-start"):
    r = runs[name]
    print(f"{name:12s} {r['median']:8.3f} {r['user'] + r['system']:7.3f}")
w = runs["window"]["median"]
for name in ("cli-quiet", "cli"):
    print(f"window / {name}: {w / runs[name]['median']:.2f} (goal: at most 2)")
start = runs["window-start"]["median"]
print(f"without the window's start on an empty mainline: "
      f"{(w - start) / runs['cli-quiet']['median']:.2f} of cli-quiet")
PY
