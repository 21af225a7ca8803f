// The cross-check of branch files against the archive (option c): one table
// of findings with their lines and counters, in analyze and repair, and
// the two runs over a version repair cannot resolve.
#include "ArchiveFixtures.h"

#include "KRFileFaults.h"
#include "SCMArchiveObj.h"
#include "SCMBranch.h"

#include <functional>
#include <string>

using namespace analyzer_test;

namespace {

// The archive's file info of name: internal versions, sizes, check-in and
// modified dates, CRCs.
struct ArchiveInfo
{
    CKRStringList versions, sizes, checkins, modifieds, crcs, repos;
    enumSCMFileType type = eSCMFileTypeText;
    std::string Text(const CKRStringList& list, unsigned int i) const { return list.GetStringAt(i)->GetSafeStringPtr(); }
};

void ReadInfo(ArchiveDirFixture& f, const std::string& name, ArchiveInfo& info)
{
    EXPECT_EQ(f.manager->getAvailableVersionsWithFileInfo(S("/aaaaaaab/data"), S(name), info.versions, info.type,
                                                          &info.sizes, &info.checkins, &info.modifieds, &info.crcs,
                                                          &info.repos),
              0);
}

CVKDateTime DateOf(const std::string& text)
{
    CVKDateTime date;
    date.SetBaseDateTimeFromDouble(std::stod(text));
    return date;
}

// A file record of obj whose current version agrees with the archive: its
// versions name the given internal versions (local versions 1, 2, ...).
CRepositoryFile* AddAgreeingFile(ArchiveDirFixture& f, CRepositoryObj& obj, const std::string& name,
                                 const std::vector<std::string>& internals, const std::string& archiveName = "")
{
    CRepositoryFile* file = ArchiveDirFixture::AddFile(obj, name, internals);
    ArchiveInfo info;
    ReadInfo(f, archiveName.empty() ? name : archiveName, info);
    for (unsigned int i = 1; i <= info.versions.GetCount(); ++i) {
        if (info.Text(info.versions, i) != internals.back())
            continue;
        file->m_nSize = static_cast<uint32_t>(std::stoul(info.Text(info.sizes, i)));
        file->m_checkinDate = DateOf(info.Text(info.checkins, i));
        file->m_modifiedDate = DateOf(info.Text(info.modifieds, i));
        file->m_nFileType = static_cast<int8_t>(info.type);
    }
    if (!archiveName.empty())
        file->SetExtendedInfo(new CRepositoryFileExtendedInfo(S(archiveName), CVKDateTime()));
    return file;
}

std::unique_ptr<CRepositoryObj> ReadBranchFile(ArchiveDirFixture& f, const std::string& fileName)
{
    auto obj = std::make_unique<CRepositoryObj>();
    EXPECT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(S(f.Path(fileName)), *obj, false, false, false, nullptr));
    return obj;
}

// The number of version records of the first file of the branch file; -1
// when it holds no file.
int FirstFileVersions(ArchiveDirFixture& f, const std::string& fileName)
{
    auto obj = ReadBranchFile(f, fileName);
    const CRepositoryFile* file = obj->m_files.FetchRepositoryFileAt(1);
    return file != nullptr ? static_cast<int>(file->m_versions.GetCount()) : -1;
}

struct Counters
{
    int problems = 0;           // m_nArchiveFileProblems
    int warnings = 0;
    int unresolvedArchive = 0;
    int old = 0;
};

struct Case
{
    const char* name;
    // Builds archive and branch files; may set up the engine.
    std::function<void(ArchiveDirFixture&, CSCMAnalyzer&)> setup;
    std::vector<std::string> lines;  // each among the run's lines
    Counters counters;
    // Checks the branch files after a repair run (null: nothing to check).
    std::function<void(ArchiveDirFixture&)> afterRepair;
};

void WriteBranch0(ArchiveDirFixture& f, const std::function<void(CRepositoryObj&)>& fill)
{
    auto obj = ArchiveDirFixture::BranchObject(0);
    fill(*obj);
    f.WriteBranchFile(*obj, "aaaaaaab.rpo");
}

// The save of f.txt's 1.1 cut short inside its record (the .info never got
// it), named by the base branch (its only version) and by branch 1.
void WriteCutSaveTwoBranchesName(ArchiveDirFixture& f)
{
    f.SaveRevisions("f.txt", {TextRevision(0)});
    f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
    f.CutInStoredBytes("f.txt", "1.1");
    WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.1"}); });
    auto dev = ArchiveDirFixture::BranchObject(1);
    ArchiveDirFixture::AddFile(*dev, "f.txt", {"1.0", "1.1"});
    f.WriteBranchFile(*dev, "aaaaaaab_1.rpo");
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"clean",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"}); });
         },
         {"Analyzing .rpo files....", "  aaaaaaab.rpo - RepoName: src  BranchID: 0   SubRepos: 0   Files: 1"},
         {},
         nullptr},
        {"branch file named for another branch",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             auto obj = ArchiveDirFixture::BranchObject(8);
             f.WriteBranchFile(*obj, "aaaaaaab_7.rpo");
         },
         {"  aaaaaaab_7.rpo - RepoName: src  BranchID: 8   SubRepos: 0   Files: 0",
          "  *** Contents of file does not match it's filename  - expected to be : aaaaaaab_8.rpo"},
         {},
         nullptr},
        {"file type",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 AddAgreeingFile(f, o, "f.bin", {"1.0"})->m_nFileType = eSCMFileTypeText;
             });
         },
         {"    :f.bin - file type inconsistency. Should be: [Binary] will be fixed."},
         {1, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_nFileType,
                       eSCMFileTypeBinary);
         }},
        // Bytes after the records that are not zeros may be records a
        // damaged count no longer reaches: the file is not rewritten.
        {"file type, in a branch file holding more than its records",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 AddAgreeingFile(f, o, "f.bin", {"1.0"})->m_nFileType = eSCMFileTypeText;
             });
             WriteBytes(f.Path("aaaaaaab.rpo"), ReadBytes(f.Path("aaaaaaab.rpo")) + "more records");
         },
         {},
         {1, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             const std::string bytes = ReadBytes(f.Path("aaaaaaab.rpo"));
             EXPECT_EQ(bytes.substr(bytes.size() - 12), "more records");
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_nFileType,
                       eSCMFileTypeText);
             EXPECT_TRUE(HasLine("  *** Error: the branch file " + f.Path("aaaaaaab.rpo") +
                                 " holds bytes after its records that are not zeros, so a repair does not rewrite "
                                 "it - its problems remain unresolved."))
                 << AllLines();
         }},
        {"size, dates and CRC",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 CRepositoryFile* file = AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"});
                 file->m_nSize = 1;
                 file->m_checkinDate = SaveDate(-1000000);
                 file->m_modifiedDate.SetDateTimeFromSeconds(0);
                 file->m_versions.FetchSCMVersionInfoAt(1)->m_nContentCRC = 123;
             });
         },
         {"    :f.txt - file size inconsistency. Should be: [412] will be fixed.",
          "    :f.txt - checkin date inconsistency. Should be: [20231114] will be fixed.",
          "    :f.txt - modified date inconsistency. Should be: [20231114] will be fixed.",
          "    :f.txt - version CRC inconsistency. Should be: [2274470616] will be fixed."},
         {4, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             const CRepositoryFile* file = obj->m_files.FetchRepositoryFileAt(1);
             EXPECT_EQ(file->m_nSize, 412u);
             EXPECT_EQ(file->m_versions.FetchSCMVersionInfoAt(1)->m_nContentCRC, 2274470616u);
         }},
        // Lines of the .info that do not parse as their fields say nothing
        // of the branch's dates: no value of theirs is written into it.
        {"check-in and modified dates of the .info garbled",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"}); });
             for (const char* key : {"Archive Date:  ", "Client Date:  "})
                 ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.1"),
                                                                        S(key), S("x1700000000.000000"), false),
                           0);
         },
         {},
         {0, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             const CRepositoryFile* file = obj->m_files.FetchRepositoryFileAt(1);
             for (const CVKDateTime* date : {&file->m_checkinDate, &file->m_modifiedDate}) {
                 CKRString day;
                 date->GetDate8CharFormatGMT(day);
                 EXPECT_STREQ(day.GetSafeStringPtr(), "20231114");
             }
         }},
        // The ".info" is the one that is wrong: the revision rebuilds to the
        // size both branch files record, and neither is changed.
        {"size in the .info off by one",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             for (const uint32_t branch : {0u, 1u}) {
                 auto obj = ArchiveDirFixture::BranchObject(branch);
                 AddAgreeingFile(f, *obj, "f.txt", {"1.0", "1.1"});
                 f.WriteBranchFile(*obj, branch == 0 ? "aaaaaaab.rpo" : "aaaaaaab_1.rpo");
             }
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.1"),
                                                                    S("File Size:  "), S("413"), false),
                       0);
         },
         {},
         {0, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             for (const char* name : {"aaaaaaab.rpo", "aaaaaaab_1.rpo"})
                 EXPECT_EQ(ReadBranchFile(f, name)->m_files.FetchRepositoryFileAt(1)->m_nSize, 412u) << name;
         }},
        // A revision the data file holds whole that a branch names was
        // saved (the branch object file is written last): the .info has
        // lost it, and the reference and the revision stay.
        {"current version missing from the .info, held whole by the data file",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.1"}); });
         },
         {"    :f.txt [1] -> 1.1 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(FirstFileVersions(f, "aaaaaaab.rpo"), 1);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0", "1.1"}));
         }},
        // Every branch that names it keeps it: the decision is the same
        // for each branch file, in analysis and repair.
        {"the .info lost the revision two branches name",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.0", "1.1"}); });
             auto dev = ArchiveDirFixture::BranchObject(1);
             ArchiveDirFixture::AddFile(*dev, "f.txt", {"1.1"});
             f.WriteBranchFile(*dev, "aaaaaaab_1.rpo");
         },
         {"    :f.txt [2] -> 1.1 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup.",
          "    :f.txt [1] -> 1.1 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup."},
         {0, 0, 2, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(FirstFileVersions(f, "aaaaaaab.rpo"), 2);
             EXPECT_EQ(FirstFileVersions(f, "aaaaaaab_1.rpo"), 1);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0", "1.1"}));
         }},
        // So is a removed file's record of it.
        {"a removed file's first record names the revision the .info lost",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 ArchiveDirFixture::AddFile(o, "f.txt", {"1.1", ""})->m_bMarkedForDeletion = 1;
             });
         },
         {"    :f.txt [1] -> 1.1 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(FirstFileVersions(f, "aaaaaaab.rpo"), 2);
         }},
        // A record cut short holds nothing readable: it is what an append
        // that ended part-way leaves, and its reference goes.
        {"current version missing from the .info, its record cut short",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
             f.CutInStoredBytes("f.txt", "1.1");
             WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.1"}); });
         },
         {"    :f.txt [1] -> 1.1 - *** ERROR *** internal version not found in .info file. "
          "Repair will remove invalid reference."},
         {1, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.GetCount(), 0u);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0"}));
         }},
        // ... from every branch that names it, though the first one's
        // repair hid the record.
        {"a record cut short that two branches name",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) { WriteCutSaveTwoBranchesName(f); },
         {"    :f.txt [1] -> 1.1 - *** ERROR *** internal version not found in .info file. "
          "Repair will remove invalid reference.",
          "    :f.txt [2] -> 1.1 - *** ERROR *** internal version not found in .info file. "
          "Repair will remove invalid reference."},
         {2, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.GetCount(), 0u);
             EXPECT_EQ(FirstFileVersions(f, "aaaaaaab_1.rpo"), 1);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0"}));
         }},
        // A damaged name in the .info is no save cut short, though the data
        // file's last revision is the one the .info lacks: the revision and
        // the reference stay.
        {"the .info's only revision has a damaged name",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             std::string info = ReadBytes(f.Path("data/f.txt.info"));
             const std::string name = "Current Version:  1.0\n";
             ASSERT_NE(info.find(name), std::string::npos);
             info.replace(info.find(name), name.size(), "Current Version:  1,0\n");
             WriteBytes(f.Path("data/f.txt.info"), info);
             WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.0"}); });
         },
         {"    :f.txt [1] -> 1.0 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 1u);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0"}));
         }},
        // More than a save cut short leaves: the .info has lost records the
        // data file still holds, so the references stay and nothing is
        // hidden.
        {"the .info lost its last two records, which the data file holds",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             f.SaveUnlisted("f.txt", "1.1", {TextRevision(2), TextRevision(3)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 ArchiveDirFixture::AddFile(o, "f.txt", {"1.0", "1.1", "1.2", "1.3"});
             });
         },
         {"    :f.txt [4] -> 1.3 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup.",
          "    :f.txt [3] -> 1.2 - *** ERROR *** internal version not found in .info file. The data file holds it: "
          "the .info file has lost it, so the reference is kept and the .info file needs to be restored from a "
          "backup."},
         {0, 0, 2, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 4u);
             EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0", "1.1", "1.2", "1.3"}));
         }},
        // No archive object behind the file at all: nothing to hide, so the
        // file is kept and its version marked, never removed.
        {"current version without any archive object",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             WriteBranch0(f, [&](CRepositoryObj& o) { ArchiveDirFixture::AddFile(o, "f.txt", {"1.0"}); });
         },
         {"    :f.txt [1] -> 1.0 - *** ERROR *** internal version not found in .info file."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             ASSERT_EQ(obj->m_files.GetCount(), 1u);
             EXPECT_EQ(obj->m_files.FetchRepositoryFileAt(1)->m_versions.FetchSCMVersionInfoAt(1)->m_nFlags & 0x800,
                       0x800);
         }},
        {"older version missing everywhere",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.7", "1.0"}); });
         },
         {"    :f.txt [1] -> 1.7 - *** ERROR *** internal version not found in .info file."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             EXPECT_EQ(obj->m_files.FetchRepositoryFileAt(1)->m_versions.FetchSCMVersionInfoAt(1)->m_nFlags & 0x800,
                       0x800);
         }},
        // An archive name that leads out of the data folder (here back into
        // it, onto an orphaned revision a repair would hide) is never used.
        {"archive name that is not a plain file name",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             f.SaveUnlisted("f.txt", "1.0", {TextRevision(1)});
             WriteBranch0(f, [&](CRepositoryObj& o) {
                 ArchiveDirFixture::AddFile(o, "f.txt", {"1.1"})
                     ->SetExtendedInfo(new CRepositoryFileExtendedInfo(S("../data/f.txt"), CVKDateTime()));
             });
         },
         {"    :f.txt - *** ERROR *** archive name [../data/f.txt] is not a valid file name: the file was not "
          "checked."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             ASSERT_EQ(obj->m_files.GetCount(), 1u);
             EXPECT_EQ(obj->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 1u);
         }},
        // Which of the two numbers is damaged is not known, and the data
        // file's record names none: a revision it holds whole keeps its
        // reference.
        {"repository version of the current version",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.1"),
                                                                    S("Repo Version:  "), S("5"), false),
                       0);
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"}); });
         },
         {"    :f.txt - Repo Version inconsistency for [1.1]. [5] expected be [2]. The data file holds the revision "
          "whole: the reference is kept."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             const CRepositoryFile* file = obj->m_files.FetchRepositoryFileAt(1);
             EXPECT_EQ(file->m_versions.GetCount(), 2u);
             EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "2");
         }},
        // A record cut short holds nothing readable: the reference falls
        // back to the version before it.
        {"repository version of the current version, its record cut short",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.1"),
                                                                    S("Repo Version:  "), S("5"), false),
                       0);
             f.CutInStoredBytes("f.txt", "1.1");
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"}); });
         },
         {"    :f.txt - Repo Version inconsistency for [1.1]. [5] expected be [2]. Repair will removed inconsistent "
          "reference."},
         {1, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             const CRepositoryFile* file = obj->m_files.FetchRepositoryFileAt(1);
             EXPECT_EQ(file->m_versions.GetCount(), 1u);
             EXPECT_STREQ(file->m_currentVersion.GetSafeStringPtr(), "1");
             EXPECT_EQ(file->m_nSize, 388u);
         }},
        // Nothing to fall back to, or a value the archive never writes: the
        // reference stays, and the file with it.
        {"repository version of a file's only version",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0)});
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.0"),
                                                                    S("Repo Version:  "), S("5"), false),
                       0);
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0"}); });
         },
         {"    :f.txt - Repo Version inconsistency for [1.0]. [5] expected be [1]. It is the file's only version: "
          "the reference is kept."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             ASSERT_EQ(obj->m_files.GetCount(), 1u);
             EXPECT_EQ(obj->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 1u);
         }},
        // A line that does not parse as its field (the data file analysis
        // reports it) says nothing of the branch's records.
        {"repository version that is not a number",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.txt", {TextRevision(0), TextRevision(1)});
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.Path("data/f.txt.info")), S("1.1"),
                                                                    S("Repo Version:  "), S("2JPrevious"), false),
                       0);
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.0", "1.1"}); });
         },
         {},
         {0, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             auto obj = ReadBranchFile(f, "aaaaaaab.rpo");
             EXPECT_EQ(obj->m_files.FetchRepositoryFileAt(1)->m_versions.GetCount(), 2u);
         }},
        // A ".info" whose only record lost its opening line lists no
        // revision: what type it would give the file changes no record.
        {"file type of a .info that lists no revision",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.bin", {"1.0"}); });
             const std::string info = f.Path("data/f.bin.info");
             std::string bytes = ReadBytes(info);
             const size_t at = bytes.find("/*/*/*/*/*/DH 1/*/");
             ASSERT_NE(at, std::string::npos);
             bytes[at + 17] = '+';
             chmod(info.c_str(), 0600);
             WriteBytes(info, bytes);
         },
         {"    :f.bin - *** ERROR *** the .info file lists no revision: its versions were not checked."},
         {0, 0, 1, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_nFileType,
                       eSCMFileTypeBinary);
         }},
        {"file type of a .info whose only record was cut before its type",
         [](ArchiveDirFixture& f, CSCMAnalyzer&) {
             f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
             WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.bin", {"1.0"}); });
             const std::string info = f.Path("data/f.bin.info");
             const std::string bytes = ReadBytes(info);
             const size_t at = bytes.find("Next Branch Number:  ");
             ASSERT_NE(at, std::string::npos);
             chmod(info.c_str(), 0600);
             WriteBytes(info, bytes.substr(0, at));
         },
         {},
         {0, 0, 0, 0},
         [](ArchiveDirFixture& f) {
             EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.FetchRepositoryFileAt(1)->m_nFileType,
                       eSCMFileTypeBinary);
         }},
    };
    return cases;
}

// The line as the repair run words it.
std::string RepairWording(std::string line)
{
    for (const auto& [from, to] : {std::pair<std::string, std::string>{" will be fixed.", " was fixed."},
                                   {"Repair will remove invalid", "Repair removed invalid"},
                                   {"Repair will removed inconsistent", "Repair removed inconsistent"}}) {
        const size_t at = line.find(from);
        if (at != std::string::npos)
            line.replace(at, from.size(), to);
    }
    return line;
}

}  // namespace

TEST(ArchiveCrossCheck, FindingsLinesAndCounters)
{
    FixedClockAndZone clock;
    for (const Case& c : Cases()) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (repair ? " (repair)" : " (analyze)"));
            ArchiveDirFixture f;
            CSCMAnalyzer engine;
            engine.m_bCrossCheckArchiveFiles = true;
            c.setup(f, engine);
            const auto before = ReadBytes(f.Path("aaaaaaab.rpo"));
            f.Run(engine, f.archive, repair);
            for (const std::string& line : c.lines)
                EXPECT_TRUE(HasLine(repair ? RepairWording(line) : line)) << line << "\n" << AllLines();
            EXPECT_EQ(engine.m_nArchiveFileProblems, c.counters.problems) << AllLines();
            EXPECT_EQ(engine.m_nWarnings, c.counters.warnings);
            EXPECT_EQ(engine.m_nUnresolvedArchiveProblems, c.counters.unresolvedArchive);
            EXPECT_EQ(engine.m_nOldProblems, c.counters.old);
            if (!repair)
                EXPECT_EQ(ReadBytes(f.Path("aaaaaaab.rpo")), before);  // analyze writes nothing
            else if (c.afterRepair)
                c.afterRepair(f);
        }
    }
}

// Fixes due in a branch file holding bytes after its records that are not
// zeros: the repair does not rewrite it, so an analysis before and after
// the repair counts them unresolved and recommends no repair.
TEST(ArchiveCrossCheck, FixesOfAFileARepairDoesNotRewriteAreUnresolved)
{
    FixedClockAndZone clock;
    ArchiveDirFixture f;
    f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
    WriteBranch0(f, [&](CRepositoryObj& o) {
        CRepositoryFile* file = AddAgreeingFile(f, o, "f.bin", {"1.0"});
        file->m_nFileType = eSCMFileTypeText;
        file->m_nSize = 1;
    });
    WriteBytes(f.Path("aaaaaaab.rpo"), ReadBytes(f.Path("aaaaaaab.rpo")) + "more records");
    const std::string before = ReadBytes(f.Path("aaaaaaab.rpo"));
    for (const bool repair : {false, true, false}) {
        SCOPED_TRACE(repair ? "repair" : "analyze");
        CSCMAnalyzer engine;
        engine.m_bCrossCheckArchiveFiles = true;
        EXPECT_EQ(f.Run(engine, f.archive, repair), -1);
        EXPECT_TRUE(HasLine("  *** Error: the branch file " + f.Path("aaaaaaab.rpo") +
                            " holds bytes after its records that are not zeros, so a repair does not rewrite it - "
                            "its problems remain unresolved."))
            << AllLines();
        EXPECT_EQ(engine.m_nUnresolvedProblems, 2);
        EXPECT_STREQ(engine.m_strLastSummary.GetSafeStringPtr(),
                     "\n** Finished: \n** There were 2 problems that could not be resolved **");
        EXPECT_EQ(ReadBytes(f.Path("aaaaaaab.rpo")), before);
    }
}

// Two branches naming different archive objects with one file name: the
// file of the branch read later is renamed (one '~' more while the name is
// taken); a shared file is only warned about.
TEST(ArchiveCrossCheck, NameConflictAcrossBranches)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared" : "plain");
        ArchiveDirFixture f;
        f.SaveRevisions("f.txt", {TextRevision(0)});
        f.SaveRevisions("g.txt", {TextRevision(1)});
        f.SaveRevisions("h.txt", {TextRevision(2)});
        auto base = ArchiveDirFixture::BranchObject(0);
        AddAgreeingFile(f, *base, "f.txt", {"1.0"});
        AddAgreeingFile(f, *base, "f.txt~", {"1.0"}, "h.txt");
        f.WriteBranchFile(*base, "aaaaaaab.rpo");
        auto branch = ArchiveDirFixture::BranchObject(1);
        CRepositoryFile* conflicting = AddAgreeingFile(f, *branch, "f.txt", {"1.0"}, "g.txt");
        if (shared)
            conflicting->m_nFlags |= CRepositoryFile::kShareBase;
        AddAgreeingFile(f, *branch, "f.txt~", {"1.0"}, "h.txt");
        f.WriteBranchFile(*branch, "aaaaaaab_1.rpo");
        // The branch file listed second is the one read later.
        CKRStringList order;
        CSCMAnalyzer::GetListOfBranchRepoFilesInDir(S(f.archive), order);
        const std::string later = order.GetStringAt(2)->GetSafeStringPtr();
        const int otherBranch = later == "aaaaaaab.rpo" ? 1 : 0;

        CSCMAnalyzer engine;
        engine.m_bCrossCheckArchiveFiles = true;
        f.Run(engine, f.archive, true);
        auto reread = ReadBranchFile(f, later);
        const CRepositoryFile* renamed = reread->m_files.FindRepositoryFileByArchiveName(
            S(later == "aaaaaaab.rpo" ? "f.txt" : "g.txt"), nullptr);
        ASSERT_NE(renamed, nullptr);
        if (shared && later == "aaaaaaab_1.rpo") {
            EXPECT_TRUE(HasLine("    :f.txt - shared filename conflicts with name in branch [0] which refers to a "
                                "different archive object. One of the files needs to be renamed to avoid errors "
                                "during promote."))
                << AllLines();
            EXPECT_EQ(engine.m_nWarnings, 1);
            EXPECT_EQ(engine.m_nArchiveFileProblems, 0);
            EXPECT_STREQ(renamed->m_name.GetSafeStringPtr(), "f.txt");
            continue;
        }
        EXPECT_TRUE(HasLine("    :f.txt - filename conflicts with name in branch [" + std::to_string(otherBranch) +
                            "] which refers to a different archive object. Was fixed by renaming file to: [f.txt~~]."))
            << AllLines();
        EXPECT_EQ(engine.m_nArchiveFileProblems, 1);
        EXPECT_STREQ(renamed->m_name.GetSafeStringPtr(), "f.txt~~");
        ASSERT_NE(renamed->GetExtendedInfo(), nullptr);  // its archive object is still found

        // The next run finds nothing more.
        CSCMAnalyzer again;
        again.m_bCrossCheckArchiveFiles = true;
        EXPECT_EQ(f.Run(again, f.archive, false), 0) << AllLines();
    }
}

namespace {

// The report line at which CancelingCallback starts to answer cancel, and
// whether it has.
std::string g_cancelAt;
bool g_cancelAsked = false;

bool CancelingCallback(const CSCMAnalyzerCallbackParameter* p)
{
    CollectCallback(p);
    if (p != nullptr && !g_cancelAt.empty() &&
        std::string(p->m_strReportText.GetSafeStringPtr()).find(g_cancelAt) != std::string::npos)
        g_cancelAsked = true;
    return !g_cancelAsked;
}

}  // namespace

// A cancel answered once a repair has hidden the record of a save cut short
// that two branches name: the branch file checked second still meets the
// same decision before the run ends, so no reference to the hidden record
// is left for the next analysis to find.
TEST(ArchiveCrossCheck, ACancelAfterARecordIsHiddenStillSettlesEveryBranchFileThatNamesIt)
{
    ArchiveDirFixture f;
    WriteCutSaveTwoBranchesName(f);

    CSCMAnalyzer engine;
    engine.m_bCrossCheckArchiveFiles = true;
    g_collected = Collected();
    g_cancelAt = "Repair removed invalid reference.";
    g_cancelAsked = false;
    ASSERT_EQ(engine.SetDBDirectory(S(f.archive), CancelingCallback), 0);
    EXPECT_EQ(engine.AnalyzeDB(true, nullptr, CancelingCallback), 1) << AllLines();
    g_cancelAt.clear();
    EXPECT_TRUE(g_cancelAsked);
    EXPECT_EQ(f.DataRevisions("f.txt"), (std::vector<std::string>{"1.0"}));
    EXPECT_EQ(ReadBranchFile(f, "aaaaaaab.rpo")->m_files.GetCount(), 0u);
    EXPECT_EQ(FirstFileVersions(f, "aaaaaaab_1.rpo"), 1);

    CSCMAnalyzer next;
    next.m_bCrossCheckArchiveFiles = true;
    EXPECT_EQ(f.Run(next, f.archive, false), 0) << AllLines();
}

// A version whose internal version is nowhere: the first repair marks it
// unresolved, the next counts it as an old problem and says nothing more.
TEST(ArchiveCrossCheck, UnresolvedThenOldProblem)
{
    ArchiveDirFixture f;
    f.SaveRevisions("f.txt", {TextRevision(0)});
    WriteBranch0(f, [&](CRepositoryObj& o) { AddAgreeingFile(f, o, "f.txt", {"1.7", "1.0"}); });
    const std::string line = "    :f.txt [1] -> 1.7 - *** ERROR *** internal version not found in .info file.";

    CSCMAnalyzer first;
    first.m_bCrossCheckArchiveFiles = true;
    EXPECT_EQ(f.Run(first, f.archive, true), -1);  // nothing could be repaired
    EXPECT_TRUE(HasLine(line)) << AllLines();
    EXPECT_TRUE(HasLine("** There were 1 problems that could not be resolved **")) << AllLines();
    EXPECT_EQ(first.m_nUnresolvedArchiveProblems, 1);

    for (const bool repair : {true, false}) {
        CSCMAnalyzer next;
        next.m_bCrossCheckArchiveFiles = true;
        EXPECT_EQ(f.Run(next, f.archive, repair), 0);
        EXPECT_FALSE(HasLine(line)) << AllLines();
        EXPECT_TRUE(HasLine("** There were 1 old problems **")) << AllLines();
        EXPECT_EQ(next.m_nOldProblems, 1);
        EXPECT_EQ(next.m_nUnresolvedArchiveProblems, 0);
    }
}

// In a mainline pass: every line names the branch file, "was fixed." only
// once the branch file is written, and a leftover file of a destroyed
// branch is removed.
TEST(ArchiveCrossCheck, InsideAMainlinePass)
{
    ArchiveDirFixture f;
    f.SaveRevisions("f.bin", {std::string("\0\1\2binary", 9)});
    WriteBranch0(f, [&](CRepositoryObj& o) {
        AddAgreeingFile(f, o, "f.bin", {"1.0"})->m_nFileType = eSCMFileTypeText;
    });
    WriteBytes(f.Path("aaaaaaab_4.rpo"), "damaged");
    WriteBytes(f.Path("aaaaaaab_5.rpo"), "damaged");
    CSCMBranchList branches;
    for (uint32_t id : {0u, 4u, 5u}) {
        auto* branch = new CSCMBranch;
        branch->m_nDBRecordID = id;
        branch->m_nFlags = id == 4 ? static_cast<uint32_t>(kSCMBranchFlagDestroyed) : 0u;
        ASSERT_TRUE(branches.AddSCMBranchToList(branch));
    }
    const std::string typeLine = "aaaaaaab.rpo    :f.bin - file type inconsistency. Should be: [Binary]";

    CSCMAnalyzer engine;
    engine.m_bIsArchiveDataDir = false;
    engine.m_bRepair = true;
    engine.m_pfnCallback = CollectCallback;
    {
        // The rewrite of the branch file fails.
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, f.Path("aaaaaaab.rpo"));
        g_collected = Collected();
        EXPECT_EQ(engine.AnalyzeArchiveDirRepoFiles(S(f.archive), &branches), 0);
    }
    EXPECT_TRUE(HasLine(typeLine + " will be fixed.")) << AllLines();
    EXPECT_TRUE(HasLine("  *** Error: the branch file " + f.Path("aaaaaaab.rpo") +
                        " could not be rewritten - its problems remain unresolved."))
        << AllLines();
    EXPECT_TRUE(HasLine("  aaaaaaab_4.rpo - Error parsing file!   - Database file is leftover from an old destroyed "
                        "branch. Analyzer removed the file."))
        << AllLines();
    EXPECT_TRUE(HasLine("  aaaaaaab_5.rpo - Error parsing file!")) << AllLines();
    EXPECT_FALSE(PathExists(f.Path("aaaaaaab_4.rpo")));
    EXPECT_TRUE(PathExists(f.Path("aaaaaaab_5.rpo")));  // not a destroyed branch's: left
    // The type, the leftover file and the file that cannot be parsed: each
    // line that reports a problem counts, as in an archive-data run.
    EXPECT_EQ(engine.m_nArchiveFileProblems, 3);
    EXPECT_EQ(engine.m_nUnresolvedProblems, 2);  // the type, not written, and the unparsed file

    engine.ClearSummaryStats();
    g_collected = Collected();
    EXPECT_EQ(engine.AnalyzeArchiveDirRepoFiles(S(f.archive), &branches), 0);
    EXPECT_TRUE(HasLine(typeLine + " was fixed.")) << AllLines();
    EXPECT_EQ(engine.m_nUnresolvedProblems, 1);  // the unparsed file stays as it is
}

TEST(ArchiveCrossCheck, NoBranchFiles)
{
    ArchiveDirFixture f;
    CSCMAnalyzer engine;
    engine.m_bIsArchiveDataDir = true;
    engine.m_pfnCallback = CollectCallback;
    g_collected = Collected();
    EXPECT_EQ(engine.AnalyzeArchiveDirRepoFiles(S(f.archive), nullptr), 0);
    EXPECT_EQ(g_collected.lines, (std::vector<std::string>{"Analyzing .rpo files....", "No repo files found."}));
}
