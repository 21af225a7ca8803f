"""The damage the random-damage driver does to a copy of a sample, where
it fell, and what the server could read before it and no longer can
after the runs although the damage touched none of its bytes.

damage() changes 1 to 3 files of the copy and returns the byte ranges it
touched. lost_after() compares the listing of the undamaged sample with
the listing after the runs: a revision counts as lost when neither its
".info" block nor its data record (nor its base's) was touched; a
reference when neither the branch list, the mainline list, the object
files of its repository and its parents, nor both the ".info" block and
the data record of the revision it names were touched; a name when none
of those files was touched. What only a cut write brings is not counted
when the damage touched a staged copy or journal, which may keep the
write from being finished.
"""

import os

HEADER_START = b"/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  "
HEADER_END = b"*/*/*/*/*/*DH 2*/*/*/*/*/*\n"
TRAILER_END = b"$#$#$#$#$#$DF 2$#$#$#$#$#$\n"
PARENT_KEY = b"Parent Version:  "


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


def is_pending_file(relative):
    """Whether the file belongs to a write a crash cut: a staged copy or
    journal in a pending folder, or the conflict repair's merge journal."""
    parts = relative.split(os.sep)
    return "~pending" in parts[:-1] or relative.endswith("_merge.jnl")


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
    the listing after, leaving out what the damage touched: (revisions,
    references, names), each {item: description} with items keyed as
    listing.live_items keys them."""
    lost_revisions = {}
    for key, (status, crc) in before["revisions"].items():
        if status != 0:
            continue
        now = after["revisions"].get(key)
        if now is not None and now[0] == 0 and now[1] == crc:
            continue
        mainline, directory, name, revision = key
        if revision_damaged(regions, revmap, live, pending_touched, mainline, directory, name, revision, False):
            continue
        lost_revisions[key + (crc,)] = "%s%s/data/%s %s (%s)" % (mainline, directory, name, revision,
                                                                "gone" if now is None else "status %d" % now[0])
    lost_references = {}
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
        lost_references[key] = "%sbranch %s %s/%s %s%s" % (mainline, branch, repository, name, internal, shape)
    lost_names = {}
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
        lost_names[(kind,) + key] = "%s %sbranch %s %s" % (kind, mainline, branch, "/".join(key[2:]))
    return lost_revisions, lost_references, lost_names

