#!/usr/bin/env bash
# Times the archive directory conflict repair beside its disk floor
# (bench/ArchiveMergeBench.cpp, Release build) on each folder named
# (default: /dev/shm, where syncs cost nothing, and build/rel on the disk of
# the worktree), and prints per folder the repair's revisions/s, the floor's
# times and the ratios repair/floor, then the medians of the repair and the
# floor taken in turns and of the ratio of each turn. The generated mainline is kept in each
# folder between runs (remove "qscm-merge-mainline" there to regenerate).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/rel"
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(/dev/shm "$build")

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_BENCH=ON -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target ArchiveMergeBench >/dev/null

for folder in "${folders[@]}"; do
  work="$folder/qscm-merge-bench-run"
  mkdir -p "$work"
  json="$work/result.json"
  TMPDIR="$work" QSCM_MERGE_BENCH_MAINLINE="$folder/qscm-merge-mainline" \
    "$build/bench/ArchiveMergeBench" --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  /usr/bin/python3 - "$json" "$folder" <<'PY'
import json, sys
rows = {r["name"].split("/iterations")[0]: r for r in json.load(open(sys.argv[1]))["benchmarks"]}
repair = rows["BM_ArchiveDirectoryMerge"]
low, same = rows["BM_DiskFloor/repair_syncs:0"], rows["BM_DiskFloor/repair_syncs:1"]
print(f"{sys.argv[2]}:")
print(f"  repair        {repair['real_time']:9.1f} ms  {repair['revisions/s']:8.0f} revisions/s  "
      f"{repair['fsync/revision']:.3f} syncs/revision  {repair['written_MB']:.1f} MB handed to write")
for label, row in (("floor, 1 sync a file", low), ("floor, repair's syncs", same)):
    print(f"  {label:22} {row['real_time']:9.1f} ms  ({row['files']:.0f} files, {row['MB']:.2f} MB, "
          f"{row['syncs']:.0f} syncs)  repair/floor {repair['real_time'] / row['real_time']:.1f}")
turns = rows["BM_RepairBesideFloor"]
print(f"  in turns (median of {turns['iterations']:.0f}): repair {turns['repair_ms']:.1f} ms, floor {turns['floor_ms']:.1f} ms, "
      f"repair/floor {turns['ratio']:.2f} (from {turns['ratio_min']:.2f} to {turns['ratio_max']:.2f})")
PY
  rm -rf "$work"
done
