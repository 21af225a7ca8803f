// The share, branched-flag and duplicate-name checks of the mainline pass
// on small trees in memory: the lines they report, the counters they raise
// and what they change.
#include <gtest/gtest.h>

#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMAnalyzer.h"
#include "SCMVersionInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The engine's callback is a plain function pointer and cannot capture anything, so Collect and
// Check meet through this one static list. It outlives a run and therefore has to be emptied
// between runs.
std::vector<std::string>& Texts()
{
    static std::vector<std::string> texts;
    return texts;
}

// Keeps the report texts in the order they arrive. Calls with a null parameter or an empty text
// are passed over but still return true.
bool Collect(const CSCMAnalyzerCallbackParameter* parameter)
{
    if (parameter != nullptr && !parameter->m_strReportText.IsEmpty())
        Texts().push_back(parameter->m_strReportText.GetSafeStringPtr());
    return true;
}

// A branch root "Main" with the repository "src"; files are appended to
// src in the order given, so the checks meet them last first.
struct Tree
{
    CRepositoryObj root;
    // Handed to root in the constructor. Tree keeps the pointer to reach the files and does not
    // delete it itself.
    CRepositoryObj* src = new CRepositoryObj;

    explicit Tree(bool caseSensitive = false)
    {
        root.m_name = "Main";
        root.m_archiveBaseName = "aaaaaaaa";
        src->m_name = "src";
        src->m_archiveBaseName = "aaaaaaab";
        root.AddSubRepositoryObj(src, false);
        for (CRepositoryObj* repo : {&root, src}) {
            if (caseSensitive)
                repo->m_nFlags |= CRepositoryObj::kCaseSensitive;
            // The file list has a case setting of its own beside the repository flag. Both are set
            // alike, and before any file is added, so that they cannot disagree during a check.
            repo->m_files.m_bCaseSensitive = caseSensitive ? 1 : 0;
        }
    }

    // A file of src with versions 1..internals.size(); an empty internal
    // version is a record without a revision of its own.
    CRepositoryFile& Add(const std::string& name, uint32_t flags, std::vector<std::string> shared = {},
                         std::vector<const char*> internals = {"1.1"})
    {
        auto* file = new CRepositoryFile;
        // Built from pointer and length so that a zero byte inside the name survives. The row with
        // "x.c\0junk" needs all 8 bytes stored; a zero-terminated copy would end after 3.
        file->m_name = CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
        file->m_nFlags = flags;
        // Makes the tip match the number of version records: two internals give "2", none gives
        // "0". Rows that need a wrong tip overwrite it after Add returns.
        file->m_currentVersion += static_cast<unsigned int>(internals.size());
        // Version numbers start at 1 while the vector starts at 0, so internals[0] belongs to
        // version 1.
        for (size_t v = 0; v < internals.size(); ++v)
            file->m_versions.AddNonInheritedSimpleVersionInfo(CKRString() += static_cast<unsigned int>(v + 1),
                                                              CKRString(internals[v]), 0, CVKDateTime(), 1);
        for (const std::string& path : shared)
            file->AddToSharedFileList(CKRString(path.c_str()));
        src->AddRepositoryFile(file, true);
        // The file is already in src's list here. Callers go on changing it through this
        // reference, for example to set a wrong tip or extended info.
        return *file;
    }

    // Compares with case, which the duplicate-name test depends on to tell "a.c", "A.c" and "a.C"
    // apart. It walks the whole list, counted from 1, and so does not depend on the sort order. A
    // file that a check removed gives nullptr.
    CRepositoryFile* Find(const char* name) const
    {
        for (unsigned int i = 1; i <= src->m_files.GetCount(); ++i)
            if (src->m_files.FetchRepositoryFileAt(i)->m_name.Compare(CKRString(name), false) == 0)
                return src->m_files.FetchRepositoryFileAt(i);
        return nullptr;
    }
};

// A file without a shared list gives an empty vector, the same as one whose list is empty.
std::vector<std::string> SharedPaths(const CRepositoryFile& file)
{
    std::vector<std::string> paths;
    if (const CKRStringList* list = file.GetSharedFileList())
        for (unsigned int i = 1; i <= list->GetCount(); ++i)
            paths.push_back(list->GetStringAt(i)->GetSafeStringPtr());
    return paths;
}

// Holds copies, since the engine is gone when Check returns and the next run empties Texts.
struct CheckRun
{
    std::vector<std::string> texts;
    int32_t sharedFileProblems;
    int32_t warnings;
};

// Runs check on the tree's root with an engine in the given mode.
CheckRun Check(Tree& tree, bool repair, const std::function<int(CSCMAnalyzer&, CRepositoryObj&)>& check)
{
    // A new engine for each run, so that no counter carries over from the row before.
    CSCMAnalyzer engine;
    engine.m_bRepair = repair;
    engine.m_pfnCallback = Collect;
    // Must come before the check, or the texts of the previous run would stand in front of this
    // one's.
    Texts().clear();
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(check(engine, tree.root), 0);
    CheckRun run{Texts(), engine.m_nSharedFileProblems, engine.m_nWarnings};
    engine.m_pfnCallback = nullptr;
    return run;
}

// Gives the member call the shape that Check takes, with the tree's root for both arguments.
int Shares(CSCMAnalyzer& engine, CRepositoryObj& root)
{
    return engine.FixSharedFileProblems(root, root);
}

constexpr uint32_t kShare = CRepositoryFile::kShare;
constexpr uint32_t kBase = CRepositoryFile::kShareBase;

// One row of the share table. Each expected text also stands for one count in
// m_nSharedFileProblems, so a finding that is reported without being counted cannot be a row here.
struct ShareCase
{
    const char* name;
    // Changes the wording from "will be fixed" to "fixed", but does not decide whether the tree in
    // memory changes: rows with false also expect corrected flags, relinked paths and removed
    // files.
    bool repair;
    std::function<void(Tree&)> build;
    std::vector<std::string> texts;               // in order
    std::function<void(const Tree&)> check;       // what the tree holds afterwards
};

}  // namespace

TEST(SharedFileRepair, CasesOfOneTable)
{
    // Files are met last first, so the order of the Add calls decides the order of the expected
    // texts. Reordering them in a row can change its texts as well as their sequence.
    const ShareCase cases[] = {
        {"a file flagged base and share with versions keeps the base flag", false,
         [](Tree& t) {
             t.Add("b.c", kShare, {"Main/src/a.c"});
             t.Add("a.c", kBase | kShare, {"Main/src/b.c"});
         },
         {"Main/src/a.c: Share base file with conflicting share flag will be fixed."},
         [](const Tree& t) { EXPECT_EQ(t.Find("a.c")->m_nFlags, kBase); }},
        {"a file flagged base and share without versions keeps the share flag", false,
         [](Tree& t) {
             t.Add("a.c", kBase | kShare, {"Main/src/b.c"}, {});
             // Added last and so met first. The text about a.c's details therefore comes before
             // the one about a.c's own conflicting flags.
             t.Add("b.c", kBase, {"Main/src/a.c"}, {});
         },
         {"Main/src/a.c - Share with inconsistent details will be updated.",
          "Main/src/a.c: Share with conflicting base file flag will be fixed."},
         [](const Tree& t) { EXPECT_EQ(t.Find("a.c")->m_nFlags, kShare); }},
        {"dead paths leave a base once; a base left without any loses its flag", false,
         [](Tree& t) {
             t.Add("c.c", kBase, {"Main/src/nope.c"});
             t.Add("b.c", kShare, {"Main/src/a.c"});
             // Two of the three paths lead nowhere, yet one text is expected for the file, not one
             // per path. The path to b.c is kept, and with it the base flag.
             t.Add("a.c", kBase, {"Main/src/gone.c", "Main/src/b.c", "Main/src/other.c"});
         },
         {"Main/src/a.c: Shared base file with bad links will be fixed.",
          "Main/src/c.c: Shared base file with bad links will be fixed."},
         [](const Tree& t) {
             EXPECT_EQ(SharedPaths(*t.Find("a.c")), std::vector<std::string>{"Main/src/b.c"});
             EXPECT_EQ(t.Find("a.c")->m_nFlags, kBase);
             // nope.c was its only path. With no share left it becomes an ordinary file, flags 0.
             EXPECT_EQ(t.Find("c.c")->m_nFlags, 0u);
         }},
        {"a base without links", false, [](Tree& t) { t.Add("a.c", kBase); },
         {"Main/src/a.c: Shared base file with no links will be fixed."},
         [](const Tree& t) { EXPECT_EQ(t.Find("a.c")->m_nFlags, 0u); }},
        {"a share of a share is relinked to the end of the chain", false,
         [](Tree& t) {
             t.Add("a.c", kBase, {"Main/src/b.c"});
             t.Add("b.c", kShare, {"Main/src/a.c"});
             // c.c points to b.c, which is itself a share of a.c. The first text moves c.c's path
             // on to a.c; a.c does not list c.c yet, so a second text follows for adding it there.
             t.Add("c.c", kShare, {"Main/src/b.c"});
         },
         {"Main/src/c.c : Share based on share will be relinked to new base.",
          "Main/src/c.c: Share with missing link on base will be fixed."},
         [](const Tree& t) {
             EXPECT_EQ(SharedPaths(*t.Find("c.c")), std::vector<std::string>{"Main/src/a.c"});
             // The extra parentheses are needed because the macro would otherwise split its
             // arguments at the comma inside the braces.
             EXPECT_EQ(SharedPaths(*t.Find("a.c")), (std::vector<std::string>{"Main/src/b.c", "Main/src/c.c"}));
         }},
        {"a share whose chain of bases loops is removed, never followed round", false,
         [](Tree& t) {
             t.Add("b.c", kShare, {"Main/src/c.c"});
             t.Add("c.c", kShare, {"Main/src/b.c"});
             // a.c leads into the loop b.c -> c.c -> b.c. It is met first and gets two texts, one
             // for the relink and one for its removal. c.c goes next as having an invalid base,
             // and b.c then finds c.c already gone, so its base is called missing. That makes four
             // texts and four counts for three files.
             t.Add("a.c", kShare, {"Main/src/b.c"});
         },
         {"Main/src/a.c : Share based on share will be relinked to new base.",
          "Main/src/a.c : Share with invalid base will be removed.",
          "Main/src/c.c : Share with invalid base will be removed.",
          "Main/src/b.c: Share with missing base will be removed."},
         [](const Tree& t) { EXPECT_EQ(t.src->m_files.GetCount(), 0u); }},
        {"shares without a base or with a missing one are removed", false,
         [](Tree& t) {
             t.Add("a.c", kShare);
             // Has a path, but to a file that does not exist, while a.c has no path at all. The
             // two states have different texts, and with no base listing either share both end in
             // removal.
             t.Add("b.c", kShare, {"Main/src/none.c"});
         },
         {"Main/src/b.c: Share with missing base will be removed.", "Main/src/a.c: Share without base will be removed."},
         [](const Tree& t) { EXPECT_EQ(t.src->m_files.GetCount(), 0u); }},
        // The path a share keeps to its base was damaged (or lost): the base
        // that lists the share shows where it belongs.
        {"shares whose path to their base leads nowhere are relinked to the base that lists them", false,
         [](Tree& t) {
             // This list is what saves the two shares. Without it they would be in the same state
             // as those of the row before and would be removed.
             t.Add("a.c", kBase, {"Main/src/b.c", "Main/src/c.c"});
             t.Add("b.c", kShare, {"Main/src/a_.c"});
             t.Add("c.c", kShare);
         },
         {"Main/src/c.c: Share without base will be relinked to the base that lists it.",
          "Main/src/b.c: Share with missing base will be relinked to the base that lists it."},
         [](const Tree& t) {
             // Find gives nullptr if the share was removed, and the lines below dereference it.
             // The assertion leaves only this lambda, so the remaining rows still run.
             ASSERT_NE(t.Find("b.c"), nullptr);
             ASSERT_NE(t.Find("c.c"), nullptr);
             EXPECT_EQ(SharedPaths(*t.Find("b.c")), std::vector<std::string>{"Main/src/a.c"});
             EXPECT_EQ(SharedPaths(*t.Find("c.c")), std::vector<std::string>{"Main/src/a.c"});
             EXPECT_EQ(SharedPaths(*t.Find("a.c")), (std::vector<std::string>{"Main/src/b.c", "Main/src/c.c"}));
         }},
        // The shares copy the base's tip once it is corrected.
        {"a base's tip version is corrected before its shares copy it", false,
         [](Tree& t) {
             // Two versions with the tip forced to "3", so the right tip is "2". b.c starts with a
             // tip of "1" and has to end at "2"; if the copy came before the correction it would
             // end at "3".
             t.Add("a.c", kBase, {"Main/src/b.c"}, {"1.1", "1.2"}).m_currentVersion = "3";
             t.Add("b.c", kShare, {"Main/src/a.c"});
         },
         {"a.c: File with incorrect tip version of 3 which should be 2 will be fixed.",
          "Main/src/b.c - Share with inconsistent details will be updated."},
         [](const Tree& t) { EXPECT_STREQ(t.Find("b.c")->m_currentVersion.GetSafeStringPtr(), "2"); }},
        {"a base without the base flag gets it and the share", true,
         [](Tree& t) {
             t.Add("a.c", 0);
             // b.c names a.c as its base, but a.c has neither the base flag nor a list. One text
             // covers both changes to a.c.
             t.Add("b.c", kShare, {"Main/src/a.c"});
         },
         {"Main/src/b.c: Share with broken link on base fixed."},
         [](const Tree& t) {
             EXPECT_EQ(t.Find("a.c")->m_nFlags, kBase);
             EXPECT_EQ(SharedPaths(*t.Find("a.c")), std::vector<std::string>{"Main/src/b.c"});
         }},
        {"a share missing from its base's list takes the base's details", false,
         [](Tree& t) {
             CRepositoryFile& base = t.Add("a.c", kBase, {"Main/src/b.c"});
             base.SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString("orig.c"), CVKDateTime()));
             t.Add("b.c", kShare, {"Main/src/a.c"});
             // c.c is missing from the list of a.c, while b.c is in it. b.c gets a text of its own
             // for its details; for c.c the text about the missing link has to cover the copied
             // details too, which the check reads from its archive name.
             t.Add("c.c", kShare, {"Main/src/a.c"});
         },
         {"Main/src/c.c: Share with missing link on base will be fixed.",
          "Main/src/b.c - Share with inconsistent details will be updated."},
         [](const Tree& t) {
             ASSERT_NE(t.Find("c.c")->GetExtendedInfo(), nullptr);
             EXPECT_STREQ(t.Find("c.c")->GetExtendedInfo()->m_archiveName.GetSafeStringPtr(), "orig.c");
         }},
        {"a name stored with bytes after a zero byte is cut there", false,
         [](Tree& t) { t.Add(std::string("x.c\0junk", 8), 0).m_bMarkedForDeletion = 1; },
         {"Main/src/x.c: Share or broken share with filename length inconsistency will be fixed to recover wasted "
          "space."},
         [](const Tree& t) { EXPECT_EQ(t.src->m_files.FetchRepositoryFileAt(1)->m_name.GetLength(), 3u); }},
        {"a tip version past the last revision", true,
         [](Tree& t) { t.Add("t.c", 0, {}, {"1.1", "1.2", "", ""}).m_currentVersion = "3"; },
         {"t.c: File with incorrect tip version of 3 which should be 2 was fixed."},
         [](const Tree& t) { EXPECT_STREQ(t.Find("t.c")->m_currentVersion.GetSafeStringPtr(), "2"); }},
    };
    for (const ShareCase& c : cases) {
        // All rows run inside one test, so this is what tells in a failure message which row it
        // belongs to.
        SCOPED_TRACE(c.name);
        // The checks change the tree, so each row builds its own.
        Tree tree;
        c.build(tree);
        const CheckRun run = Check(tree, c.repair, Shares);
        EXPECT_EQ(run.texts, c.texts);
        // Counts findings, not files: the row with the looping chain has three files and must
        // reach 4.
        EXPECT_EQ(run.sharedFileProblems, static_cast<int32_t>(c.texts.size()));
        c.check(tree);
    }
}

TEST(SharedFileRepair, ABlankFirstRevisionIsReportedOnly)
{
    Tree tree;
    // One version record whose internal revision is empty. As it is the first, there is no earlier
    // revision that the tip could fall back to.
    tree.Add("f.c", 0, {}, {""});
    const CheckRun run = Check(tree, true, Shares);
    EXPECT_EQ(run.texts, std::vector<std::string>{"f.c: File with blank initial inherited internal revision. You "
                                                  "should \"Remove (Permanently)\" in this branch, and rebase the "
                                                  "repo."});
    // Reported but not counted, even in repair mode. The table above expects as many counts as
    // texts, which is why this case has a test of its own.
    EXPECT_EQ(run.sharedFileProblems, 0);
}

TEST(BranchedFlagRepair, FilesWithoutARevisionOfTheirOwnAreCountedAndClearedOnRepair)
{
    for (bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        Tree tree;
        // Both versions have internal revisions, so this file differs from ok.c only in what the
        // loop below marks as inherited.
        CRepositoryFile& inherited = tree.Add("i.c", CRepositoryFile::kBranched, {}, {"1.1", "1.2"});
        // Both versions must be marked. One left unmarked would count as a revision of the file's
        // own, and its branched flag would be right.
        for (unsigned int v = 1; v <= 2; ++v)
            inherited.m_versions.FetchSCMVersionInfoAt(v)->m_nFlags |= CSCMVersionInfo::kInherited;
        tree.Add("e.c", CRepositoryFile::kBranched, {}, {""});
        // No version records at all, as opposed to e.c, which has one record with an empty
        // revision.
        tree.Add("n.c", CRepositoryFile::kBranched, {}, {});
        // Its revision 1.1 is not inherited, so the flag is justified and must survive a repair.
        tree.Add("ok.c", CRepositoryFile::kBranched);
        // Without versions like n.c, but a share: it is neither counted nor changed.
        tree.Add("s.c", CRepositoryFile::kBranched | kShare, {}, {});
        // Set up directly rather than through Check, because CheckRun does not carry
        // m_nBadBranchedFlagFiles.
        CSCMAnalyzer engine;
        engine.m_bRepair = repair;
        EXPECT_EQ(engine.FixBadBranchedFlagProblems(tree.root, tree.root), 0);
        // i.c, e.c and n.c, in both modes.
        EXPECT_EQ(engine.m_nBadBranchedFlagFiles, 3);
        // Here only a repair changes the flags; an analyze run counts the files and leaves them as
        // they are. The share check differs in this, as it also corrects the tree in memory when
        // analyzing.
        const uint32_t expected = repair ? 0 : CRepositoryFile::kBranched;
        for (const char* name : {"i.c", "e.c", "n.c"})
            EXPECT_EQ(tree.Find(name)->m_nFlags, expected) << name;
        EXPECT_EQ(tree.Find("ok.c")->m_nFlags, CRepositoryFile::kBranched);
        EXPECT_EQ(tree.Find("s.c")->m_nFlags, CRepositoryFile::kBranched | kShare);
    }
}

TEST(DuplicateNameRepair, RenamedFilesGetAFreeNameAndSharedArchiveNamesAreWarnedOnce)
{
    struct DuplicateCase
    {
        const char* name;
        bool caseSensitive;
        bool repair;
        std::vector<std::string> texts;
        const char* renamedTo;  // the renamed file's name afterwards
    };
    // The tree is the same in all rows. Ignoring case, "a.c" and "A.c" clash; with case they are
    // two names, so the last row expects no text and no rename even though repair is on.
    const DuplicateCase cases[] = {
        {"analyze", false, false, {"   File with duplicate name will be fixed.  [Main/src/A.c]"}, "A.c"},
        {"repair past a taken name", false, true,
         {"   File with duplicate name fixed.  [Main/src/A.c] -> [A.c~~~]"}, "A.c~~~"},
        {"case-sensitive names differ", true, true, {}, "A.c"},
    };
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree(c.caseSensitive);
        tree.Add("a.c", 0);
        // Occupies a name the rename would otherwise use, so the repaired file has to end one
        // tilde further, at "A.c~~~".
        tree.Add("A.c~~", 0);
        // Of the clashing pair, this is the one with extended info, which holds an earlier name.
        // It is the one renamed, and "a.c" keeps its name.
        tree.Add("A.c", 0).SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString("old.c"), CVKDateTime()));
        CRepositoryFile& share = tree.Add("a.C", kShare, {"Main/src/x.c"});  // a share is never renamed
        // The share has extended info as well, so it is the share flag alone that spares it from
        // the rename.
        share.SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString("older.c"), CVKDateTime()));
        const CheckRun run = Check(tree, c.repair, [](CSCMAnalyzer& e, CRepositoryObj& root) {
            return e.FixDuplicateRenamedFileProblems(root, root);
        });
        EXPECT_EQ(run.texts, c.texts);
        EXPECT_NE(tree.Find(c.renamedTo), nullptr);
        EXPECT_NE(tree.Find("a.C"), nullptr);
        // The list is sorted again, as its names compare.
        const CRepositoryFileList& files = tree.src->m_files;
        // Starts at 2 because the list counts from 1 and each file is compared with the one before
        // it. Equal neighbours are allowed: "a.c" and the share "a.C" still compare equal when
        // case is ignored. After a rename to "A.c~~~" the order only holds if the list was sorted
        // again.
        for (unsigned int i = 2; i <= files.GetCount(); ++i)
            EXPECT_LE(files.FetchRepositoryFileAt(i - 1)->m_name.Compare(files.FetchRepositoryFileAt(i)->m_name,
                                                                         !c.caseSensitive),
                      0);
    }

    Tree tree;
    tree.Add("p.c", 0).SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString("same.c"), CVKDateTime()));
    tree.Add("q.c", 0).SetExtendedInfo(new CRepositoryFileExtendedInfo(CKRString("same.c"), CVKDateTime()));
    // Has no extended info, so its own name counts as its archive name and clashes with the one
    // that p.c and q.c refer to.
    tree.Add("same.c", 0);
    const CheckRun run = Check(tree, true, [](CSCMAnalyzer& e, CRepositoryObj& root) {
        return e.FixDuplicateRenamedFileProblems(root, root);
    });
    const char* head = "   ** WARNING: Files referencing same internal archive object will need further attention.\n   [";
    const char* tail = "]\n   ** One of the files needs to be permanently destroyed to avoid rebase and promote problems **";
    // Three files on one archive name give two warnings, not three. They are met last first: q.c
    // is paired with same.c, then p.c with q.c, the file met just before it. p.c and same.c are
    // never named together.
    EXPECT_EQ(run.texts, (std::vector<std::string>{std::string(head) + "Main/src/q.c]\n   [Main/src/same.c" + tail,
                                                   std::string(head) + "Main/src/p.c]\n   [Main/src/q.c" + tail}));
    // One warning for each text, even though this is a repair run: the files are only reported.
    EXPECT_EQ(run.warnings, 2);
}
