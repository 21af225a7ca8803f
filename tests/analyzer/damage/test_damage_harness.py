"""Tests of the random-damage harness's own parts: the way-out lines and
their steps, the journals in older layouts, and the comparison of
listings."""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import damage_run  # noqa: E402
import listing  # noqa: E402
import old_layouts  # noqa: E402
import regions  # noqa: E402
import way_out  # noqa: E402


class WayOutLines(unittest.TestCase):
    def test_lines_in_the_format(self):
        cases = [
            ('  *** Problem: a write ... its staged copy "/d/aaaaaaab/~pending/x" does not hold the length that was '
             'staged; nothing of it is changed. Way out: move aside "/d/~pending" and "/d/aaaaaaab/~pending" (this '
             'loses the cut write: 3 files of 1 repository), or restore "/d/aaaaaaab/aaaaaaab.rpo" from a backup, '
             'then repair again. ***',
             ["/d/~pending", "/d/aaaaaaab/~pending"], "the cut write: 3 files of 1 repository",
             ["/d/aaaaaaab/aaaaaaab.rpo"]),
            ('*** Problem: x. Way out: move aside "/d/Main_merge.jnl" (this loses the merge), then repair again. ***',
             ["/d/Main_merge.jnl"], "the merge", []),
            ('*** Problem: x. Way out: restore "/d/a b/c.rpo" from a backup, then repair again. ***',
             [], "", ["/d/a b/c.rpo"]),
            ('Way out: move aside "/d/1", "/d/2" and "/d/3" (this loses what (all of it) held), then repair again.',
             ["/d/1", "/d/2", "/d/3"], "what (all of it) held", []),
            ('Way out: restore "/d/1" and "/d/2" from a backup, then repair again.', [], "", ["/d/1", "/d/2"]),
        ]
        for line, move, loses, restore in cases:
            with self.subTest(line=line):
                found = way_out.parse_line(line)
                self.assertEqual((found.move, found.loses, found.restore), (move, loses, restore))

    def test_lines_without_the_marker_or_out_of_the_format(self):
        self.assertIsNone(way_out.parse_line("*** Problem: Repair again once it can be finished. ***"))
        for line in ('Way out: delete everything, then repair again.',
                     'Way out: move aside "/d/x" (this loses x)',
                     'Way out: move aside /d/x (this loses x), then repair again.',
                     'Way out: restore "/d/x" from a backup.'):
            with self.subTest(line=line):
                found = way_out.parse_line(line)
                self.assertEqual((found.move, found.restore), ([], []))

    def test_each_step_once_in_report_order(self):
        a = 'Way out: restore "/d/a" from a backup, then repair again.'
        b = 'Way out: restore "/d/b" from a backup, then repair again.'
        self.assertEqual([o.restore for o in way_out.way_outs(["x", b, a, b])], [["/d/b"], ["/d/a"]])
        # A repair's and an analysis's wording of one kept state give one
        # step: taken twice, the second would find its paths gone.
        repaired = ('*** Problem: the merge could not be finished. Way out: move aside "/d/j" (this loses the rest '
                    'of the cut merge), or restore "/d/x" from a backup, then repair again. ***')
        analysed = ('*** Problem: the merge cannot be finished. Way out: move aside "/d/j" (this loses the rest '
                    'of the cut merge), or restore "/d/x" from a backup, then repair again. ***')
        # The step of a line with a move aside is the move, whatever it
        # names to restore instead.
        other = analysed.replace('"/d/x"', '"/d/y"')
        moved_only = 'Way out: move aside "/d/j" (this loses the rest of the cut merge), then repair again.'
        elsewhere = moved_only.replace('"/d/j"', '"/d/k"')
        self.assertEqual([(o.move, o.restore) for o in way_out.way_outs([repaired, analysed, other, moved_only,
                                                                          elsewhere])],
                         [(["/d/j"], ["/d/x"]), (["/d/k"], [])])


class WayOutSteps(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.db = os.path.join(self.top, "db")
        self.sample = os.path.join(self.top, "sample")
        self.aside = os.path.join(self.top, "aside")
        for folder in (self.db, self.sample):
            os.makedirs(os.path.join(folder, "a", "~pending"))
            with open(os.path.join(folder, "a", "a.rpo"), "w") as f:
                f.write("good" if folder == self.sample else "damaged")
            with open(os.path.join(folder, "a", "~pending", "a.rpo"), "w") as f:
                f.write("staged")

    def tearDown(self):
        shutil.rmtree(self.top)

    def read(self, *parts):
        with open(os.path.join(*parts)) as f:
            return f.read()

    def test_a_move_aside_takes_the_paths_out_of_the_database(self):
        out = way_out.parse_line('Way out: move aside "%s/a/~pending" (this loses it), or restore "%s/a/a.rpo" '
                                 'from a backup, then repair again.' % (self.db, self.db))
        self.assertEqual(way_out.take_step(out, self.db, self.sample, self.aside), [])
        self.assertFalse(os.path.exists(os.path.join(self.db, "a", "~pending")))
        self.assertEqual(self.read(self.aside, "a", "~pending", "a.rpo"), "staged")
        self.assertEqual(self.read(self.db, "a", "a.rpo"), "damaged")  # the move aside is taken, not the restore

    def test_a_restore_takes_the_sample_s_file(self):
        out = way_out.parse_line('Way out: restore "%s//a/./a.rpo" from a backup, then repair again.' % self.db)
        self.assertEqual(way_out.take_step(out, self.db, self.sample, self.aside), [])
        self.assertEqual(self.read(self.db, "a", "a.rpo"), "good")

    def test_paths_outside_the_database_or_not_there_are_never_touched(self):
        outside = os.path.join(self.top, "outside")
        with open(outside, "w") as f:
            f.write("keep")
        for line in ('Way out: move aside "%s" (this loses it), then repair again.' % outside,
                     'Way out: move aside "%s/../outside" (this loses it), then repair again.' % self.db,
                     'Way out: move aside "%s" (this loses it), then repair again.' % self.db,
                     'Way out: move aside "a/a.rpo" (this loses it), then repair again.',
                     'Way out: move aside "%s/a/gone" (this loses it), then repair again.' % self.db,
                     'Way out: restore "%s/a/gone" from a backup, then repair again.' % self.db):
            with self.subTest(line=line):
                problems = way_out.take_step(way_out.parse_line(line), self.db, self.sample, self.aside)
                self.assertEqual(len(problems), 1)
        self.assertEqual(self.read(outside), "keep")
        self.assertEqual(self.read(self.db, "a", "a.rpo"), "damaged")


def _text(value):
    return struct.pack("<I", len(value)) + value


def _with_sum(body):
    return body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)


class OldLayouts(unittest.TestCase):
    NEW = _with_sum(b"QSCMJNL2" + _text(b"s1") + struct.pack("<I", 2) + _text(b"a.c") + _text(b"a.c.info") +
                    struct.pack("<I", 1) + _text(b"~pending/a.c") + struct.pack("<II", 10, 0xABCDEF01))

    def test_a_commit_journal_loses_its_sums(self):
        expected = _with_sum(b"QSCMJNL1" + _text(b"s1") + struct.pack("<I", 2) + _text(b"a.c") + _text(b"a.c.info"))
        session, names, _copies = old_layouts.read_session_journal(self.NEW)
        self.assertEqual(old_layouts.old_session_journal(session, names), expected)

    def test_a_merge_journal_becomes_version_1(self):
        details = b"\x00" * 11 + b"details"
        self.assertEqual(old_layouts.merge_journal_version_1(_with_sum(b"\x02j" + details)), b"\x01j" + details)

    def test_a_journal_that_does_not_read_whole_is_refused(self):
        for data in (self.NEW[:-1], self.NEW[:12] + b"x" + self.NEW[13:], b"QSCMJNL1" + self.NEW[8:]):
            with self.subTest(data=data):
                with self.assertRaises(old_layouts.LayoutError):
                    old_layouts.read_session_journal(data)
        with self.assertRaises(old_layouts.LayoutError):
            old_layouts.merge_journal_version_1(_with_sum(b"\x01j" + b"x" * 8))

    def test_every_journal_of_a_folder_is_rewritten(self):
        top = tempfile.mkdtemp()
        try:
            for path, data in (("~pending/session~journal", self.NEW), ("a/data/~pending/session~journal", self.NEW),
                               ("Main_merge.jnl", _with_sum(b"\x02jxy")), ("a/session~journal", b"other")):
                os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
                with open(os.path.join(top, path), "wb") as f:
                    f.write(data)
            done = old_layouts.write_old_layouts(top)
            self.assertEqual([os.path.relpath(p, top) for p in done],
                             ["Main_merge.jnl", "a/data/~pending/session~journal", "~pending/session~journal"])
            with open(os.path.join(top, "a", "session~journal"), "rb") as f:
                self.assertEqual(f.read(), b"other")
        finally:
            shutil.rmtree(top)


# A stand-in for qscmdamagecheck over a folder of two text files: "list"
# (one record a line) and "blocker", a kept state the report gives a way
# out of. While the blocker stands, every run names it; a repair without
# it drops the record "victim" from the list (a loss the step causes).
FAKE_CHECK = r"""#!/usr/bin/python3
import os, sys
folder = sys.argv[2]
blocker = os.path.join(folder, "blocker")
def records(name):
    path = os.path.join(folder, name)
    return open(path).read().split() if os.path.exists(path) else []
if sys.argv[1] == "catalog":
    print("M\t")
    for name in ("list", "blocker"):
        for record in records(name):
            print("C\tlist\t%s\t%s" % (record, record))
    sys.exit(0)
if os.path.exists(blocker):
    print("  *** Problem: a kept state. Way out: move aside \"%s\" (this loses the kept state), then repair "
          "again. ***" % blocker)
    print("@@ result -1 recommend 1 failed 0")
    sys.exit(0)
if sys.argv[3] == "repair":
    kept = [r for r in records("list") if r != "victim"]
    with open(os.path.join(folder, "list"), "w") as f:
        f.write("\n".join(kept))
print("@@ result 0 recommend 0 failed 0")
"""


class StuckCopies(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.check = os.path.join(self.top, "check")
        with open(self.check, "w") as f:
            f.write(FAKE_CHECK)
        os.chmod(self.check, 0o755)
        self.sample = os.path.join(self.top, "sample")
        os.makedirs(self.sample)
        with open(os.path.join(self.sample, "list"), "w") as f:
            f.write("keep\nvictim\n")
        with open(os.path.join(self.sample, "blocker"), "w") as f:
            f.write("held\n")
        self.damage = regions.damage
        regions.damage = lambda rng, folder: ([], {})

    def tearDown(self):
        regions.damage = self.damage
        shutil.rmtree(self.top)

    def test_a_stuck_copy_is_led_out_by_its_step_and_what_the_step_loses_beyond_the_line_is_counted(self):
        args = argparse.Namespace(check_program=self.check, work=self.top, faults=0, keep=None)
        reference = damage_run.reference_of(self.check, self.top, "fake", self.sample, "")
        case = damage_run.run_copy(args, {"fake": (self.sample, "")}, {"fake": reference}, 1, 0)
        self.assertTrue(case["stuck"])
        self.assertFalse(case["stuck_without_way_out"])
        self.assertEqual(case["step"]["taken"], ['move aside "blocker" (this loses the kept state)'])
        self.assertTrue(case["step"]["settled"])
        self.assertEqual(case["step"]["problems"], [])
        # "held" went with the blocker, as its line says; "victim" is lost.
        self.assertEqual(case["step"]["lost"]["records"], ["list victim (#1)"])
        self.assertEqual(case["lost"]["records"], [])
        self.assertFalse(case["recommend_after_one"])


class Listings(unittest.TestCase):
    SAMPLE = "\n".join([
        "C\tMain_lbls.rpo\taaaa\tlabel 1",
        "C\tMain_lbls.rpo\tbbbb\tlabel 2",
        "H\tx/x_event.rpo\tf.c\tcccc\t2:1",
        "H\tx/x_event.rpo\tf.c\tcccc\t2:1",
        "M\t",
        "R\t0\tMain\tx\tx/x.rpo\t0",
        "R\t0\tMain/gone\ty\ty/y.rpo\t32",
        "F\t0\tMain\tf.c\t0\tx\tf.c\t1:1.0:0,2:1.1:0\t-",
        "V\tx\tf.c\t1.0\t0\t11",
        "V\tx\tf.c\t1.1\t-9413\t0",
    ])

    def test_what_some_file_holds_counts_until_no_file_holds_it(self):
        before = listing.parse(self.SAMPLE + "\nK\tMain_lbls.rp~\tMain_lbls.rpo\nC\tMain_lbls.rpo\tdddd\tlabel 3\n"
                               "K\tx/x.rp~\tx/x.rpo\nF\t0\t\tg.c\t0\tx\tg.c\t1:1.0:0\t-\nK\t-")
        genuine = listing.live_items(listing.parse(self.SAMPLE + "\nC\tMain_lbls.rpo\tdddd\tlabel 3\n"
                                                   "F\t0\tMain\tg.c\t0\tx\tg.c\t1:1.0:0\t-"))
        owners = listing.object_file_owners(before)
        after = listing.parse(self.SAMPLE.replace("C\tMain_lbls.rpo\tbbbb\tlabel 2\n", "")
                              .replace("H\tx/x_event.rpo\tf.c\tcccc\t2:1\n", "", 1))
        lost = damage_run.lost_items(listing.held_items(before, owners), listing.held_items(after, owners), genuine)
        lost = {kind: sorted(found) for kind, found in lost.items()}
        self.assertEqual(lost["records"], [("Main_lbls.rpo", "bbbb", 1), ("Main_lbls.rpo", "dddd", 1)])
        self.assertEqual(lost["events"], [("x/x_event.rpo", "f.c", "cccc", 2)])
        self.assertEqual(lost["references"], [("", "0", "Main", "g.c", "1.0")])
        self.assertEqual(lost["names"], [("file", "", "0", "Main", "g.c")])
        self.assertEqual(lost["revisions"], [])

    def test_a_revision_the_damage_made_unreadable_before_the_runs_is_no_loss_of_theirs(self):
        before = listing.parse(self.SAMPLE)
        both = {"x/data/f.c", "x/data/f.c.info"}
        self.assertEqual(list(before["revisions"]), [("", "x", "f.c", "1.0"), ("", "x", "f.c", "1.1")])
        self.assertTrue(damage_run.damage_made_unreadable(("", "x", "f.c", "1.1"), before, both))
        # A run that changed either file may have lost it; one that read
        # before was not made unreadable by the damage.
        for unchanged in ({"x/data/f.c"}, {"x/data/f.c.info"}):
            self.assertFalse(damage_run.damage_made_unreadable(("", "x", "f.c", "1.1"), before, unchanged))
        self.assertFalse(damage_run.damage_made_unreadable(("", "x", "f.c", "1.0"), before, both))

    def test_a_repository_whose_object_file_was_not_read_is_no_name_it_holds(self):
        names = listing.live_items(listing.parse(self.SAMPLE))["names"]
        self.assertIn(("repository", "", "0", "Main"), names)
        self.assertNotIn(("repository", "", "0", "Main/gone"), names)


if __name__ == "__main__":
    unittest.main()
