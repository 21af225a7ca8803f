"""The way-out lines of a report, and the step each one gives.

Wherever a repair keeps a state it cannot finish or mend, the report
holds one line, counted as unresolved, with the marker "Way out:" and one
or both of the two steps an administrator takes by hand:

  ... Way out: move aside "P1"[ and "P2"...] (this loses WHAT), or
  restore "P" from a backup, then repair again. ***

(either step may stand alone). The random-damage driver takes the move
aside when it is offered: each path named is moved out of the database
copy into a folder beside it. Otherwise it restores each path named from
the undamaged sample the copy was made from.
"""

import os
import re
import shutil

MARKER = "Way out:"

_QUOTED = r'"([^"]*)"'
# A list of quoted paths: "P1", "P2" and "P3".
_PATHS = r'"[^"]*"(?:(?:,| and) "[^"]*")*'
_MOVE = re.compile(r'move aside (' + _PATHS + r') \(this loses (.*?)\)(?=, or restore |, then repair again\.)')
_RESTORE = re.compile(r'restore (' + _PATHS + r') from a backup(?=, then repair again\.)')
_ENDING = ", then repair again."


class WayOut:
    """One way-out line: the paths to move aside and what that loses, and
    the paths to restore from a backup (either may be empty)."""

    def __init__(self, line, move, loses, restore):
        self.line = line
        self.move = move
        self.loses = loses
        self.restore = restore

    def __repr__(self):
        return "WayOut(move=%r, loses=%r, restore=%r)" % (self.move, self.loses, self.restore)


def _paths(text):
    return re.findall(_QUOTED, text)


def parse_line(line):
    """The WayOut of a report line: None when the line has no marker; a
    WayOut with neither step when the marker is there but what follows it
    is not in the format (the caller counts that apart)."""
    at = line.find(MARKER)
    if at < 0:
        return None
    rest = line[at + len(MARKER):].strip()
    move, loses, restore = [], "", []
    if _ENDING not in rest:
        return WayOut(line, [], "", [])
    found = _MOVE.match(rest)
    after = rest
    if found:
        move, loses = _paths(found.group(1)), found.group(2)
        after = rest[found.end():]
        if after.startswith(", or "):
            after = after[len(", or "):]
    restored = _RESTORE.match(after)
    if restored:
        restore = _paths(restored.group(1))
        after = after[restored.end():]
    if not (move or restore) or not after.startswith(_ENDING):
        return WayOut(line, [], "", [])
    return WayOut(line, move, loses, restore)


def way_outs(lines):
    """Every way-out line of a report, in order, each step once: a line
    that gives the step of an earlier one (a repair's and an analysis's
    wording of one kept state) adds nothing, as its step is taken then.
    The step of a line that names paths to move aside is that move (its
    restore is the other way out)."""
    found, seen = [], set()
    for line in lines:
        parsed = parse_line(line)
        if parsed is None:
            continue
        key = ("move",) + tuple(parsed.move) if parsed.move else \
            ("restore",) + tuple(parsed.restore) if parsed.restore else line
        if key not in seen:
            seen.add(key)
            found.append(parsed)
    return found


def relative_inside(path, folder):
    """path relative to folder when it names something strictly inside
    it, else None."""
    path = os.path.normpath(path)
    folder = os.path.normpath(folder)
    if not os.path.isabs(path) or path == folder:
        return None
    if os.path.commonpath([path, folder]) != folder:
        return None
    return os.path.relpath(path, folder)


def _exists(path):
    return os.path.lexists(path)


def take_step(way_out, folder, sample, aside):
    """Takes the step of one way-out line on the database copy in folder:
    moves the paths named into aside (the same relative paths), or,
    without a move aside, restores the paths named from the sample folder.
    Returns the problems met (an empty list when the step was taken)."""
    problems = []
    if way_out.move:
        for path in way_out.move:
            relative = relative_inside(path, folder)
            if relative is None:
                problems.append('names "%s", which is not inside the database' % path)
            elif not _exists(os.path.join(folder, relative)):
                problems.append('names "%s", which is not there' % path)
            else:
                target = os.path.join(aside, relative)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.move(os.path.join(folder, relative), target)
        return problems
    for path in way_out.restore:
        relative = relative_inside(path, folder)
        if relative is None:
            problems.append('names "%s", which is not inside the database' % path)
            continue
        source = os.path.join(sample, relative)
        if not _exists(source):
            problems.append('names "%s", which the undamaged sample does not hold' % path)
            continue
        target = os.path.join(folder, relative)
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        elif _exists(target):
            os.remove(target)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.isdir(source) and not os.path.islink(source):
            shutil.copytree(source, target, symlinks=True)
        else:
            shutil.copy2(source, target, follow_symlinks=False)
    return problems
