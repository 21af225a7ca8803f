"""What a database holds readable, as qscmdamagecheck catalog lists it,
and the items the random-damage driver compares before and after a run.

A listing holds, as the server reads the database: "revisions"
{(mainline, directory, name, revision): (status, crc)}, "refs" {(mainline,
branch, repository, file, internal version): (directory, archive, flags)},
"files" {(mainline, branch, repository, file)}, "objfiles" {(mainline,
branch, repository): (archive directory, object file)}, "unread" {(mainline,
branch, repository)} of those whose object file could not be read (only
their parent's entry names them); and, read file by
file, "records" and "events" (live and kept copies together, each item
with its place among the equal ones of its file, so that two equal items
count twice), "live_records" and "live_events" (the live files' alone),
and "kept_refs" and "kept_files" read from kept copies of object files,
keyed by (mainline, object file, ...) until mapped to a repository.
"""

import os
import shutil
import subprocess
import tempfile

RUN_TIMEOUT = 300  # seconds for one engine run or listing (sanitizer builds are slow)
# Load status bits of a repository nothing was read for (CRepositoryObj).
NOT_LOADED = 8
UNREADABLE = 32


def parse(text):
    """The listing of catalog output text."""
    listing = {"refs": {}, "files": set(), "revisions": {}, "objfiles": {}, "unread": set(), "errors": [],
               "sanitizer": "",
               "records": set(), "events": set(), "live_records": set(), "live_events": set(),
               "kept_refs": set(), "kept_files": set(), "labels": {}}
    mainline = ""
    kept = None  # (kept path, live path) while a kept copy's lines are read
    places = {}
    for raw in text.splitlines():
        fields = raw.split("\t")
        kind = fields[0]
        if kind == "M":
            mainline = fields[1] if len(fields) > 1 else ""
            kept = None
        elif kind == "K" and len(fields) >= 2:
            kept = None if fields[1] == "-" or len(fields) < 3 else (fields[1], fields[2])
        elif kind == "E":
            listing["errors"].append((mainline, fields[1] if len(fields) > 1 else ""))
        elif kind in ("C", "H") and len(fields) >= (4 if kind == "C" else 5):
            item = tuple(fields[1:3] if kind == "C" else fields[1:4])
            source = kept[0] if kept else item[0]
            place = places[(source, kind, item)] = places.get((source, kind, item), 0) + 1
            atom = item + (place,)
            listing["records" if kind == "C" else "events"].add(atom)
            if kept is None:
                listing["live_records" if kind == "C" else "live_events"].add(atom)
            listing["labels"][atom] = fields[-1]
        elif kind == "R" and len(fields) >= 5 and kept is None:
            listing["objfiles"][(mainline, fields[1], fields[2])] = (fields[3], fields[4])
            if len(fields) >= 6 and int(fields[5]) & (NOT_LOADED | UNREADABLE):
                listing["unread"].add((mainline, fields[1], fields[2]))
        elif kind == "F" and len(fields) >= 9:
            branch, repository, name, flags, directory, archive, versions = fields[1:8]
            internals = [v.split(":")[1] for v in versions.split(",") if v.count(":") == 2] if versions != "-" else []
            if kept is not None:
                listing["kept_files"].add((mainline, kept[1], branch, name))
                for internal in internals:
                    if internal:
                        listing["kept_refs"].add((mainline, kept[1], branch, name, internal))
                continue
            key = (mainline, branch, repository, name)
            listing["files"].add(key)
            for internal in internals:
                if internal:
                    listing["refs"][key + (internal,)] = (directory, archive, int(flags))
        elif kind == "V" and len(fields) >= 6:
            directory, name, revision, status, crc = fields[1:6]
            listing["revisions"][(mainline, directory, name, revision)] = (int(status), crc)
    return listing


def catalog(check, folder, work):
    """The listing of the database in folder, taken from a copy of it made
    in work: a reader may upgrade an older file, and the first retrieval
    from an archive directory finishes a cut check-in, neither of which may
    change the copy a run is measured on."""
    scratch = tempfile.mkdtemp(dir=work, prefix="catalog.")
    try:
        copy = os.path.join(scratch, "db")
        shutil.copytree(folder, copy, symlinks=True)
        done = subprocess.run([check, "catalog", copy], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=RUN_TIMEOUT)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    listing = parse(done.stdout.decode("utf-8", "replace"))
    if done.returncode != 0 or b"Sanitizer" in done.stderr or b"runtime error" in done.stderr:
        listing["sanitizer"] = done.stderr.decode(errors="replace")[-3000:]
    return listing


def merged(*listings):
    """One listing holding what any of listings holds."""
    result = parse("")
    for listing in listings:
        for key, value in listing.items():
            if isinstance(value, dict):
                result[key].update(value)
            elif isinstance(value, set):
                result[key] |= value
    return result


# ---- the items compared ----------------------------------------------------------------

KINDS = ("records", "revisions", "references", "events", "names")


def object_file_owners(listing):
    """{(mainline, object file): (branch, repository)} of the trees listed."""
    return {(m, objfile): (branch, path) for (m, branch, path), (_base, objfile) in listing["objfiles"].items()}


def kept_items(listing, owners):
    """{kind: set} of the references and names the kept copies of object
    files hold, keyed as the trees key them (a copy of an object file no
    tree of owners names is left out)."""
    references, names = set(), set()
    for mainline, objfile, branch, name, internal in listing["kept_refs"]:
        owner = owners.get((mainline, objfile))
        if owner is not None and owner[0] == branch:
            references.add((mainline, branch, owner[1], name, internal))
    for mainline, objfile, branch, name in listing["kept_files"]:
        owner = owners.get((mainline, objfile))
        if owner is not None and owner[0] == branch:
            names.add(("file", mainline, branch, owner[1], name))
    return {"references": references, "names": names}


def live_items(listing):
    """{kind: set} of what the live database holds readable: revisions
    (with their CRC), references and names through the trees, records and
    events of the live files."""
    return {
        "records": set(listing["live_records"]),
        "revisions": {key + (crc,) for key, (status, crc) in listing["revisions"].items() if status == 0},
        "references": set(listing["refs"]),
        "events": set(listing["live_events"]),
        "names": {("file",) + key for key in listing["files"]} |
                 {("repository",) + key for key in listing["objfiles"] if key not in listing["unread"]},
    }


def held_items(listing, owners):
    """{kind: set} of what some file holds readable: the live database and
    every kept copy (savepoints, merge backups, staged copies)."""
    items = live_items(listing)
    items["records"] = set(listing["records"])
    items["events"] = set(listing["events"])
    for kind, found in kept_items(listing, owners).items():
        items[kind] |= found
    return items


def describe(kind, item, listed=None):
    """A readable name of one item (a record's or event's label taken from
    the listing that holds it)."""
    if kind == "records" or kind == "events":
        label = listed["labels"].get(item, "") if listed else ""
        return "%s %s (%s)" % (item[0], label, "#%d" % item[-1])
    if kind == "revisions":
        mainline, directory, name, revision, _crc = item
        return "%s%s/data/%s %s" % (mainline, directory, name, revision)
    if kind == "references":
        mainline, branch, repository, name, internal = item
        return "%sbranch %s %s/%s %s" % (mainline, branch, repository, name, internal)
    what, mainline, branch = item[:3]
    return "%s %sbranch %s %s" % (what, mainline, branch, "/".join(item[3:]))
