#!/usr/bin/python3
"""Random-damage run over the sample databases.

Makes the built-in samples (the fixture generator's mainlines and server
database, and a mainline of the independent writer mainline_writer.py),
among them two that hold what the system leaves behind besides its data
(qscmmkfixture --leftovers and --merge-journal): a check-in cut after its
archive commit's journal, a write of repository files cut after its
journal, a conflict repair cut while its merge journal is there, savepoints
of object files and histories, an object file a repair set aside, and
share links as the cache writes them. Then it damages copies of them at random: in 1 to 3 files of each copy, 1 to
8 changed bytes, a cut, a run of zeros, or the contents of two files
swapped. Each copy is analyzed, repaired, analyzed and repaired again by
the engine as the window registers it (qscmdamagecheck run), and counted:

  - crashes, hangs and sanitizer reports;
  - analyses that changed a stored file;
  - revisions lost: a revision that the server could read before the
    damage (every revision each ".info" lists, retrieved as the server
    retrieves it) and cannot read after the runs, although the damage
    touched neither its ".info" block nor its data record nor its base's;
  - references lost: a version record of a branch (branch, repository,
    file, internal version) naming a revision the server could read before
    the damage (a share's: in any archive directory of its mainline) that
    is gone after the runs, although the damage touched neither the branch list, the mainline list, the object
    files of its repository and its parents in that branch, nor both the
    ".info" block and the data record of the revision it names;
  - names lost: a file or repository of a branch that the server could
    read before the damage and is gone after the runs, although the damage
    touched neither the branch list, the mainline list, nor the object
    files of the repository and its parents in that branch;
  - second repairs that changed a stored file (their bytes compared by
    hash with what the first repair left);
  - analyses after one repair that still recommend a repair.

What the server reads before the damage is listed once per sample
(qscmdamagecheck catalog), before any copy is damaged, and compared with
the same listing after the runs. A sample with cut writes is listed from
a copy a repair has finished, since what a write past its commit point
brings is readable before; what only such a write brings (not read from
the live files with every pending folder and merge journal set aside) is
not counted when the damage touched a staged copy or journal, which may
keep the write from being finished.

usage: damage_run.py --build BUILD-DIR [--copies N] [--seed S] [--jobs J]
                     [--samples A,B] [--work DIR] [--keep DIR] [--check]
                     [--report FILE]

--keep saves the damaged copy (before the runs) of every case counted
above, with its report lines, under DIR/<seed>-<copy>. --check makes the
exit code 1 when any case was counted. The exit code is 2 when the
samples could not be made.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "mainline_writer.py")
RUN_TIMEOUT = 300  # seconds for one engine run (sanitizer builds are slow)

# The samples: name, the generator's arguments (or None for the
# independent writer), and the option letters of every run.
SAMPLES = [
    ("scenario", ["--scenario", "{dir}"], "cde"),
    ("with-files", ["{dir}", "Main", "admin", "--with-files"], "cde"),
    ("archive-conflict", ["--archive-conflict", "{dir}"], "cde"),
    ("branches", ["--branches", "{dir}"], ""),
    ("server", ["--server", "{dir}"], "acde"),
    ("independent", None, ""),
    ("leftovers", ["--leftovers", "{dir}"], "cde"),
    ("merge-journal", ["--merge-journal", "{dir}"], "cde"),
]

# Samples that hold writes a crash cut (pending folders, a merge journal):
# they are damaged as made, and what the server reads before the damage is
# listed from a copy that a repair has finished.
WITH_PENDING_WRITES = {"leftovers", "merge-journal"}

HEADER_START = b"/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  "
HEADER_END = b"*/*/*/*/*/*DH 2*/*/*/*/*/*\n"
TRAILER_END = b"$#$#$#$#$#$DF 2$#$#$#$#$#$\n"
PARENT_KEY = b"Parent Version:  "


# ---- samples ----------------------------------------------------------------------

def make_samples(build, work, names):
    """Makes the samples named (all when None) under work/samples; returns
    {name: (dir, letters)}."""
    generator = os.path.join(build, "tools", "qscmmkfixture")
    samples = {}
    for name, arguments, letters in SAMPLES:
        if names is not None and name not in names:
            continue
        folder = os.path.join(work, "samples", name)
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        if arguments is None:
            description = os.path.join(HERE, "independent_sample.json")
            command = ["/usr/bin/python3", WRITER, description, folder]
        else:
            command = [generator] + [a.replace("{dir}", folder) for a in arguments]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode == 0 and name == "server":
            # The server's active mainline gets archived files.
            mainline = os.path.join(folder, "SCMRepos", "Main")
            shutil.rmtree(mainline)
            done = subprocess.run([generator, mainline, "Main", "admin", "--with-files"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.stderr.write("cannot make sample %s: %s\n" % (name, done.stderr.decode(errors="replace")))
            return None
        samples[name] = (folder, letters)
    return samples


def is_settled(run):
    """Whether an analysis leaves nothing for a repair to do: clean, or with
    findings only a restore can mend (reported unresolved, no repair
    recommended), as a sample holding a damaged file a repair set aside
    has."""
    return run["result"] == 0 or (run["result"] is not None and not run["recommend"] and not run["crash"])


def settle_sample(check, folder, letters, pending=False):
    """A sample whose analysis finds something a repair mends is repaired
    first, so that every copy starts from a database the engine takes as
    settled. Returns the analysis lines when it is still not settled. A
    sample with pending writes is always repaired (its analysis reports
    them)."""
    if pending:
        engine_run(check, folder, "repair", letters)
        again = engine_run(check, folder, "analyze", letters)
        return None if is_settled(again) else again["lines"]
    first = engine_run(check, folder, "analyze", letters)
    if is_settled(first):
        return None
    engine_run(check, folder, "repair", letters)
    again = engine_run(check, folder, "analyze", letters)
    return None if is_settled(again) else again["lines"]


# ---- where each revision's bytes lie ------------------------------------------------

def blocks(data, end_marker):
    """{revision: (start, end, parent)} of the blocks of an .info or data file."""
    found = {}
    at = data.find(HEADER_START)
    while at >= 0:
        name_start = at + len(HEADER_START)
        name_end = data.find(b"\n", name_start)
        if name_end < 0:
            break
        revision = data[name_start:name_end].decode("utf-8", "replace")
        end = data.find(end_marker, name_end)
        end = len(data) if end < 0 else end + len(end_marker)
        parent = None
        key = data.find(PARENT_KEY, name_end, end)
        if key >= 0:
            line_end = data.find(b"\n", key)
            parent = data[key + len(PARENT_KEY):line_end].decode("utf-8", "replace")
        found.setdefault(revision, (at, end, parent))
        at = data.find(HEADER_START, name_end)
    return found


def revision_map(folder):
    """{(archive dir path relative to folder, file): (info blocks, data records)}."""
    result = {}
    for root, _dirs, files in os.walk(folder):
        if os.path.basename(root) != "data":
            continue
        for name in files:
            if not name.endswith(".info"):
                continue
            stem = name[:-len(".info")]
            data_path = os.path.join(root, stem)
            if not os.path.isfile(data_path):
                continue
            with open(os.path.join(root, name), "rb") as f:
                info = blocks(f.read(), HEADER_END)
            with open(data_path, "rb") as f:
                records = blocks(f.read(), TRAILER_END)
            result[(os.path.relpath(os.path.dirname(root), folder), stem)] = (info, records)
    return result


# ---- pending writes -------------------------------------------------------------------

def is_pending_file(relative):
    """Whether the file belongs to a write a crash cut: a staged copy or
    journal in a pending folder, or the conflict repair's merge journal."""
    parts = relative.split(os.sep)
    return "~pending" in parts[:-1] or relative.endswith("_merge.jnl")


def without_pending(source, target):
    """A copy of source with every pending folder and merge journal set
    aside: the live files as they stand before any cut write is finished."""
    shutil.copytree(source, target, symlinks=True)
    for root, dirs, files in os.walk(target):
        for name in list(dirs):
            if name == "~pending":
                shutil.rmtree(os.path.join(root, name), ignore_errors=True)
                dirs.remove(name)
        for name in files:
            if name.endswith("_merge.jnl"):
                os.remove(os.path.join(root, name))


# ---- catalog ------------------------------------------------------------------------

def catalog(check, folder):
    done = subprocess.run([check, "catalog", folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=RUN_TIMEOUT)
    listing = {"refs": {}, "files": set(), "revisions": {}, "objfiles": {}, "errors": [], "sanitizer": ""}
    if done.returncode != 0 or b"Sanitizer" in done.stderr or b"runtime error" in done.stderr:
        listing["sanitizer"] = done.stderr.decode(errors="replace")[-3000:]
    mainline = ""
    for raw in done.stdout.decode("utf-8", "replace").splitlines():
        fields = raw.split("\t")
        kind = fields[0]
        if kind == "M":
            mainline = fields[1] if len(fields) > 1 else ""
        elif kind == "E":
            listing["errors"].append((mainline, fields[1]))
        elif kind == "R" and len(fields) >= 5:
            listing["objfiles"][(mainline, fields[1], fields[2])] = (fields[3], fields[4])
        elif kind == "F" and len(fields) >= 9:
            branch, repository, name, flags, directory, archive, versions = fields[1:8]
            key = (mainline, branch, repository, name)
            listing["files"].add(key)
            if versions != "-":
                for version in versions.split(","):
                    local, internal, _flags = version.split(":")
                    if internal:
                        listing["refs"][key + (internal,)] = (directory, archive, int(flags))
        elif kind == "V" and len(fields) >= 6:
            directory, name, revision, status, crc = fields[1:6]
            listing["revisions"][(mainline, directory, name, revision)] = (int(status), crc)
    return listing


# ---- damage -------------------------------------------------------------------------

def stored_files(folder):
    found = []
    for root, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, folder))
    return sorted(found)


def damage(rng, folder):
    """Damages 1 to 3 files of the copy; returns the damage list and
    {file: [(start, end)]} of the bytes touched (end None: the whole file)."""
    files = stored_files(folder)
    chosen = rng.sample(files, min(len(files), rng.randint(1, 3)))
    done = []
    regions = {}
    for relative in chosen:
        path = os.path.join(folder, relative)
        with open(path, "rb") as f:
            data = bytearray(f.read())
        kinds = ["bytes", "cut", "zeros", "swap"] if data else ["swap"]
        kind = rng.choice(kinds)
        if kind == "bytes":
            positions = sorted(rng.randrange(len(data)) for _ in range(rng.randint(1, 8)))
            for position in positions:
                data[position] = (data[position] + rng.randint(1, 255)) % 256
                regions.setdefault(relative, []).append((position, position + 1))
            detail = "bytes at " + ",".join(str(p) for p in positions)
        elif kind == "cut":
            at = rng.randrange(len(data))
            regions.setdefault(relative, []).append((at, len(data)))
            del data[at:]
            detail = "cut to %d bytes" % at
        elif kind == "zeros":
            length = rng.randint(1, min(256, len(data)))
            start = rng.randrange(len(data) - length + 1)
            data[start:start + length] = bytes(length)
            regions.setdefault(relative, []).append((start, start + length))
            detail = "zeros at %d..%d" % (start, start + length - 1)
        else:
            other = rng.choice([f for f in files if f != relative] or [relative])
            other_path = os.path.join(folder, other)
            with open(other_path, "rb") as f:
                other_data = f.read()
            with open(other_path, "wb") as f:
                f.write(data)
            data = bytearray(other_data)
            regions.setdefault(relative, []).append((0, None))
            regions.setdefault(other, []).append((0, None))
            detail = "swapped with " + other
        with open(path, "wb") as f:
            f.write(data)
        done.append((relative, kind, detail))
    return done, regions


def touched(regions, relative, span):
    """Whether the damage touched bytes start..end of the file."""
    if span is None:
        return False
    start, end = span
    for a, b in regions.get(relative, []):
        if b is None or (a < end and start < b):
            return True
    return False


def whole_file_touched(regions, relative):
    return relative in regions


# ---- engine runs --------------------------------------------------------------------

def engine_run(check, folder, mode, letters):
    began = time.time()
    try:
        done = subprocess.run([check, "run", folder, mode, letters], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"mode": mode, "result": None, "recommend": False, "lines": [], "hang": True, "crash": False,
                "sanitizer": "", "seconds": time.time() - began}
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    result = None
    recommend = False
    for line in lines:
        if line.startswith("@@ result "):
            parts = line.split()
            result = int(parts[2])
            recommend = parts[4] == "1"
    stderr = done.stderr.decode("utf-8", "replace")
    sanitizer = "Sanitizer" in stderr or "runtime error" in stderr
    return {"mode": mode, "result": result, "recommend": recommend, "lines": lines, "hang": False,
            "crash": done.returncode != 0 or result is None, "sanitizer": stderr[-3000:] if sanitizer else "",
            "seconds": time.time() - began}


def hashes(folder):
    """Every entry of the folder with its bytes' hash; lock files and work
    folders, which opening a database makes, left out."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            if name.lower().endswith(".lck") or "workDir" in relative.split(os.sep):
                continue
            if os.path.islink(path):
                found[relative] = "link:" + os.readlink(path)
            elif os.path.isdir(path):
                found[relative] = "dir"
            else:
                with open(path, "rb") as f:
                    found[relative] = hashlib.sha256(f.read()).hexdigest()
    return found


def changed(before, after):
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))


# ---- one copy -----------------------------------------------------------------------

def object_chain(listing, mainline, branch, repository):
    """The object files a repository of a branch is read through."""
    parts = repository.split("/")
    chain = []
    for n in range(1, len(parts) + 1):
        entry = listing["objfiles"].get((mainline, branch, "/".join(parts[:n])))
        if entry is not None:
            chain.append(entry[1])
    return chain


def mainline_file_touched(regions, mainline):
    """Whether the damage touched a file every branch of the mainline is
    read through: its base file (the branch list) or, in a server
    database, the mainline list."""
    directory = os.path.normpath(mainline) if mainline else "."
    for relative in regions:
        if relative == "SCMREPOS.SDB":
            return True
        if os.path.dirname(relative) in (directory, "" if directory == "." else directory) and \
                relative.endswith("_base.rpo"):
            return True
    return False


def revision_touched(regions, revmap, mainline, directory, name, revision, need_both):
    """Whether the damage touched the revision's ".info" block and (or, when
    need_both is false) its data record or its base's record."""
    in_info, in_data = revision_parts_touched(regions, revmap, mainline, directory, name, revision)
    return (in_info and in_data) if need_both else (in_info or in_data)


def revision_parts_touched(regions, revmap, mainline, directory, name, revision):
    """Whether the damage touched the revision's ".info" block, and whether
    it touched its data record or its base's record (both True when the
    files were not mapped)."""
    prefix = mainline if mainline.endswith("/") or not mainline else mainline + "/"
    key = (os.path.normpath(prefix + directory), name)
    if key not in revmap:
        return True, True  # not mapped: counted as touched
    info, records = revmap[key]
    info_path = os.path.normpath(prefix + directory + "/data/" + name + ".info")
    data_path = os.path.normpath(prefix + directory + "/data/" + name)
    in_info = revision not in info or touched(regions, info_path, info[revision][:2])
    in_data = revision not in records or touched(regions, data_path, records[revision][:2])
    parent = info.get(revision, (0, 0, None))[2]
    if parent not in (None, "-1", revision) and parent in records:
        in_data = in_data or touched(regions, data_path, records[parent][:2])
    return in_info, in_data


def archived_file_touched(regions, mainline, directory, name):
    """Whether the damage touched the archived file's ".info" or data file
    anywhere."""
    prefix = mainline if mainline.endswith("/") or not mainline else mainline + "/"
    data_path = os.path.normpath(prefix + directory + "/data/" + name)
    return whole_file_touched(regions, data_path) or whole_file_touched(regions, data_path + ".info")


def brought_by_cut_write(live, mainline, directory, name, revision):
    """Whether only a cut write brings the revision: the live files alone
    (every pending folder and merge journal set aside) do not read it."""
    found = live["revisions"].get((mainline, directory, name, revision))
    return found is None or found[0] != 0


def revision_damaged(regions, revmap, live, pending_touched, mainline, directory, name, revision, need_both):
    """revision_touched, for a revision only a cut write brings: whether
    the damage touched the write's staged copies or journals, or its
    archived file."""
    if brought_by_cut_write(live, mainline, directory, name, revision):
        return pending_touched or archived_file_touched(regions, mainline, directory, name)
    return revision_touched(regions, revmap, mainline, directory, name, revision, need_both)


def readable_before(listing, mainline, directory, archive, revision):
    """Whether the revision of the archived file could be read before the
    damage, in the directory given or (None) in any of the mainline."""
    for (m, d, n, r), (status, _crc) in listing["revisions"].items():
        if m == mainline and n == archive and r == revision and status == 0 and directory in (None, d):
            return True
    return False


def lost_after(before, live, after, regions, revmap, pending_touched):
    """What the server could read before the damage and cannot read in
    the listing after: (revisions, references, names), leaving out what
    the damage touched."""
    lost_revisions = []
    for key, (status, crc) in before["revisions"].items():
        if status != 0:
            continue
        now = after["revisions"].get(key)
        if now is not None and now[0] == 0 and now[1] == crc:
            continue
        mainline, directory, name, revision = key
        if revision_damaged(regions, revmap, live, pending_touched, mainline, directory, name, revision, False):
            continue
        lost_revisions.append("%s%s/data/%s %s (%s)" % (mainline, directory, name, revision,
                                                        "gone" if now is None else "status %d" % now[0]))
    lost_references = []
    for key, (directory, archive, flags) in before["refs"].items():
        if key in after["refs"]:
            continue
        mainline, branch, repository, name, internal = key
        if not readable_before(before, mainline, None if flags & 0x2 else directory, archive, internal):
            continue
        if pending_touched and key not in live["refs"]:
            continue
        chain = [os.path.normpath((mainline + "/" if mainline and not mainline.endswith("/") else mainline) + f)
                 for f in object_chain(before, mainline, branch, repository)]
        if mainline_file_touched(regions, mainline) or any(whole_file_touched(regions, f) for f in chain):
            continue
        if not flags & 0x2 and revision_damaged(regions, revmap, live, pending_touched, mainline, directory, archive,
                                                internal, True):
            continue
        shape = ""
        if flags & 0x2:
            shape = " [a share]"
        elif revision_parts_touched(regions, revmap, mainline, directory, archive, internal)[0]:
            shape = " [its .info entry damaged, its data record whole]"
        lost_references.append("%sbranch %s %s/%s %s%s" % (mainline, branch, repository, name, internal, shape))
    lost_names = []
    named = [(key, key[:3], "file") for key in before["files"]] + \
            [(key, key, "repository") for key in before["objfiles"]]
    for key, (mainline, branch, repository), kind in named:
        if key in (after["files"] if kind == "file" else after["objfiles"]):
            continue
        if pending_touched and key not in (live["files"] if kind == "file" else live["objfiles"]):
            continue
        chain = [os.path.normpath((mainline + "/" if mainline and not mainline.endswith("/") else mainline) + f)
                 for f in object_chain(before, mainline, branch, repository)]
        if mainline_file_touched(regions, mainline) or any(whole_file_touched(regions, f) for f in chain):
            continue
        lost_names.append("%s %sbranch %s %s" % (kind, mainline, branch, "/".join(key[2:])))
    return lost_revisions, lost_references, lost_names


# What a repair reports when it keeps a cut write whole (its staged copies
# or journal do not check out) and leaves what that write blocks.
KEPT_CUT_WRITE = (
    "that a crash cut short cannot be finished",
    "that a crash cut short could not be finished",
    "The journal of an interrupted merge of archive directories cannot be used",
    "Way out:",
)


def kept_cut_write(line):
    return any(text in line for text in KEPT_CUT_WRITE)


def run_copy(args, samples, references, seed, index):
    rng = random.Random(seed * 1000003 + index)
    names = sorted(samples)
    sample = names[index % len(names)]
    source, letters = samples[sample]
    before, revmap, live = references[sample]
    case = {"seed": seed, "copy": index, "sample": sample, "findings": []}
    with tempfile.TemporaryDirectory(dir=args.work) as scratch:
        folder = os.path.join(scratch, "db")
        shutil.copytree(source, folder, symlinks=True)
        damages, regions = damage(rng, folder)
        case["damage"] = damages
        if args.keep:
            pristine = os.path.join(scratch, "damaged")
            shutil.copytree(folder, pristine, symlinks=True)
        runs = []
        states = [hashes(folder)]
        for mode in ("analyze", "repair", "analyze", "repair"):
            runs.append(engine_run(args.check_program, folder, mode, letters))
            states.append(hashes(folder))
        case["results"] = [(r["mode"], r["result"], r["recommend"]) for r in runs]
        for r in runs:
            if r["hang"]:
                case["findings"].append("hang in " + r["mode"])
            elif r["crash"]:
                case["findings"].append("crash in %s (%s)" % (r["mode"], r["sanitizer"][-400:] or "no result line"))
            elif r["sanitizer"]:
                case["findings"].append("sanitizer report in %s: %s" % (r["mode"], r["sanitizer"][-400:]))
        # states[n] is the folder after run n (0: the damaged copy).
        wrote = changed(states[0], states[1]) + changed(states[2], states[3])
        if wrote:
            case["findings"].append("analysis changed " + ", ".join(wrote))
        case["analysis_wrote"] = bool(wrote)
        second = changed(states[3], states[4])
        case["second_repair_changed"] = second
        if second:
            case["findings"].append("second repair changed " + ", ".join(second))
        # Damage to a cut write's staged copies or journals may keep the
        # write from being finished: what only it brings is then not counted.
        pending_touched = any(is_pending_file(relative) for relative in regions)
        # A cut write whose staged copies or journal, or the files it writes
        # to, the damage touched is kept whole by a repair when they no
        # longer check out, and what it blocks is not repaired either, so
        # that the next analysis still recommends a repair: counted apart,
        # with what it blocks.
        blocked = any(kept_cut_write(line) for line in runs[1]["lines"] + runs[2]["lines"])
        case["blocked_by_cut_write"] = blocked
        case["recommend_after_one"] = runs[2]["recommend"] and not blocked
        case["recommend_blocked"] = runs[2]["recommend"] and blocked
        if case["recommend_after_one"]:
            case["findings"].append("analysis after one repair recommends a repair")
        after = catalog(args.check_program, folder)
        if after["sanitizer"]:
            case["findings"].append("sanitizer report in the listing: " + after["sanitizer"][-400:])
        # What only a cut write brings is not counted when the write may not
        # be finished.
        pending_touched = pending_touched or blocked
        lost_revisions, lost_references, lost_names = lost_after(before, live, after, regions, revmap,
                                                                 pending_touched)
        # What is readable again once such a write (or one whose staged
        # copies the damage touched) is set aside (every pending folder and
        # merge journal of the copy removed) and a repair has run is counted
        # as blocked, not lost.
        case["blocked"] = []
        if (blocked or pending_touched) and (lost_revisions or lost_references or lost_names):
            aside = os.path.join(scratch, "aside")
            without_pending(folder, aside)
            engine_run(args.check_program, aside, "repair", letters)
            still = lost_after(before, live, catalog(args.check_program, aside), regions, revmap, pending_touched)
            for lost, left in zip((lost_revisions, lost_references, lost_names), still):
                case["blocked"] += [item for item in lost if item not in left]
                lost[:] = [item for item in lost if item in left]
        case["lost_revisions"] = lost_revisions
        case["lost_references"] = lost_references
        case["lost_names"] = lost_names
        for lost in lost_revisions:
            case["findings"].append("revision lost: " + lost)
        for lost in lost_references:
            case["findings"].append("reference lost: " + lost)
        for lost in lost_names:
            case["findings"].append("name lost: " + lost)
        if case["findings"] and args.keep:
            kept = os.path.join(args.keep, "%d-%d" % (seed, index))
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(pristine, os.path.join(kept, "damaged"), symlinks=True)
            with open(os.path.join(kept, "runs.txt"), "w") as f:
                for r in runs:
                    f.write("==== %s\n" % r["mode"])
                    f.write("\n".join(r["lines"]) + "\n")
            with open(os.path.join(kept, "case.json"), "w") as f:
                json.dump(case, f, indent=1)
    return case


# ---- the run ------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Random-damage run over the sample databases.")
    parser.add_argument("--build", required=True, help="build directory (tools/qscmmkfixture, tools/qscmdamagecheck)")
    parser.add_argument("--copies", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--work", help="scratch folder (default: a temporary folder)")
    parser.add_argument("--keep", help="folder for the damaged copies of the cases counted")
    parser.add_argument("--report", help="file for every case as JSON lines")
    parser.add_argument("--check", action="store_true", help="exit code 1 when any case was counted")
    parser.add_argument("--samples", help="comma-separated names of the samples to use (default: all): " +
                        ", ".join(name for name, _a, _l in SAMPLES))
    args = parser.parse_args()
    args.check_program = os.path.join(args.build, "tools", "qscmdamagecheck")
    own_work = args.work is None
    args.work = tempfile.mkdtemp(prefix="qscm-damage.") if own_work else os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    try:
        samples = make_samples(args.build, args.work, args.samples.split(",") if args.samples else None)
        if not samples:
            return 2
        references = {}
        for name, (folder, letters) in samples.items():
            pending = name in WITH_PENDING_WRITES
            settled = folder
            if pending:
                # The catalog is taken after a clean finish of a copy; the
                # live files alone are listed too, so that what only the
                # cut writes bring is known.
                settled = folder + ".settled"
                shutil.copytree(folder, settled, symlinks=True)
            unsettled = settle_sample(args.check_program, settled, letters, pending)
            if unsettled is not None:
                sys.stderr.write("sample %s is not clean after a repair:\n%s\n" % (name, "\n".join(unsettled)))
                return 2
            listing = catalog(args.check_program, settled)
            live = listing
            if pending:
                live_copy = folder + ".live"
                without_pending(folder, live_copy)
                live = catalog(args.check_program, live_copy)
            references[name] = (listing, revision_map(folder), live)
        began = time.time()
        cases = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(run_copy, args, samples, references, args.seed, i) for i in range(args.copies)]
            for future in concurrent.futures.as_completed(futures):
                cases.append(future.result())
        cases.sort(key=lambda c: c["copy"])
        if args.report:
            with open(args.report, "w") as f:
                for case in cases:
                    f.write(json.dumps(case) + "\n")
        summary(args, cases, samples, references, time.time() - began)
        return 1 if args.check and any(c["findings"] for c in cases) else 0
    finally:
        if own_work:
            shutil.rmtree(args.work, ignore_errors=True)


def summary(args, cases, samples, references, seconds):
    count = lambda test: sum(1 for c in cases if test(c))
    readable = {name: sum(1 for s, _c in ref[0]["revisions"].values() if s == 0) for name, ref in references.items()}
    names = {name: len(ref[0]["files"]) + len(ref[0]["objfiles"]) for name, ref in references.items()}
    refs = {name: len(ref[0]["refs"]) for name, ref in references.items()}
    readable_refs = {name: sum(1 for (m, _b, _r, _n, i), (d, a, f) in ref[0]["refs"].items()
                               if readable_before(ref[0], m, None if f & 0x2 else d, a, i))
                     for name, ref in references.items()}
    print("Random-damage run: seed %d, %d copies, %d jobs, %.0f s" % (args.seed, len(cases), args.jobs, seconds))
    print("samples (revisions readable, references, references to a readable revision, names): " +
          ", ".join("%s (%d, %d, %d, %d)" % (n, readable[n], refs[n], readable_refs[n], names[n])
                    for n in sorted(samples)))
    print("crashes, hangs or sanitizer reports: %d" %
          count(lambda c: any(f.startswith(("crash", "hang", "sanitizer")) for f in c["findings"])))
    print("analyses that changed a stored file: %d" % count(lambda c: c["analysis_wrote"]))
    print("revisions lost that were readable before: %d (in %d copies)" %
          (sum(len(c["lost_revisions"]) for c in cases), count(lambda c: c["lost_revisions"])))
    print("references lost that were readable before: %d (in %d copies)" %
          (sum(len(c["lost_references"]) for c in cases), count(lambda c: c["lost_references"])))
    print("names (files, repositories) lost that were readable before: %d (in %d copies)" %
          (sum(len(c["lost_names"]) for c in cases), count(lambda c: c["lost_names"])))
    print("second repairs that changed anything: %d" % count(lambda c: c["second_repair_changed"]))
    print("analyses after one repair that still recommend a repair: %d" % count(lambda c: c["recommend_after_one"]))
    print("copies whose repair kept a cut write with damaged staged copies or journal whole: %d; of them, the "
          "analysis after the repair recommends one again: %d; revisions, references and names it blocks, readable "
          "once the write is set aside and a repair has run: %d" %
          (count(lambda c: c["blocked_by_cut_write"]), count(lambda c: c["recommend_blocked"]),
           sum(len(c["blocked"]) for c in cases)))
    for case in cases:
        if not case["findings"]:
            continue
        print("- seed %d copy %d (%s): %s" % (case["seed"], case["copy"], case["sample"],
                                             "; ".join("%s %s" % (d[0], d[2]) for d in case["damage"])))
        for finding in case["findings"]:
            print("    " + finding)


if __name__ == "__main__":
    sys.exit(main())
