#!/usr/bin/env bash
# Times reading a whole user directory (ReadAllUsersIntoUserList, Release
# build of bench/UserDirectoryReadBench) beside the sqlite3 command line
# reading the same rows (every user, phone, e-mail, old password and old
# login name, each row's texts summed), both as whole processes under
# hyperfine, for 10,000 and 100,000 users with seven child rows each, and
# the peak memory of one run of each (/usr/bin/time). Prints the medians,
# the ratio ours/sqlite3 and the peaks; "ours, every list made" is the
# same read followed by making every user's child lists (a caller asking
# for all of them), which the read itself leaves packed until asked. Then times the conversion of the
# old server sample against the directory of 100,000 users (the window's
# Convert, answered by bench/UserDirectoryConversionRun), each run on a
# fresh copy of both, and gives its median and peak memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/rel"
dir="${QSCM_BENCH_DIR:-/tmp/qscm_userdir_bench}"
runs="${QSCM_BENCH_RUNS:-5}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target UserDirectoryReadBench UserDirectoryConversionRun >/dev/null
ours="$build/bench/UserDirectoryReadBench"
conversion="$build/bench/UserDirectoryConversionRun"

rm -rf "$dir"
mkdir -p "$dir/json"
cat >"$dir/read.sql" <<'SQL'
SELECT count(*), sum(length(first) + length(last) + length(login) + length(password)) FROM lsuser;
SELECT count(*), sum(length(number)) FROM phonenum;
SELECT count(*), sum(length(address)) FROM email;
SELECT count(*), sum(length(password)) FROM oldpassword;
SELECT count(*), sum(length(username)) FROM oldusername;
SQL

for users in 10000 100000; do
  "$ours" make "$dir/ours$users" "$users"
  sqlite3 "$dir/s$users.db" <<SQL
PRAGMA synchronous=FULL;
CREATE TABLE lsuser(id INTEGER PRIMARY KEY, first TEXT, last TEXT, login TEXT, password TEXT);
CREATE TABLE phonenum(id INTEGER PRIMARY KEY, userid INTEGER, type INTEGER, number TEXT);
CREATE TABLE email(id INTEGER PRIMARY KEY, userid INTEGER, type INTEGER, address TEXT);
CREATE TABLE oldpassword(id INTEGER PRIMARY KEY, userid INTEGER, password TEXT);
CREATE TABLE oldusername(id INTEGER PRIMARY KEY, userid INTEGER, username TEXT);
CREATE INDEX phoneuser ON phonenum(userid);
CREATE INDEX emailuser ON email(userid);
CREATE INDEX olduser ON oldpassword(userid);
CREATE INDEX oldnameuser ON oldusername(userid);
BEGIN;
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $users)
INSERT INTO lsuser SELECT i, 'First' || i, 'Last' || i, 'login' || i, 'pw-' || i FROM c;
INSERT INTO phonenum(userid, type, number) SELECT id, 1, '555-1' || id FROM lsuser;
INSERT INTO phonenum(userid, type, number) SELECT id, 2, '555-2' || id FROM lsuser;
INSERT INTO email(userid, type, address) SELECT id, 1, 'work@' || id FROM lsuser;
INSERT INTO email(userid, type, address) SELECT id, 2, 'home@' || id FROM lsuser;
INSERT INTO oldpassword(userid, password) SELECT id, 'old-a-' || id FROM lsuser;
INSERT INTO oldpassword(userid, password) SELECT id, 'old-b-' || id FROM lsuser;
INSERT INTO oldusername(userid, username) SELECT id, 'was-' || id FROM lsuser;
COMMIT;
SQL
  [ "$("$ours" read "$dir/ours$users")" = "$users $((users * 7))" ] || { echo "our read counts differ"; exit 1; }
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$dir/json/$users.json" \
    -n ours "$ours read $dir/ours$users" -n sqlite3 "sqlite3 $dir/s$users.db < $dir/read.sql" \
    -n lists "$ours readlists $dir/ours$users" >/dev/null
  /usr/bin/time -f %M -o "$dir/json/$users.ours.kb" "$ours" read "$dir/ours$users" >/dev/null
  /usr/bin/time -f %M -o "$dir/json/$users.lists.kb" "$ours" readlists "$dir/ours$users" >/dev/null
  /usr/bin/time -f %M -o "$dir/json/$users.sqlite3.kb" sh -c "sqlite3 $dir/s$users.db < $dir/read.sql" >/dev/null
done

# The conversion: a fresh copy of the server sample and of the directory
# for every run, made outside the timing.
convusers=100000
"$conversion" make "$dir/server"
prepare="rm -rf $dir/conv && mkdir -p $dir/conv/users && cp -a $dir/server $dir/conv/SCMServDb && cp -a $dir/ours$convusers/LicenseServDb $dir/conv/users/"
convert="$conversion convert $dir/conv/SCMServDb $dir/conv/users"
export QT_QPA_PLATFORM=offscreen
sh -c "$prepare" && $convert >/dev/null || { echo "the conversion failed"; exit 1; }
hyperfine --style basic --runs "$runs" --prepare "$prepare" --export-json "$dir/json/convert.json" \
  -n convert "$convert" >/dev/null
sh -c "$prepare" && /usr/bin/time -f %M -o "$dir/json/convert.kb" $convert >/dev/null

/usr/bin/python3 - "$dir/json" <<'PY'
import json, os, sys
def peak_mb(users, who):
    return int(open(os.path.join(sys.argv[1], "%s.%s.kb" % (users, who))).read().split()[-1]) / 1024.0

print()
print("%-40s %10s %10s %8s %12s %12s" % ("whole process, median (ms)", "ours", "sqlite3", "ratio",
                                          "ours peak MB", "sqlite3 MB"))
for users in ("10000", "100000"):
    results = {r["command"]: r["median"] * 1000 for r in json.load(open(os.path.join(sys.argv[1], users + ".json")))["results"]}
    print("%-40s %10.1f %10.1f %8.2f %12.1f %12.1f" % (
        "read %s users, %d child rows" % (users, int(users) * 7), results["ours"], results["sqlite3"],
        results["ours"] / results["sqlite3"], peak_mb(users, "ours"), peak_mb(users, "sqlite3")))
    print("%-40s %10.1f %10s %8.2f %12.1f" % (
        "  ours, every list made", results["lists"], "", results["lists"] / results["sqlite3"],
        peak_mb(users, "lists")))
convert = json.load(open(os.path.join(sys.argv[1], "convert.json")))["results"][0]["median"] * 1000
print("%-40s %10.1f %10s %8s %12.1f" % ("convert against 100000 users", convert, "", "",
                                        int(open(os.path.join(sys.argv[1], "convert.kb")).read().split()[-1]) / 1024.0))
PY
