#!/usr/bin/env bash
# Times our delta encoder and decoder (tools/qscmdelta, Release build) beside
# xdelta3 -e -1 and xdelta3 -d as whole processes with hyperfine, on the
# inputs made below, and prints medians, ratios and delta sizes from this
# one run. Both tools' deltas are checked to rebuild the new file exactly,
# ours also when xdelta3 decodes it.
#
#   bench/run_delta_bench.sh [input ...]
#
# Inputs (base against new): text (20 MB of lines of the project's own
# sources with 200 scattered edits), headers (a tar of the Qt header tree
# with 60 edits), random (16 MB of random bytes against unrelated random
# bytes), library (a 7 MB shared library with 12 patches of 4 bytes), digits
# (1 MB of '0'/'1' text against another such file), flips (1 MB of '0'/'1'
# text with one 10-byte edit). Default: all six.
# QSCM_BENCH_DIR (default /tmp/qscm_delta_bench) holds the files;
# QSCM_BENCH_RUNS (default 5) sets the timed runs per command, after 1 warm-up.
# On a loaded machine pin the whole run (taskset -c 6,7 bench/run_delta_bench.sh):
# both tools then share the same processors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
dir="${QSCM_BENCH_DIR:-/tmp/qscm_delta_bench}"
runs="${QSCM_BENCH_RUNS:-5}"
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(text headers random library digits flips)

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

flips = bytearray(r.choice(b'01') for _ in range(1 << 20))
put('flips.base', bytes(flips))
at = r.randrange(len(flips) - 10)
flips[at:at + 10] = bytes(r.randrange(65, 91) for _ in range(10))
put('flips.new', bytes(flips))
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
  # Our delta, re-framed as a standard VCDIFF file, decoded by xdelta3.
  /usr/bin/python3 - "$dir/$name.scm" "$dir/$name.vcdiff" <<'PY'
import sys
def varint(v):
    out = [v & 0x7F]
    while v > 0x7F:
        v >>= 7
        out.insert(0, 0x80 | (v & 0x7F))
    return bytes(out)
d, out, p = open(sys.argv[1], 'rb').read(), bytearray(b'\xd6\xc3\xc4\x00\x00'), 6
while p < len(d):
    flag, p = d[p], p + 1
    out.append(flag)
    if flag:
        out += varint(int.from_bytes(d[p:p + 4], 'big')) + varint(int.from_bytes(d[p + 4:p + 8], 'big'))
        p += 8
    n = int.from_bytes(d[p:p + 4], 'big')
    out += varint(n) + d[p + 4:p + 4 + n]
    p += 4 + n
open(sys.argv[2], 'wb').write(out)
PY
  xdelta3 -d -f -s "$base" "$dir/$name.vcdiff" "$dir/$name.out.cross"
  cmp -s "$new" "$dir/$name.out.cross" || { echo "xdelta3's decoding of our $name delta differs"; exit 1; }
done

/usr/bin/python3 - "$dir" "$runs" "${inputs[@]}" <<'PY'
import json, os, sys, zlib
d, runs, names = sys.argv[1], sys.argv[2], sys.argv[3:]

def stored(delta):
    """Bytes the archive keeps for a delta at compression level 6: the SZLIB
    form (10-byte header, zlib stream) when the delta has 400 bytes or more
    and that form takes at most three quarters of them, else the delta."""
    if len(delta) < 400:
        return len(delta)
    packed = 10 + len(zlib.compress(delta, 6))
    return packed if packed <= len(delta) * 3 // 4 else len(delta)

print(f"\nwhole processes, median of {runs} runs (ms); ratio = ours / xdelta3; xdelta3's delta has its"
      f"\nsections compressed, 'stored' is ours as the archive keeps it (compressed at level 6)")
print(f"{'input':9} {'size':>9} | {'encode':>7} {'xd3 -e -1':>9} {'ratio':>6} | {'decode':>7} {'xd3 -d':>7} {'ratio':>6}"
      f" | {'delta':>9} {'stored':>9} {'xd3 delta':>9} {'ratio':>6} {'stored':>6}")
for n in names:
    res = {r['command']: r['median'] * 1000 for r in json.load(open(os.path.join(d, n + '.json')))['results']}
    size = lambda f: os.path.getsize(os.path.join(d, f))
    enc, xenc, dec, xdec = (res[k] for k in ('ours-encode', 'xdelta3-encode', 'ours-decode', 'xdelta3-decode'))
    ours, theirs = size(n + '.scm'), size(n + '.x3')
    kept = stored(open(os.path.join(d, n + '.scm'), 'rb').read())
    print(f"{n:9} {size(n + '.new'):9d} | {enc:7.1f} {xenc:9.1f} {enc / xenc:6.2f} | {dec:7.1f} {xdec:7.1f} {dec / xdec:6.2f}"
          f" | {ours:9d} {kept:9d} {theirs:9d} {ours / theirs:6.2f} {kept / theirs:6.2f}")
PY
