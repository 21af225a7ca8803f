#!/usr/bin/env bash
# Times the xBase kit (tools/qscmxbasebench, Release build) beside the sqlite3
# command line doing the same work with synchronous FULL, both as whole
# processes under hyperfine: 100,000 rows appended in one transaction, a full
# scan, 100,000 random key seeks, 1,000 transactions of ten rows, 2,000 rows
# appended one by one outside a transaction (sqlite3: autocommit inserts),
# and the start-up open of a 100,000-row table with memos and nothing to pack
# (index, pack, memo compress, count; sqlite3: open and count). Prints the
# medians and the ratio ours/sqlite3 of each.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
dir="${QSCM_BENCH_DIR:-/tmp/qscm_xbase_bench}"
runs="${QSCM_BENCH_RUNS:-5}"
rows=100000
singles=2000

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target qscmxbasebench >/dev/null
ours="$build/tools/qscmxbasebench"

rm -rf "$dir"
mkdir -p "$dir/ours" "$dir/sqlite" "$dir/json"
db="$dir/sqlite/b.db"

cat >"$dir/append.sql" <<SQL
PRAGMA synchronous=FULL;
CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER, stamp TEXT);
BEGIN;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
INSERT INTO t SELECT i, 'name ' || i, i % 1000, '2024030112:34:56' FROM c;
COMMIT;
SQL
cat >"$dir/scan.sql" <<SQL
SELECT count(*), sum(amount) + sum(length(name)) FROM t;
SQL
cat >"$dir/seek.sql" <<SQL
WITH RECURSIVE r(i, k) AS (SELECT 1, (42 * 1103515245 + 12345) % 2147483648
                           UNION ALL SELECT i + 1, (k * 1103515245 + 12345) % 2147483648 FROM r WHERE i < $rows)
SELECT count(*), sum(t.amount) FROM r JOIN t ON t.id = r.k % $rows + 1;
SQL
cat >"$dir/users.sql" <<SQL
CREATE TABLE u(id INTEGER PRIMARY KEY, name TEXT, login TEXT, notes TEXT);
BEGIN;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
INSERT INTO u SELECT i, 'user ' || i, 'login' || i, NULL FROM c;
COMMIT;
SQL
cat >"$dir/open.sql" <<SQL
SELECT count(*) FROM u;
SQL
/usr/bin/python3 - "$dir/appends.sql" "$rows" "$singles" <<'PY'
import sys
path, rows, singles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "w") as out:
    out.write("PRAGMA synchronous=FULL;\n")
    for i in range(rows + 1, rows + singles + 1):
        out.write("INSERT INTO t VALUES (%d, 'name %d', %d, '2024030112:34:56');\n" % (i, i, i % 1000))
PY
/usr/bin/python3 - "$dir/tx.sql" "$rows" <<'PY'
import sys
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    out.write("PRAGMA synchronous=FULL;\n")
    next_id = rows
    for _ in range(1000):
        values = []
        for _ in range(10):
            next_id += 1
            values.append("(%d, 'name %d', %d, '2024030112:34:56')" % (next_id, next_id, next_id % 1000))
        out.write("BEGIN; INSERT INTO t VALUES %s; COMMIT;\n" % ", ".join(values))
PY

# Tables with the rows, kept aside for the runs that change them.
"$ours" "$dir/ours" append $rows >/dev/null
sqlite3 "$db" <"$dir/append.sql"
cp -r "$dir/ours" "$dir/ours.base"
cp "$db" "$dir/b.base.db"
mkdir -p "$dir/users"
"$ours" "$dir/users" users $rows >/dev/null
sqlite3 "$dir/users/u.db" <"$dir/users.sql"
[ "$("$ours" "$dir/users" open)" = "$(sqlite3 "$dir/users/u.db" <"$dir/open.sql")" ] || { echo "open counts differ"; exit 1; }
[ "$("$ours" "$dir/ours" scan)" = "$(sqlite3 -separator ' ' "$db" <"$dir/scan.sql")" ] || { echo "scan sums differ"; exit 1; }
[ "$("$ours" "$dir/ours" seek $rows)" = "$(sqlite3 -separator ' ' "$db" <"$dir/seek.sql")" ] || { echo "seek sums differ"; exit 1; }

bench() {  # name, prepare command, ours, sqlite
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$2" \
    --export-json "$dir/json/$1.json" -n ours "$3" -n sqlite3 "$4" >/dev/null
}
bench append "rm -rf $dir/ours/* $db" "$ours $dir/ours append $rows" "sqlite3 $db < $dir/append.sql"
bench scan "true" "$ours $dir/ours.base scan" "sqlite3 $dir/b.base.db < $dir/scan.sql"
bench seek "true" "$ours $dir/ours.base seek $rows" "sqlite3 $dir/b.base.db < $dir/seek.sql"
bench tx "rm -rf $dir/ours && cp -r $dir/ours.base $dir/ours && cp $dir/b.base.db $db" \
  "$ours $dir/ours tx 1000" "sqlite3 $db < $dir/tx.sql"
bench appends "rm -rf $dir/ours && cp -r $dir/ours.base $dir/ours && cp $dir/b.base.db $db" \
  "$ours $dir/ours appends $singles" "sqlite3 $db < $dir/appends.sql"
bench open "true" "$ours $dir/users open" "sqlite3 $dir/users/u.db < $dir/open.sql"

/usr/bin/python3 - "$dir/json" <<'PY'
import json, os, sys
print()
print("%-36s %10s %10s %8s" % ("whole process, median (ms)", "ours", "sqlite3", "ratio"))
labels = {"append": "100,000 rows, one transaction", "scan": "full scan of 100,000 rows",
          "seek": "100,000 random key seeks", "tx": "1,000 transactions of 10 rows",
          "appends": "2,000 single-row appends", "open": "open 100,000 rows, nothing to pack"}
for name in ("append", "scan", "seek", "tx", "appends", "open"):
    results = {r["command"]: r["median"] * 1000 for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    print("%-36s %10.1f %10.1f %8.2f" % (labels[name], results["ours"], results["sqlite3"], results["ours"] / results["sqlite3"]))
PY
