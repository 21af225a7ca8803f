#!/usr/bin/python3
"""Random-damage run over the sample databases.

Makes the built-in samples: the fixture generator's mainlines and server
databases, a mainline of the independent writer mainline_writer.py, and
those that hold what the system leaves behind besides its data
(qscmmkfixture --leftovers, --merge-journal, --server-savepoints):
savepoints of object files, histories and list files (the server's
".SDB~" too), merge backups (".r~~"), an object file a repair set aside,
a check-in cut after its archive commit's journal, a write of repository
files cut after its journal, a conflict repair cut while its merge
journal is there, and share links as the cache writes them. Two more are
the samples with cut writes with their journals rewritten by
old_layouts.py in the layouts an older version wrote (the commit journals
without sums, the merge journal in version 1). Then it damages copies of
them at random: in 1 to 3 files of each copy, 1 to 8 changed bytes, a
cut, a run of zeros, or the contents of two files swapped. Each copy is
analyzed, repaired, analyzed, repaired and analyzed again by the engine as
the window registers it (qscmdamagecheck run); in a share of the copies
(--faults) one step of the first repair that changes a file fails (EIO or
ENOSPC). Counted for each copy:

  - crashes, hangs and sanitizer reports, and analyses that changed a
    stored file;
  - what some file held readable before the runs and no file holds
    readable after them (listing.py): records of the list files (branches,
    labels, security, changelists, custom fields, workflows; the server's
    users, groups, mainline list and the rest), revisions, references
    (version records of a branch), events of every history, and names of
    files and repositories. "Some file" is the live database as the server
    reads it, or a savepoint, merge backup or staged copy; a damaged file a
    repair set aside (".bad") holds nothing the system reads again. Only
    what the undamaged sample's live files hold counts (a damaged record
    that still reads is none of them). Besides, as at every earlier run,
    a revision, reference or name the server could read in the undamaged
    sample and cannot read after the runs counts as lost unless the damage
    touched its bytes (regions.py);
  - repairs that report success (result 0 and no unresolved problem)
    although a step of them failed and left them with other files than
    the same repair without the failure (a failed write made again later
    in the run leaves none);
  - second repairs that changed a stored file (their bytes compared by
    hash with what the first repair left), and analyses after one repair
    that still recommend a repair (neither counted when a step of the
    first repair failed);
  - stuck copies: the analysis after two repairs still recommends a
    repair or names a way out ("Way out:", way_out.py). The step each
    way-out line gives (move aside, else restore from the undamaged sample)
    is taken, then one repair and one analysis run; counted apart: stuck
    copies without a way-out line, copies the step did not settle (the
    analysis still recommends a repair or names a way out), and what the
    copy held readable before the step, did not lose by the step itself
    (what the paths moved aside held), and holds no more after it.

What the undamaged samples hold is listed once per sample (qscmdamagecheck
catalog), before any copy is damaged. A sample with cut writes is also
listed from a copy a repair has finished, since what a write past its
commit point brings is readable before.

usage: damage_run.py --build BUILD-DIR [--copies N] [--seed S[,S...]]
                     [--jobs J] [--faults F] [--samples A,B] [--work DIR]
                     [--keep DIR] [--check] [--report FILE] [--only C[,C...]]
       damage_run.py --totals REPORT...

--seed takes several seeds, each run with N copies, and the totals table
is printed for each and in all. --faults is the share of the copies whose
first repair meets a failed step (default 0.5). --keep saves the damaged
copy (before the runs) of every case counted above, with its report
lines, under DIR/<seed>-<copy>. --report writes every case as JSON lines;
--totals prints the totals table of such reports. --check makes the exit
code 1 when any case was counted. --only runs the copies numbered C again
(with the same seed, samples and --faults, each copy is damaged as in the
whole run). The exit code is 2 when the samples
could not be made.
"""

import argparse
import concurrent.futures
import errno
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import listing
import old_layouts
import regions
import way_out

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.join(HERE, "..", "mainline_writer.py")

# The samples: name, how it is made (the generator's arguments, "writer"
# for the independent writer, or ("old layouts of", base) for a copy of
# another sample with its journals in the older layouts), and the option
# letters of every run.
SAMPLES = [
    ("scenario", ["--scenario", "{dir}"], "cde"),
    ("with-files", ["{dir}", "Main", "admin", "--with-files"], "cde"),
    ("archive-conflict", ["--archive-conflict", "{dir}"], "cde"),
    ("branches", ["--branches", "{dir}"], ""),
    ("server", ["--server", "{dir}"], "acde"),
    ("server-savepoints", ["--server-savepoints", "{dir}"], "acde"),
    ("independent", "writer", ""),
    ("leftovers", ["--leftovers", "{dir}"], "cde"),
    ("leftovers-old-journals", ("old layouts of", "leftovers"), "cde"),
    ("merge-journal", ["--merge-journal", "{dir}"], "cde"),
    ("merge-journal-v1", ("old layouts of", "merge-journal"), "cde"),
]

# Samples that hold writes a crash cut (pending folders, a merge journal):
# they are damaged as made, and what the server reads before the damage is
# listed from a copy that a repair has finished.
WITH_PENDING_WRITES = {"leftovers", "leftovers-old-journals", "merge-journal", "merge-journal-v1"}

# The runs of each copy, in order; the repair at FAULTED_RUN is the one
# that may meet a failed step.
RUNS = ("analyze", "repair", "analyze", "repair", "analyze")
FAULTED_RUN = 1


# ---- samples ----------------------------------------------------------------------

def make_one(generator, how, folder, work):
    """Makes one sample in folder; the failure text, or None."""
    if isinstance(how, tuple):
        base = os.path.join(work, "samples", how[1])
        if not os.path.isdir(base):
            made = make_one(generator, dict((n, h) for n, h, _l in SAMPLES)[how[1]], base, work)
            if made is not None:
                return made
        shutil.copytree(base, folder, symlinks=True)
        try:
            return None if old_layouts.write_old_layouts(folder) else "it holds no journal"
        except old_layouts.LayoutError as error:
            return "a journal does not read whole: %s" % error
    if how == "writer":
        command = ["/usr/bin/python3", WRITER, os.path.join(HERE, "independent_sample.json"), folder]
    else:
        command = [generator] + [a.replace("{dir}", folder) for a in how]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode == 0 and how != "writer" and how[0].startswith("--server"):
        # The server's active mainline gets archived files.
        mainline = os.path.join(folder, "SCMRepos", "Main")
        shutil.rmtree(mainline)
        done = subprocess.run([generator, mainline, "Main", "admin", "--with-files"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace")


def make_samples(build, work, names):
    """Makes the samples named (all when None) under work/samples; returns
    {name: (dir, letters)}, or None when one could not be made. A base of
    a sample with old layouts is made first, whether named or not."""
    generator = os.path.join(build, "tools", "qscmmkfixture")
    os.makedirs(os.path.join(work, "samples"), exist_ok=True)
    samples = {}
    for name, how, letters in sorted(SAMPLES, key=lambda s: isinstance(s[1], tuple)):
        if names is not None and name not in names:
            continue
        folder = os.path.join(work, "samples", name)
        if not os.path.isdir(folder):
            failure = make_one(generator, how, folder, work)
            if failure is not None:
                sys.stderr.write("cannot make sample %s: %s\n" % (name, failure))
                return None
        samples[name] = (folder, letters)
    return samples


def is_settled(run):
    """Whether an analysis leaves nothing for a repair to do: clean, or with
    findings only a restore can mend (reported unresolved, no repair
    recommended), as a sample holding a damaged file a repair set aside
    has, or with a state the administrator leads out by its way-out line,
    as a sample holding a journal no repair can finish has."""
    if run["result"] is None or run["crash"]:
        return False
    return run["result"] == 0 or not run["recommend"] or bool(way_out.way_outs(run["lines"]))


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


def reference_of(check, work, name, folder, letters):
    """What the undamaged sample holds (settling the sample first): the
    listings the region count compares with, and the items that count."""
    pending = name in WITH_PENDING_WRITES
    made = listing.catalog(check, folder, work)
    settled = folder
    if pending:
        # The catalog is taken after a clean finish of a copy; the live
        # files alone are listed too, so that what only the cut writes
        # bring is known.
        settled = folder + ".settled"
        shutil.copytree(folder, settled, symlinks=True)
    unsettled = settle_sample(check, settled, letters, pending)
    if unsettled is not None:
        sys.stderr.write("sample %s is not clean after a repair:\n%s\n" % (name, "\n".join(unsettled)))
        return None
    before = listing.catalog(check, settled, work)
    live = before
    if pending:
        live_copy = folder + ".live"
        without_pending(folder, live_copy)
        live = listing.catalog(check, live_copy, work)
    owners = listing.object_file_owners(made)
    owners.update(listing.object_file_owners(before))
    return {"before": before, "live": live, "revmap": regions.revision_map(folder),
            "genuine": listing.live_items(listing.merged(made, before)), "owners": owners}


# ---- engine runs --------------------------------------------------------------------

def engine_run(check, folder, mode, letters, fault=None):
    """One run of the engine; fault (n, errno, path) makes the n-th step
    that changes a file whose path begins with path (below folder) fail."""
    began = time.time()
    command = [check, "run", folder, mode, letters]
    if fault is not None:
        command += ["--fail", str(fault[0]), str(fault[1]), os.path.join(folder, fault[2])]
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=listing.RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"mode": mode, "result": None, "recommend": False, "failed": False, "lines": [], "hang": True,
                "crash": False, "sanitizer": "", "seconds": time.time() - began}
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    result = None
    recommend = failed = False
    for line in lines:
        if line.startswith("@@ result "):
            parts = line.split()
            result = int(parts[2])
            recommend = parts[4] == "1"
            failed = len(parts) > 6 and parts[6] == "1"
    stderr = done.stderr.decode("utf-8", "replace")
    sanitizer = "Sanitizer" in stderr or "runtime error" in stderr
    return {"mode": mode, "result": result, "recommend": recommend, "failed": failed, "lines": lines, "hang": False,
            "crash": done.returncode != 0 or result is None, "sanitizer": stderr[-3000:] if sanitizer else "",
            "seconds": time.time() - began}


def reports_success(run):
    """Whether a run says all went well: result 0 and no problem left
    unresolved."""
    return run["result"] == 0 and not any("problems that could not be resolved" in line for line in run["lines"])


def choose_fault(rng, share, damaged):
    """The failed step of a copy's first repair, or None: among the steps
    that change one of the damaged files (or its temporaries, savepoint
    and other kept copies: every file whose name begins as its name does
    up to the first dot), the one from 1 to 8 (small ones likelier) that
    fails with EIO or ENOSPC. Lock files and work files stay out of it:
    they hold no data."""
    if rng.random() >= share:
        return None
    relative = rng.choice(sorted(damaged))
    stem = os.path.basename(relative).split(".")[0] or os.path.basename(relative)
    return (rng.randint(1, 2 ** rng.randint(0, 3)), rng.choice((errno.EIO, errno.ENOSPC)),
            os.path.join(os.path.dirname(relative), stem))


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


# ---- what was lost ------------------------------------------------------------------

def lost_items(before, after, genuine):
    """{kind: set} of the items of before (restricted to genuine) that
    after lacks."""
    return {kind: (before[kind] & genuine[kind]) - after[kind] for kind in listing.KINDS}


def damage_made_unreadable(key, listed_before, unchanged):
    """Whether the revision (mainline, directory, name, revision) could not
    be read in the damaged copy before the runs, whose ".info" and data
    file the runs left as they were (unchanged: relative paths): the
    damage elsewhere in its ".info" (a header the reader cannot pass) made
    it unreadable, and the runs lost nothing of it."""
    found = listed_before["revisions"].get(key)
    if found is None or found[0] == 0:
        return False
    mainline, directory, name, _revision = key
    prefix = mainline if mainline.endswith("/") or not mainline else mainline + "/"
    data = os.path.normpath(prefix + directory + "/data/" + name)
    return data in unchanged and data + ".info" in unchanged


def losses(ref, regions_of, listed_before, after, pending_touched, unchanged=frozenset()):
    """{kind: {item: description}} of the items the copy lost: those the
    region count finds (the server read them in the undamaged sample and
    cannot after, their bytes untouched, unless the damage made them
    unreadable before the runs, which left their files as they were) and
    those some file held readable before the runs and no file holds after
    them."""
    # References and names the trees gave before the runs are counted
    # by their regions: a damaged object file may still name what its
    # parent's entry or its own bytes no longer hold.
    held_before = listing.held_items(listed_before, ref["owners"])
    held_before.update(listing.kept_items(listed_before, ref["owners"]))
    by_item = lost_items(held_before, listing.held_items(after, ref["owners"]), ref["genuine"])
    by_region = dict(zip(("revisions", "references", "names"),
                         regions.lost_after(ref["before"], ref["live"], after, regions_of, ref["revmap"],
                                            pending_touched)))
    by_region["revisions"] = {item: description for item, description in by_region["revisions"].items()
                              if not damage_made_unreadable(item[:4], listed_before, unchanged)}
    lost = {}
    for kind in listing.KINDS:
        lost[kind] = dict(by_region.get(kind, {}))
        for item in by_item[kind]:
            lost[kind].setdefault(item, listing.describe(kind, item, listed_before))
    return lost


def count_losses(case, measure, after, check, letters, scratch, folder):
    """The losses of the copy after its runs (case["lost"]); what a kept
    cut write blocks (readable again once every pending folder is set
    aside and a repair has run) is counted apart (case["blocked"]).
    Returns every loss, the blocked ones too."""
    lost = losses(measure["ref"], measure["regions"], measure["before"], after, measure["pending_touched"],
                  measure["unchanged"])
    counted = {kind: dict(found) for kind, found in lost.items()}
    case["blocked"] = []
    if (case["blocked_by_cut_write"] or measure["pending_touched"]) and any(lost.values()):
        ref = measure["ref"]
        aside = os.path.join(scratch, "aside")
        without_pending(folder, aside)
        engine_run(check, aside, "repair", letters)
        still = listing.catalog(check, aside, scratch)
        still_held = listing.held_items(still, ref["owners"])
        left = dict(zip(("revisions", "references", "names"),
                        regions.lost_after(ref["before"], ref["live"], still, measure["regions"], ref["revmap"],
                                           measure["pending_touched"])))
        for kind in listing.KINDS:
            for item in list(counted[kind]):
                if item in still_held[kind] and item not in left.get(kind, {}):
                    case["blocked"].append(counted[kind].pop(item))
    case["lost"] = {kind: sorted(counted[kind].values()) for kind in listing.KINDS}
    return lost


# ---- stuck copies -------------------------------------------------------------------

def way_out_lines(runs):
    """The way-out lines of the second repair's and the last analysis's
    reports."""
    return way_out.way_outs(runs[3]["lines"] + runs[4]["lines"])


def moved_files(aside):
    """The paths (relative to the database) of the files a step moved."""
    found = []
    for root, _dirs, files in os.walk(aside):
        found += [os.path.relpath(os.path.join(root, name), aside) for name in files]
    return found


def follow_way_out(args, case, measure, listed_now, lost_now, folder, source, letters, scratch, outs):
    """Takes the step of every way-out line on the stuck copy (listed_now,
    with the losses lost_now), then runs one repair and one analysis, and
    notes what came of it: whether the analysis is settled, and what was
    lost that the copy held readable before the step, that the step itself
    did not take out of the database (what the paths moved aside held, as
    the line says), and that was not lost already."""
    ref = measure["ref"]
    step = {"lines": [o.line for o in outs], "problems": [], "taken": [describe_step(o, folder) for o in outs]}
    aside = os.path.join(scratch, "moved-aside")
    for out in outs:
        step["problems"] += take_step_safely(out, folder, source, aside)
    moved = moved_files(aside)
    held_now = listing.held_items(listed_now, ref["owners"])
    held_moved = listing.held_items(listing.catalog(args.check_program, folder, scratch), ref["owners"])
    repair = engine_run(args.check_program, folder, "repair", letters)
    analysis = engine_run(args.check_program, folder, "analyze", letters)
    after = listing.catalog(args.check_program, folder, scratch)
    # What was moved aside counts as damaged, as the line says it is lost.
    moved_regions = dict(measure["regions"], **{relative: [(0, None)] for relative in moved})
    pending_touched = measure["pending_touched"] or any(regions.is_pending_file(r) for r in moved)
    lost = losses(ref, moved_regions, measure["before"], after, pending_touched, measure["unchanged"])
    step["lost"] = {kind: sorted(description for item, description in lost[kind].items()
                                 if item not in lost_now[kind] and
                                 not (item in held_now[kind] and item not in held_moved[kind]))
                    for kind in listing.KINDS}
    step["settled"] = not analysis["recommend"] and not way_out.way_outs(analysis["lines"]) and \
        not analysis["crash"] and not analysis["hang"]
    step["clean"] = analysis["result"] == 0
    step["results"] = [(r["mode"], r["result"], r["recommend"]) for r in (repair, analysis)]
    step["report"] = repair["lines"] + analysis["lines"]
    for r in (repair, analysis):
        if r["hang"] or r["crash"] or r["sanitizer"]:
            step["problems"].append("%s after the step: %s" % (r["mode"], "hang" if r["hang"] else
                                                                 (r["sanitizer"][-400:] or "crash")))
    case["step"] = step


def describe_step(out, folder):
    """The step taken for one way-out line, its paths relative to the
    database."""
    def paths(named):
        return " and ".join('"%s"' % (way_out.relative_inside(p, folder) or p) for p in named)
    if out.move:
        return "move aside %s (this loses %s)" % (paths(out.move), out.loses)
    return "restore %s from the undamaged sample" % paths(out.restore)


def take_step_safely(out, folder, source, aside):
    try:
        return way_out.take_step(out, folder, source, aside)
    except OSError as error:
        return ["the step could not be taken: %s" % error]


# ---- one copy -----------------------------------------------------------------------

def run_copy(args, samples, references, seed, index):
    rng = random.Random(seed * 1000003 + index)
    names = sorted(samples)
    sample = names[index % len(names)]
    source, letters = samples[sample]
    ref = references[sample]
    case = {"seed": seed, "copy": index, "sample": sample, "findings": []}
    with tempfile.TemporaryDirectory(dir=args.work) as scratch:
        folder = os.path.join(scratch, "db")
        shutil.copytree(source, folder, symlinks=True)
        damages, regions_of = regions.damage(rng, folder)
        case["damage"] = damages
        fault = choose_fault(rng, args.faults, regions_of)
        case["fault"] = fault
        pristine = os.path.join(scratch, "damaged")
        if args.keep or fault is not None:
            shutil.copytree(folder, pristine, symlinks=True)
        listed_before = listing.catalog(args.check_program, folder, scratch)
        runs = []
        states = [hashes(folder)]
        for n, mode in enumerate(RUNS):
            runs.append(engine_run(args.check_program, folder, mode, letters, fault if n == FAULTED_RUN else None))
            states.append(hashes(folder))
        case["results"] = [(r["mode"], r["result"], r["recommend"]) for r in runs]
        note_run_findings(case, runs, states)
        note_failed_step(args, case, runs, states, pristine, letters)
        # Damage to a cut write's staged copies or journals may keep the
        # write from being finished: what only it brings is then not counted.
        pending_touched = any(regions.is_pending_file(relative) for relative in regions_of)
        # A cut write whose staged copies or journal, or the files it writes
        # to, the damage touched is kept whole by a repair when they no
        # longer check out, and what it blocks is not repaired either, so
        # that the next analysis still recommends a repair: counted apart,
        # with what it blocks.
        blocked = any(kept_cut_write(line) for line in runs[1]["lines"] + runs[2]["lines"])
        case["blocked_by_cut_write"] = blocked
        # A state the report gives a way out of is counted as stuck, below.
        case["recommend_after_one"] = runs[2]["recommend"] and not blocked and not case["fault_fired"] and \
            not way_out.way_outs(runs[2]["lines"])
        case["recommend_blocked"] = runs[2]["recommend"] and blocked
        if case["recommend_after_one"]:
            case["findings"].append("analysis after one repair recommends a repair")
        after = listing.catalog(args.check_program, folder, scratch)
        if after["sanitizer"]:
            case["findings"].append("sanitizer report in the listing: " + after["sanitizer"][-400:])
        measure = {"ref": ref, "regions": regions_of, "before": listed_before,
                   "pending_touched": pending_touched or blocked,
                   "unchanged": {relative for relative, digest in states[0].items() if states[-1].get(relative) == digest}}
        lost_now = count_losses(case, measure, after, args.check_program, letters, scratch, folder)
        for kind in listing.KINDS:
            for lost in case["lost"][kind]:
                case["findings"].append("%s lost: %s" % (kind[:-1], lost))
        outs = way_out_lines(runs)
        case["stuck"] = runs[4]["recommend"] or bool(way_out.way_outs(runs[4]["lines"]))
        case["way_out_unreadable"] = [o.line for o in outs if not (o.move or o.restore)]
        for line in case["way_out_unreadable"]:
            case["findings"].append("way-out line not in the format: " + line)
        usable = [o for o in outs if o.move or o.restore]
        case["stuck_without_way_out"] = case["stuck"] and not usable
        if case["stuck_without_way_out"]:
            case["findings"].append("stuck after two repairs, and no way-out line")
        elif case["stuck"]:
            follow_way_out(args, case, measure, after, lost_now, folder, source, letters, scratch, usable)
            step = case["step"]
            for problem in step["problems"]:
                case["findings"].append("way out: " + problem)
            if not step["settled"]:
                case["findings"].append("the way-out step did not settle the copy")
            for kind in listing.KINDS:
                for lost in step["lost"][kind]:
                    case["findings"].append("%s lost after the way-out step: %s" % (kind[:-1], lost))
        if case["findings"] and args.keep:
            keep_case(args.keep, case, pristine, runs)
        if "step" in case:
            del case["step"]["report"]  # kept with the copy, not in the report
    return case


def note_run_findings(case, runs, states):
    """Crashes, hangs, sanitizer reports, analyses that wrote, a repair
    that reported success after a failed step, a second repair that
    changed anything. states[n] is the folder after run n (0: the damaged
    copy)."""
    for r in runs:
        if r["hang"]:
            case["findings"].append("hang in " + r["mode"])
        elif r["crash"]:
            case["findings"].append("crash in %s (%s)" % (r["mode"], r["sanitizer"][-400:] or "no result line"))
        elif r["sanitizer"]:
            case["findings"].append("sanitizer report in %s: %s" % (r["mode"], r["sanitizer"][-400:]))
    wrote = []
    for n, mode in enumerate(RUNS):
        if mode == "analyze":
            wrote += changed(states[n], states[n + 1])
    if wrote:
        case["findings"].append("analysis changed " + ", ".join(wrote))
    case["analysis_wrote"] = bool(wrote)
    case["fault_fired"] = runs[FAULTED_RUN]["failed"]
    second = changed(states[3], states[4])
    # After a failed step, the second repair finishes what the first left.
    case["second_repair_changed"] = second if not case["fault_fired"] else []
    if case["second_repair_changed"]:
        case["findings"].append("second repair changed " + ", ".join(second))


def note_failed_step(args, case, runs, states, pristine, letters):
    """Whether the first repair reported success although a step of it
    failed, and that failure left a mark: the repair left other files, or
    other bytes, than the same repair of the damaged copy without the
    failure (a failed write the repair made again later left none)."""
    case["success_after_failure"] = False
    if not case["fault_fired"] or not reports_success(runs[FAULTED_RUN]):
        return
    reference = pristine + ".unfailed"
    shutil.copytree(pristine, reference, symlinks=True)
    engine_run(args.check_program, reference, "repair", letters)
    differing = changed(hashes(reference), states[FAULTED_RUN + 1])
    shutil.rmtree(reference, ignore_errors=True)
    if differing:
        case["success_after_failure"] = True
        case["findings"].append("repair reported success although step %d of the files %s* failed (%s); it left "
                                "other files than the same repair without the failure: %s" %
                                (case["fault"][0], case["fault"][2], os.strerror(case["fault"][1]),
                                 ", ".join(differing)))


def keep_case(keep, case, pristine, runs):
    kept = os.path.join(keep, "%d-%d" % (case["seed"], case["copy"]))
    shutil.rmtree(kept, ignore_errors=True)
    shutil.copytree(pristine, os.path.join(kept, "damaged"), symlinks=True)
    with open(os.path.join(kept, "runs.txt"), "w") as f:
        for r in runs:
            f.write("==== %s\n" % r["mode"])
            f.write("\n".join(r["lines"]) + "\n")
        if "step" in case:
            f.write("==== after the way-out step: repair, analyze\n")
            f.write("\n".join(case["step"]["report"]) + "\n")
    with open(os.path.join(kept, "case.json"), "w") as f:
        json.dump(case, f, indent=1)


# ---- the run ------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Random-damage run over the sample databases.")
    parser.add_argument("--build", help="build directory (tools/qscmmkfixture, tools/qscmdamagecheck)")
    parser.add_argument("--copies", type=int, default=1000)
    parser.add_argument("--seed", default="1", help="a seed, or several separated by commas")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--faults", type=float, default=0.5,
                        help="share of the copies whose first repair meets a failed step")
    parser.add_argument("--work", help="scratch folder (default: a temporary folder)")
    parser.add_argument("--keep", help="folder for the damaged copies of the cases counted")
    parser.add_argument("--report", help="file for every case as JSON lines")
    parser.add_argument("--check", action="store_true", help="exit code 1 when any case was counted")
    parser.add_argument("--samples", help="comma-separated names of the samples to use (default: all): " +
                        ", ".join(name for name, _h, _l in SAMPLES))
    parser.add_argument("--only", help="comma-separated numbers of the copies to run again (each as the whole "
                        "run of its seed makes it)")
    parser.add_argument("--totals", nargs="+", metavar="REPORT", help="print the totals table of reports")
    args = parser.parse_args()
    if args.totals:
        cases = []
        for report in args.totals:
            with open(report) as f:
                cases += [json.loads(line) for line in f if line.strip()]
        print_totals(cases)
        return 0
    if not args.build:
        parser.error("--build is needed")
    seeds = [int(s) for s in args.seed.split(",") if s]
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
            references[name] = reference_of(args.check_program, args.work, name, folder, letters)
            if references[name] is None:
                return 2
        cases = []
        for seed in seeds:
            began = time.time()
            with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
                numbers = [int(n) for n in args.only.split(",")] if args.only else range(args.copies)
                futures = [pool.submit(run_copy, args, samples, references, seed, i) for i in numbers]
                done = [future.result() for future in concurrent.futures.as_completed(futures)]
            done.sort(key=lambda c: c["copy"])
            summary(args, seed, done, references, time.time() - began)
            cases += done
        if args.report:
            with open(args.report, "w") as f:
                for case in cases:
                    f.write(json.dumps(case) + "\n")
        print_totals(cases)
        return 1 if args.check and any(c["findings"] for c in cases) else 0
    finally:
        if own_work:
            shutil.rmtree(args.work, ignore_errors=True)


# ---- what is printed ----------------------------------------------------------------

def sample_sizes(references):
    return ", ".join("%s (%s)" % (name, ", ".join("%d %s" % (len(ref["genuine"][k]), k) for k in listing.KINDS))
                     for name, ref in sorted(references.items()))


def summary(args, seed, cases, references, seconds):
    count = lambda test: sum(1 for c in cases if test(c))
    print("Random-damage run: seed %d, %d copies, %d jobs, %.0f s" % (seed, len(cases), args.jobs, seconds))
    print("samples (what their live files hold readable): " + sample_sizes(references))
    print("crashes, hangs or sanitizer reports: %d" %
          count(lambda c: any(f.startswith(("crash", "hang", "sanitizer")) for f in c["findings"])))
    print("analyses that changed a stored file: %d" % count(lambda c: c["analysis_wrote"]))
    for kind in listing.KINDS:
        print("%s lost that some file held readable before: %d (in %d copies)" %
              (kind, sum(len(c["lost"][kind]) for c in cases), count(lambda c: c["lost"][kind])))
    print("first repairs that met a failed step: %d; of them, reported success: %d" %
          (count(lambda c: c["fault_fired"]), count(lambda c: c["success_after_failure"])))
    print("second repairs that changed anything: %d" % count(lambda c: c["second_repair_changed"]))
    print("analyses after one repair that still recommend a repair: %d" % count(lambda c: c["recommend_after_one"]))
    print("copies whose repair kept a cut write with damaged staged copies or journal whole: %d; of them, the "
          "analysis after the repair recommends one again: %d; items it blocks, readable once the write is set "
          "aside and a repair has run: %d" %
          (count(lambda c: c["blocked_by_cut_write"]), count(lambda c: c["recommend_blocked"]),
           sum(len(c["blocked"]) for c in cases)))
    print("stuck after two repairs: %d; without a way-out line: %d; not settled by their step: %d; items lost "
          "after the step: %d" %
          (count(lambda c: c["stuck"]), count(lambda c: c["stuck_without_way_out"]),
           count(lambda c: "step" in c and not c["step"]["settled"]),
           sum(len(v) for c in cases if "step" in c for v in c["step"]["lost"].values())))
    for case in cases:
        if not case["findings"] and "step" not in case:
            continue
        print("- seed %d copy %d (%s): %s" % (case["seed"], case["copy"], case["sample"],
                                             "; ".join("%s %s" % (d[0], d[2]) for d in case["damage"])))
        if "step" in case:
            print("    stuck; %s; %s" % ("; ".join(case["step"]["taken"]),
                                        "settled" if case["step"]["settled"] else "not settled"))
        for finding in case["findings"]:
            print("    " + finding)


TOTALS = [
    ("copies", lambda cs: len(cs)),
    ("records lost", lambda cs: sum(len(c["lost"]["records"]) for c in cs)),
    ("revisions lost", lambda cs: sum(len(c["lost"]["revisions"]) for c in cs)),
    ("references lost", lambda cs: sum(len(c["lost"]["references"]) for c in cs)),
    ("events lost", lambda cs: sum(len(c["lost"]["events"]) for c in cs)),
    ("names lost", lambda cs: sum(len(c["lost"]["names"]) for c in cs)),
    ("success after a failed step", lambda cs: sum(1 for c in cs if c["success_after_failure"])),
    ("second repairs that changed anything", lambda cs: sum(1 for c in cs if c["second_repair_changed"])),
    ("stuck", lambda cs: sum(1 for c in cs if c["stuck"])),
    ("stuck without a way-out line", lambda cs: sum(1 for c in cs if c["stuck_without_way_out"])),
    ("stuck not settled by their step", lambda cs: sum(1 for c in cs if "step" in c and not c["step"]["settled"])),
    ("lost after the step", lambda cs: sum(len(v) for c in cs if "step" in c for v in c["step"]["lost"].values())),
]


def print_totals(cases):
    """The totals table, one row per seed and one for all."""
    seeds = sorted({c["seed"] for c in cases})
    rows = [(str(seed), [c for c in cases if c["seed"] == seed]) for seed in seeds] + [("all", cases)]
    print("")
    print("| seed | " + " | ".join(name for name, _f in TOTALS) + " |")
    print("|---" * (len(TOTALS) + 1) + "|")
    for label, chosen in rows:
        print("| %s | %s |" % (label, " | ".join("{:,}".format(f(chosen)) for _n, f in TOTALS)))


if __name__ == "__main__":
    sys.exit(main())
