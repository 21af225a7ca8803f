#!/usr/bin/env bash
# Times our delta encoder and decoder (tools/qscmdelta, Release build) beside
# xdelta3 -e -1 and xdelta3 -d as whole processes with hyperfine, on the
# inputs made below, and prints medians, ratios and delta sizes from this
# one run. Both tools' deltas are checked to rebuild the new file exactly.
#
#   bench/run_delta_bench.sh [input ...]
#
# Inputs (base against new): text (20 MB of lines of the project's own
# sources with 200 scattered edits), headers (a tar of the Qt header tree
# with 60 edits), random (16 MB of random bytes against unrelated random
# bytes), library (a 7 MB shared library with 12 patches of 4 bytes), digits
# (1 MB of '0'/'1' text against another such file). Default: all five.
# QSCM_BENCH_DIR (default /tmp/qscm_delta_bench) holds the files;
# QSCM_BENCH_RUNS (default 5) sets the timed runs per command, after 1 warm-up.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
dir="${QSCM_BENCH_DIR:-/tmp/qscm_delta_bench}"
runs="${QSCM_BENCH_RUNS:-5}"
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(text headers random library digits)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qscmdelta >/dev/null
ours="$build/tools/qscmdelta"

headers=/usr/include/x86_64-linux-gnu/qt5
library=$(ls /usr/lib/x86_64-linux-gnu/libQt5Widgets.so.5.*.* | head -n 1)
mkdir -p "$dir"
/usr/bin/python3 - "$dir" "$root" "$headers" "$library" <<'PY'
import os, random, subprocess, sys
d, root, tree, lib = sys.argv[1:5]
r = random.Random(2008)

def put(name, data):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)

def edited(b, n, seed):
    """n scattered edits: replaced, inserted and deleted stretches of 1 to 64 bytes."""
    e = random.Random(seed)
    b = bytearray(b)
    for i in range(n):
        at, k = e.randrange(len(b) - 1000), 1 + e.randrange(64)
        if i % 3 == 0:
            b[at:at + k] = bytes(e.randrange(65, 91) for _ in range(k))
        elif i % 3 == 1:
            b[at:at] = bytes([e.randrange(97, 123)]) * k
        else:
            del b[at:at + k]
    return bytes(b)

files = subprocess.run(['git', '-C', root, 'ls-files'], capture_output=True, text=True, check=True).stdout.split()
lines = []
for f in sorted(files):
    if f.endswith(('.cpp', '.h', '.md', '.txt', '.sh', '.py', '.cmake')):
        with open(os.path.join(root, f), 'rb') as fh:
            lines += fh.read().splitlines(keepends=True)
text, size = [], 0
while size < 20 << 20:
    at = r.randrange(len(lines))
    chunk = lines[at:at + 1 + r.randrange(200)]
    text += chunk
    size += sum(map(len, chunk))
text = b''.join(text)[:20 << 20]
put('text.base', text)
put('text.new', edited(text, 200, 1))

tar = subprocess.run(['tar', '--sort=name', '--mtime=@0', '--owner=0', '--group=0', '--numeric-owner',
                      '-C', os.path.dirname(tree), '-cf', '-', os.path.basename(tree)],
                     capture_output=True, check=True).stdout
put('headers.base', tar)
put('headers.new', edited(tar, 60, 2))

put('random.base', r.randbytes(16 << 20))
put('random.new', r.randbytes(16 << 20))

with open(lib, 'rb') as fh:
    so = bytearray(fh.read())
put('library.base', bytes(so))
for _ in range(12):
    at = r.randrange(len(so) - 8)
    so[at:at + 4] = r.randbytes(4)
put('library.new', bytes(so))

put('digits.base', bytes(r.choice(b'01') for _ in range(1 << 20)))
put('digits.new', bytes(r.choice(b'01') for _ in range(1 << 20)))
PY

for name in "${inputs[@]}"; do
  base="$dir/$name.base" new="$dir/$name.new"
  echo "== $name"
  hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$dir/$name.json" \
      -n ours-encode "$ours -e $base $new $dir/$name.scm" \
      -n xdelta3-encode "xdelta3 -e -1 -f -s $base $new $dir/$name.x3" \
      -n ours-decode "$ours -d $base $dir/$name.scm $dir/$name.out.scm" \
      -n xdelta3-decode "xdelta3 -d -f -s $base $dir/$name.x3 $dir/$name.out.x3" >"$dir/$name.log" 2>&1
  cmp -s "$new" "$dir/$name.out.scm" || { echo "our round trip of $name differs"; exit 1; }
  cmp -s "$new" "$dir/$name.out.x3" || { echo "xdelta3 round trip of $name differs"; exit 1; }
done

/usr/bin/python3 - "$dir" "$runs" "${inputs[@]}" <<'PY'
import json, os, sys
d, runs, names = sys.argv[1], sys.argv[2], sys.argv[3:]
print(f"\nwhole processes, median of {runs} runs (ms); ratio = ours / xdelta3")
print(f"{'input':9} {'size':>9} | {'encode':>7} {'xd3 -e -1':>9} {'ratio':>6} | {'decode':>7} {'xd3 -d':>7} {'ratio':>6}"
      f" | {'delta':>9} {'xd3 delta':>9}")
for n in names:
    res = {r['command']: r['median'] * 1000 for r in json.load(open(os.path.join(d, n + '.json')))['results']}
    size = lambda f: os.path.getsize(os.path.join(d, f))
    enc, xenc, dec, xdec = (res[k] for k in ('ours-encode', 'xdelta3-encode', 'ours-decode', 'xdelta3-decode'))
    print(f"{n:9} {size(n + '.new'):9d} | {enc:7.1f} {xenc:9.1f} {enc / xenc:6.2f} | {dec:7.1f} {xdec:7.1f} {dec / xdec:6.2f}"
          f" | {size(n + '.scm'):9d} {size(n + '.x3'):9d}")
PY
