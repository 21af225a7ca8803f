// Findings that every repair used to report again: after one repair the
// next analysis of the database is clean. Damage beside what branches still
// name: nothing they name is dropped or hidden, the analysis says what the
// repair does, and a second repair changes no byte.
#include "CannotReadFixtures.h"
#include "CompactFixture.h"

#include "KRFileFaults.h"
#include "ScopedTempDir.h"
#include "KRLogSink.h"
#include "KRMailMessage.h"
#include "SCMArchiveObjMgr.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMServerDatabase.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

using compacttest::HistoryVersions;

namespace {

namespace fs = std::filesystem;

// A mail queue holding `count` messages, written as the server writes it.
void WriteMailQueue(const std::string& path, int count)
{
    CKRMailMessageList list;
    for (int i = 1; i <= count; ++i) {
        auto* message = new CKRMailMessage;
        message->m_nDBRecordID = static_cast<uint32_t>(i);
        message->m_strThirdText = "a message";
        message->AddRecipient(CKRString("ann"), CKRString("ann@example.com"), 1, 0, 1);
        ASSERT_TRUE(list.AddMailMessageToList(message));
    }
    ASSERT_TRUE(CSCMServerDatabase::WriteMailMessagesListFile(CKRString(path.c_str()), list, false));
}

// Keeps the server file's bytes as its savepoint, then gives the file
// another version byte.
void SetVersionByteKeepingSavepoint(const std::string& path, char version)
{
    std::string bytes = ReadBytes(path);
    WriteBytes(path + "~", bytes);
    bytes[0] = version;
    WriteBytes(path, bytes);
}

// A compact purging the values of removed custom fields, ended by a crash
// at its first write: the one that creates the missing field table.
void CompactCrashedAtItsFirstWrite(const std::string& database)
{
    const testsupport::ChildTemporaries temporaries;
    fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        temporaries.Take();
        SetLogSink([](const KRLogRecord&) {});
        CKRFileFaults::CrashAtNth(CKRFileFaults::kCrashSteps, 1, database);
        CSCMAnalyzer engine;
        engine.m_bPurgeRemovedCustomFieldData = true;
        if (engine.SetDBDirectory(CKRString(database.c_str()), nullptr) == 0)
            engine.CompactDB(false, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), CKRFileFaults::kCrashExitCode);
    ASSERT_TRUE(fs::exists(database + "/SCMCUSTF.SDB~~~"));
}

// 4 KB of zeros after the last record of a data file (a write that grew
// the file and never filled it).
void ZerosAfterTheLastRecord(const std::string& database)
{
    const std::string path = database + "/aaaaaaaa/data/readme.txt";
    ::chmod(path.c_str(), 0600);
    WriteBytes(path, ReadBytes(path) + std::string(4096, '\0'));
}

// The number a summary gives right before text; -1 without text.
int CountBefore(const std::string& summary, const std::string& text)
{
    const size_t end = summary.find(text);
    if (end == std::string::npos)
        return -1;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(summary[start - 1])))
        --start;
    return start < end ? std::stoi(summary.substr(start, end - start)) : -1;
}

// Gives the global list's entry of src (archive directory aaaaaaab) a
// renamed mark: record id 0.
void MarkSourceEntryRenamed(const std::string& d)
{
    const CKRString path((d + "/aaaaaaaa/aaaaaaaa_4294967294.rpo").c_str());
    CRepositoryObj global;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path, global, false, false, false, nullptr));
    CRepositoryObj* src = nullptr;
    for (unsigned int i = 1; i <= global.m_subRepositories.GetCount(); ++i)
        if (std::string(global.m_subRepositories.FetchRepositoryObjAt(i)->m_name.GetSafeStringPtr()) == "src")
            src = global.m_subRepositories.FetchRepositoryObjAt(i);
    ASSERT_NE(src, nullptr);
    src->m_nDBRecordID = 0;
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path, global, false));
}

struct Case
{
    const char* name;
    bool server;                                   // a server database, else a sample mainline
    std::function<void(const std::string&)> damage;  // given the database directory
    const char* options;                           // c: the cross-check, d: the data files
    const char* repairedLine;                      // a piece of a report text of the repair
    const char* gone = nullptr;                    // a file the repair leaves no more
};

const Case kCases[] = {
    // The repository whose object file cannot be parsed is removed from its
    // branch; the file it leaves is set aside once nothing uses it.
    {"object file of a repository removed from its branch", false,
     [](const std::string& d) {
         fs::remove(d + "/aaaaaaac/aaaaaaac.rp~");
         WriteBytes(d + "/aaaaaaac/aaaaaaac.rpo", std::string("\x08r\x01\x02", 4));
     },
     "c", "Analyzer set the file aside as aaaaaaac.rpo.bad.", "aaaaaaac/aaaaaaac.rpo"},
    {"data file with zeros after its last record", false,
     ZerosAfterTheLastRecord,
     "cd", "data file holds 4096 bytes after its last record; they were removed"},
    // An analysis with option d alone asks for a repair; the repair with the
    // same option mends it.
    {"data file with zeros after its last record, option d alone", false,
     ZerosAfterTheLastRecord,
     "d", "data file holds 4096 bytes after its last record; they were removed"},
    {"table temporary left by a compact that crashed", false, CompactCrashedAtItsFirstWrite, "",
     "Temporary files of interrupted table writes found.  1 files were removed.", "SCMCUSTF.SDB~~~"},
    {"version-1 mail queue with a good savepoint", true,
     [](const std::string& d) {
         WriteMailQueue(d + "/SCMMAIL.SDB", 1);
         WriteMailQueue(d + "/SCMMAIL.SDB", 2);
         std::string bytes = ReadBytes(d + "/SCMMAIL.SDB");
         bytes[0] = '\x01';
         WriteBytes(d + "/SCMMAIL.SDB", bytes);
     },
     "", "Data recovered from last internal savepoint. Some pending messages may be lost."},
    {"users file with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMUSERS.SDB", '\x7E'); }, "",
     "Data recovered from last internal savepoint"},
    {"groups file with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMGROUP.SDB", '\x7E'); }, "",
     "recovered from last internal savepoint"},
    // A damaged record id in a sub-repository's own object file was
    // written into its parent's entry as a renamed mark, which the next
    // repair took back: the entry's id stands.
    {"sub-repository object file with a damaged record id", false,
     [](const std::string& d) {
         std::string bytes = ReadBytes(d + "/aaaaaaac/aaaaaaac.rpo");
         ASSERT_EQ(bytes.substr(13, 4), std::string(4, '\xFF'));
         bytes[14] = '\xD2';
         WriteBytes(d + "/aaaaaaac/aaaaaaac.rpo", bytes);
     },
     "", "  - Sub-Repository record id inconsistency was fixed."},
    // Seven damaged bytes in a global-list object file: its own record id
    // reads as a renamed mark and its name is no valid text. The list's
    // entry keeps its id and gives the name, so no renamed mark is written
    // into the list's root for the next repair to take back.
    {"global list object file with a renamed mark and a damaged name", false,
     [](const std::string& d) {
         const std::string path = d + "/aaaaaaab/aaaaaaab_4294967294.rpo";
         std::string bytes = ReadBytes(path);
         ASSERT_EQ(bytes.substr(13, 4), std::string(4, '\xFF'));
         ASSERT_EQ(bytes.substr(22, 3), "src");
         bytes.replace(13, 4, std::string(4, '\0'));
         bytes.replace(22, 3, "s\xFFz");
         WriteBytes(path, bytes);
     },
     "", "  - Sub-Repository record id inconsistency was fixed."},
    // The global list's entry of src holds only a renamed mark, with no
    // entry of its archive directory without one: the mark is taken off.
    {"global list entry that holds only a renamed mark", false, MarkSourceEntryRenamed, "",
     "contained only a renamed entry for a repository [aaaaaaab]. Removing renamed flag."},
    // The same with src's own global-list object file holding the mark
    // too: taking the mark off writes that file, one fix.
    {"global list entry and its own object file that hold only a renamed mark", false,
     [](const std::string& d) {
         MarkSourceEntryRenamed(d);
         const std::string path = d + "/aaaaaaab/aaaaaaab_4294967294.rpo";
         std::string bytes = ReadBytes(path);
         ASSERT_EQ(bytes.substr(13, 4), std::string(4, '\xFF'));
         bytes.replace(13, 4, std::string(4, '\0'));
         WriteBytes(path, bytes);
     },
     "", "contained only a renamed entry for a repository [aaaaaaab]. Removing renamed flag."},
    // src's own global-list object file names it "srd": its entry in the
    // list and its object file of the base branch name it "src", so the
    // damaged name is mended and never spread into the list.
    {"global list object file whose name is damaged into another valid name", false,
     [](const std::string& d) {
         const std::string path = d + "/aaaaaaab/aaaaaaab_4294967294.rpo";
         std::string bytes = ReadBytes(path);
         ASSERT_EQ(bytes.substr(22, 3), "src");
         bytes[24] = 'd';
         WriteBytes(path, bytes);
     },
     "", "Main/srd: the repository's own file named it [srd], but its entry and its object file of the base branch "
         "name it [src]; it was given that name."},
    // One changed letter in a sub-repository's own name: its file's name
    // stands and the parent's entry takes it, so the global list gets the
    // renamed entry in the same repair, not in the next one.
    {"sub-repository object file with another valid name", false,
     [](const std::string& d) {
         const std::string path = d + "/aaaaaaac/aaaaaaac.rpo";
         std::string bytes = ReadBytes(path);
         ASSERT_EQ(bytes.substr(22, 3), "lib");
         bytes[23] = 'O';
         WriteBytes(path, bytes);
     },
     "", "  - Sub-Repository name inconsistency was fixed."},
    // Zeros over the first group record and part of the second: both read
    // with id 0, and the ids the repair gives them are written.
    {"groups file with zeros over its first records", true,
     [](const std::string& d) {
         const std::string path = d + "/SCMGROUP.SDB";
         std::string bytes = ReadBytes(path);
         ASSERT_GT(bytes.size(), 92u);
         bytes.replace(15, 77, std::string(77, '\0'));
         WriteBytes(path, bytes);
         fs::remove(path + "~");
     },
     "", "Internal IDs were reassigned"},
    {"mainline list with an unknown version byte", true,
     [](const std::string& d) { SetVersionByteKeepingSavepoint(d + "/SCMREPOS.SDB", '\x7E'); }, "",
     "recovered from last internal savepoint"},
};

class RepairConverges : public ::testing::TestWithParam<Case>
{
};

TEST_P(RepairConverges, TheAnalysisAfterOneRepairIsClean)
{
    const Case& c = GetParam();
    ScratchDir scratch;
    const std::string database = scratch / "db";
    ASSERT_TRUE(cannotread::WriteSampleDatabase(c.server, database));
    c.damage(database);
    const auto options = [&c](CSCMAnalyzer& e) {
        e.m_bCrossCheckArchiveFiles = std::string(c.options).find('c') != std::string::npos;
        e.m_bAnalyzeArchiveDeltaFiles = std::string(c.options).find('d') != std::string::npos;
    };

    // The analysis counts what the repair then mends, finding for finding.
    const mainlinetest::PassRun analyzed = mainlinetest::RunPass(database, false, options);
    const mainlinetest::PassRun repaired = mainlinetest::RunPass(database, true, options);
    EXPECT_TRUE(cannotread::HasLineWith(repaired, {c.repairedLine})) << repaired.All();
    EXPECT_EQ(CountBefore(analyzed.summary, " problems were found **"),
              CountBefore(repaired.summary, " problems were repaired **"))
        << analyzed.All() << repaired.All();
    EXPECT_EQ(repaired.summary.find("could not be resolved"), std::string::npos) << repaired.All();
    EXPECT_EQ(repaired.result, 0) << repaired.summary;
    if (c.gone != nullptr) {
        EXPECT_FALSE(fs::exists(database + "/" + c.gone));
    }
    // No damaged name reaches the global list.
    if (!c.server) {
        for (const char* file : {"/aaaaaaaa/aaaaaaaa_4294967294.rpo", "/aaaaaaab/aaaaaaab_4294967294.rpo"})
            EXPECT_EQ(ReadBytes(database + file).find("srd"), std::string::npos) << file;
    }

    const mainlinetest::PassRun after = mainlinetest::RunPass(database, false, options);
    EXPECT_EQ(after.summary, "\n** Finished: no problems were found **") << after.All();
    EXPECT_EQ(after.result, 0);

    // Nothing is left for a second repair to change.
    const auto settled = cannotread::Manifest(database);
    const mainlinetest::PassRun again = mainlinetest::RunPass(database, true, options);
    EXPECT_EQ(mainlinetest::Differences(settled, cannotread::Manifest(database)), "") << again.All();
}

INSTANTIATE_TEST_SUITE_P(Table, RepairConverges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---- damage beside what branches name ------------------------------------------------

// The compact's sample (Main/src's f.txt with revisions 1.0 to 1.4, of which
// the base branch names 1.0 and 1.4 and dev 1.0 and 1.3; the share base
// Main/src/s.txt with its share Main/doc/s.txt), damaged.
struct NamedCase
{
    const char* name;
    std::function<void(const std::string&)> damage;  // given the mainline
    std::vector<std::string> planned;                // texts of the analysis
    std::vector<std::string> repaired;               // texts of the repair
    std::function<void(const std::string&)> after;   // checks after the repair
    bool cleanAfter;                                 // the next analysis finds nothing
    const char* written = nullptr;                   // the files the repair changes (Differences), when checked
};


std::vector<std::string> DataRevisions(const std::string& mainline, const char* name)
{
    CSCMArchiveObjMgr manager(CKRString(mainline.c_str()), CKRString(), false, false);
    std::vector<std::string> revisions;
    const CKRStringList* list = manager.getAvailableVersionsFromDataFile("/aaaaaaab/data", name);
    for (unsigned int i = 1; list != nullptr && i <= list->GetCount(); ++i)
        revisions.emplace_back(list->GetStringAt(i)->GetSafeStringPtr());
    return revisions;
}

// The internal versions the record of name in an object file names.
std::vector<std::string> NamedVersions(const std::string& objectFile, const char* name)
{
    CRepositoryObj obj;
    std::vector<std::string> versions;
    if (!CRepositoryDatabase::ReadRepositoryObjFile(CKRString(objectFile.c_str()), obj, false, false, false, nullptr))
        return {"<unreadable>"};
    const CRepositoryFile* file = obj.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name));
    if (file == nullptr)
        return {"<no file>"};
    for (unsigned int i = 1; i <= file->m_versions.GetCount(); ++i)
        versions.emplace_back(file->m_versions.FetchSCMVersionInfoAt(i)->m_internalVersion.GetSafeStringPtr());
    return versions;
}

// Cuts the .info of name before the block of revision.
void CutInfoBefore(const std::string& mainline, const char* name, const std::string& revision)
{
    const std::string info = mainline + "/aaaaaaab/data/" + name + ".info";
    const std::string bytes = ReadBytes(info);
    const size_t at = bytes.find("/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  " + revision + "\n");
    ASSERT_NE(at, std::string::npos);
    ::chmod(info.c_str(), 0600);
    WriteBytes(info, bytes.substr(0, at));
}

// Cuts src's object file of the base branch to size bytes, with no
// savepoint to recover it from.
void CutSourceObjectFile(const std::string& mainline, size_t size)
{
    const std::string path = mainline + "/aaaaaaab/aaaaaaab.rpo";
    fs::remove(mainline + "/aaaaaaab/aaaaaaab.rp~");
    WriteBytes(path, ReadBytes(path).substr(0, size));
}

// Makes the sample's share Main/doc/s.txt one as the system writes it:
// no version records of its own, its versions being its base's.
void DropTheSharesOwnVersions(const std::string& mainline)
{
    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
    compacttest::ObjectFile doc(db, "doc", "aaaaaaad", 0);
    ASSERT_TRUE(doc.Ok());
    doc.File("s.txt")->m_versions.EmptyListAndDeleteContents();
    ASSERT_TRUE(doc.Write());
}

const std::string kKeptFromInfo =
    " - *** ERROR *** internal version not found in .info file. The data file holds it: the .info file has lost it, "
    "so the reference is kept and the .info file needs to be restored from a backup.";

const NamedCase kNamedCases[] = {
    {"the .info lost the revision two branches name",
     [](const std::string& m) {
         CRepositoryDatabase db;
         ASSERT_TRUE(db.Initialize(CKRString(m.c_str()), nullptr));
         compacttest::ObjectFile src(db, "src", "aaaaaaab", 0);
         compacttest::ObjectFile dev(db, "Main/src", "aaaaaaab", 1);
         ASSERT_TRUE(src.Ok() && dev.Ok());
         // dev's f.txt holds 1.4 alone, as the base branch's stands.
         std::unique_ptr<CRepositoryFile> f(src.File("f.txt")->Clone());
         compacttest::KeepVersions(*f, {"1.4"});
         f->m_versions.FetchSCMVersionInfoAt(1)->m_nLocalVersion = 1;
         f->m_currentVersion = "1";
         f->DeleteCustomFieldValues();
         dev.Obj().RemoveRepositoryFile("f.txt");
         ASSERT_TRUE(dev.Obj().AddRepositoryFile(f.release(), false));
         ASSERT_TRUE(dev.Write());
         CutInfoBefore(m, "f.txt", "1.4");
     },
     {"aaaaaaab.rpo    :f.txt [5] -> 1.4" + kKeptFromInfo, "aaaaaaab_1.rpo    :f.txt [1] -> 1.4" + kKeptFromInfo},
     {"aaaaaaab.rpo    :f.txt [5] -> 1.4" + kKeptFromInfo, "aaaaaaab_1.rpo    :f.txt [1] -> 1.4" + kKeptFromInfo},
     [](const std::string& m) {
         EXPECT_EQ(DataRevisions(m, "f.txt"), (std::vector<std::string>{"1.0", "1.1", "1.2", "1.3", "1.4"}));
         EXPECT_EQ(NamedVersions(m + "/aaaaaaab/aaaaaaab.rpo", "f.txt"), (std::vector<std::string>{"1.0", "1.4"}));
         EXPECT_EQ(NamedVersions(m + "/aaaaaaab/aaaaaaab_1.rpo", "f.txt"), (std::vector<std::string>{"1.4"}));
     },
     false},
    // The first repair sets src's object file aside; what it names stays
    // named for the second.
    {"the .info lost revisions and src's object file cannot be parsed",
     [](const std::string& m) {
         CutInfoBefore(m, "f.txt", "1.2");
         CutSourceObjectFile(m, 183);
     },
     {"  aaaaaaab.rpo - Error parsing file!   - The repository is no longer part of its branch. Analyzer will set "
      "the file aside as aaaaaaab.rpo.bad."},
     {"  aaaaaaab.rpo - Error parsing file!   - The repository is no longer part of its branch. Analyzer set the file "
      "aside as aaaaaaab.rpo.bad.",
      "     1.4  -> Revision not referenced in .info file!  -> A branch names it, so it is kept: the .info file needs "
      "to be restored from a backup."},
     [](const std::string& m) {
         EXPECT_EQ(DataRevisions(m, "f.txt"), (std::vector<std::string>{"1.0", "1.1", "1.2", "1.3", "1.4"}));
     },
     false},
    // src is removed from the base branch; the share's archive still leads
    // to the base's archived file, whole.
    {"the object file of a share base's repository cannot be parsed",
     [](const std::string& m) { CutSourceObjectFile(m, 60); },
     {"Main/doc/s.txt: Share with missing base will be turned into an ordinary file: its archive holds its "
      "revisions."},
     {"Main/doc/s.txt: Share with missing base was turned into an ordinary file: its archive holds its revisions."},
     [](const std::string& m) {
         EXPECT_EQ(NamedVersions(m + "/aaaaaaad/aaaaaaad.rpo", "s.txt"), (std::vector<std::string>{"1.0", "1.1"}));
         CSCMArchiveObjMgr manager(CKRString(m.c_str()), CKRString(), false, false);
         manager.setDestinationFileFormat(1);  // line ends as stored
         CKRMemFile rebuilt;
         unsigned int crc = 0;
         ASSERT_EQ(manager.getFileVersion("/aaaaaaad/data", "s.txt", "1.1", rebuilt, crc), 0);
         const std::string expected = fixture::ArchivedFileContent(compacttest::SampleFile("s.txt"), 1);
         EXPECT_EQ(std::string(rebuilt.GetContents(), rebuilt.GetLength()), expected);
     },
     true},
    // The same with the share as the system writes it, without version
    // records of its own: its versions were its base's entry's, which is
    // lost. The share is kept as it stands, and reported.
    {"the object file of the base's repository of a share without versions of its own cannot be parsed",
     [](const std::string& m) {
         ASSERT_NO_FATAL_FAILURE(DropTheSharesOwnVersions(m));
         CutSourceObjectFile(m, 60);
     },
     {"Main/doc/s.txt: Share with missing base is kept: its archive holds its base's revisions, but the base's "
      "entry, which names its versions, is lost. The base's repository needs to be restored from a backup."},
     {"Main/doc/s.txt: Share with missing base is kept: its archive holds its base's revisions, but the base's "
      "entry, which names its versions, is lost. The base's repository needs to be restored from a backup."},
     [](const std::string& m) {
         CRepositoryObj doc;
         ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString((m + "/aaaaaaad/aaaaaaad.rpo").c_str()), doc,
                                                                false, false, false, nullptr));
         const CRepositoryFile* share = doc.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>("s.txt"));
         ASSERT_NE(share, nullptr);
         EXPECT_NE(share->m_nFlags & CRepositoryFile::kShare, 0u);
         EXPECT_STREQ(share->GetSharedFileList()->GetStringAt(1)->GetSafeStringPtr(), "Main/src/s.txt");
         EXPECT_TRUE(fs::exists(m + "/aaaaaaad/data/s.txt.link"));
     },
     false},
    // A damaged path to the base: the base that lists the share is found.
    {"a share's path to its base is damaged",
     [](const std::string& m) {
         CRepositoryDatabase db;
         ASSERT_TRUE(db.Initialize(CKRString(m.c_str()), nullptr));
         compacttest::ObjectFile doc(db, "doc", "aaaaaaad", 0);
         ASSERT_TRUE(doc.Ok());
         CRepositoryFile* share = doc.File("s.txt");
         share->DeleteFromSharedFileList("Main/src/s.txt");
         share->AddToSharedFileList("Main/src/s.tzt");
         ASSERT_TRUE(doc.Write());
     },
     {"Main/doc/s.txt: Share with missing base will be relinked to the base that lists it."},
     {"Main/doc/s.txt: Share with missing base relinked to the base that lists it."},
     [](const std::string& m) {
         CRepositoryObj doc;
         ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(CKRString((m + "/aaaaaaad/aaaaaaad.rpo").c_str()), doc,
                                                                false, false, false, nullptr));
         const CRepositoryFile* share = doc.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>("s.txt"));
         ASSERT_NE(share, nullptr);
         EXPECT_STREQ(share->GetSharedFileList()->GetStringAt(1)->GetSafeStringPtr(), "Main/src/s.txt");
     },
     true},
    // One changed digit in the .info's repository version of the share
    // base's current version: the data file holds the revision whole, so
    // its reference, the events of its version and the share stay; the
    // disagreement is reported.
    {"a share base's current version has another repository version in the .info",
     [](const std::string& m) {
         ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(CKRString((m + "/aaaaaaab/data/s.txt.info").c_str()),
                                                                "1.1", "Repo Version:  ", "5", false),
                   0);
         EXPECT_EQ(HistoryVersions(m + "/aaaaaaab/aaaaaaab_event.rpo", "s.txt"),
                   (std::vector<std::string>{"1", "2"}));
     },
     {"aaaaaaab.rpo    :s.txt - Repo Version inconsistency for [1.1]. [5] expected be [2]. The data file holds the "
      "revision whole: the reference is kept."},
     {"aaaaaaab.rpo    :s.txt - Repo Version inconsistency for [1.1]. [5] expected be [2]. The data file holds the "
      "revision whole: the reference is kept."},
     [](const std::string& m) {
         EXPECT_EQ(HistoryVersions(m + "/aaaaaaab/aaaaaaab_event.rpo", "s.txt"), (std::vector<std::string>{"1", "2"}));
         EXPECT_EQ(NamedVersions(m + "/aaaaaaab/aaaaaaab.rpo", "s.txt"), (std::vector<std::string>{"1.0", "1.1"}));
         EXPECT_EQ(NamedVersions(m + "/aaaaaaad/aaaaaaad.rpo", "s.txt"), (std::vector<std::string>{"1.0", "1.1"}));
     },
     false},
};

void PrintTo(const NamedCase& c, std::ostream* out)
{
    *out << c.name;
}

class NamedKept : public ::testing::TestWithParam<NamedCase>
{
};

TEST_P(NamedKept, WhatABranchNamesIsKeptAndOneRepairSettles)
{
    const NamedCase& c = GetParam();
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
    c.damage(mainline);
    const auto options = [](CSCMAnalyzer& e) {
        e.m_bCrossCheckArchiveFiles = true;
        e.m_bAnalyzeArchiveDeltaFiles = true;
    };

    const auto damaged = mainlinetest::Manifest(mainline);
    const mainlinetest::PassRun analyzed = mainlinetest::RunPass(mainline, false, options);
    for (const std::string& text : c.planned)
        EXPECT_TRUE(analyzed.Has(text)) << text << "\n" << analyzed.All();
    EXPECT_EQ(mainlinetest::Differences(damaged, mainlinetest::Manifest(mainline)), "");

    const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true, options);
    for (const std::string& text : c.repaired)
        EXPECT_TRUE(repaired.Has(text)) << text << "\n" << repaired.All();
    if (c.written != nullptr) {
        EXPECT_EQ(mainlinetest::Differences(damaged, mainlinetest::Manifest(mainline)), c.written);
    }
    if (c.after)
        c.after(mainline);

    const mainlinetest::PassRun next = mainlinetest::RunPass(mainline, false, options);
    if (c.cleanAfter) {
        EXPECT_EQ(next.summary, "\n** Finished: no problems were found **") << next.All();
    }
    // Savepoints included: a file the second repair leaves as it is keeps
    // the savepoint that may hold what the first one took out of it.
    const auto repairedOnce = mainlinetest::Manifest(mainline);
    const mainlinetest::PassRun again = mainlinetest::RunPass(mainline, true, options);
    EXPECT_EQ(mainlinetest::Differences(repairedOnce, mainlinetest::Manifest(mainline)), "") << again.All();
    if (c.after)
        c.after(mainline);
}

INSTANTIATE_TEST_SUITE_P(Table, NamedKept, ::testing::ValuesIn(kNamedCases),
                         [](const ::testing::TestParamInfo<NamedCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A cancel answered to a line of the cross-check comes once the branch file
// is written (its findings and what it changed stand): the events of a
// version it took off a file's records go with them in the same run, so
// the next analysis finds nothing the canceled repair made.
TEST(RepairConverges, ACancelDuringTheCrossCheckTakesTheEventsOfARemovedVersionToo)
{
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
    // A save of 1.4 cut short: the data file ends inside its record, and
    // the .info never got its block.
    CutInfoBefore(mainline, "f.txt", "1.4");
    const std::string data = mainline + "/aaaaaaab/data/f.txt";
    const std::string bytes = ReadBytes(data);
    const size_t header = bytes.find("Current Version:  1.4\n");
    ASSERT_NE(header, std::string::npos);
    const size_t close = bytes.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", header);
    ASSERT_NE(close, std::string::npos);
    ::chmod(data.c_str(), 0600);
    WriteBytes(data, bytes.substr(0, close + 27 + 5));
    const std::string history = mainline + "/aaaaaaab/aaaaaaab_event.rpo";
    const std::vector<std::string> eventsBefore = HistoryVersions(history, "f.txt");
    ASSERT_FALSE(eventsBefore.empty());
    ASSERT_EQ(eventsBefore.back(), "5");
    const auto crossCheck = [](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = true; };

    const std::string removed = "aaaaaaab.rpo    :f.txt [5] -> 1.4 - *** ERROR *** internal version not found in "
                                ".info file. Repair removed invalid reference.";
    const mainlinetest::PassRun canceled = mainlinetest::RunPass(mainline, true, crossCheck, removed);
    EXPECT_EQ(canceled.result, 1) << canceled.All();
    EXPECT_TRUE(canceled.Has(removed)) << canceled.All();
    EXPECT_EQ(NamedVersions(mainline + "/aaaaaaab/aaaaaaab.rpo", "f.txt"), (std::vector<std::string>{"1.0"}));
    for (const std::string& version : HistoryVersions(history, "f.txt"))
        EXPECT_EQ(version, "1");

    const mainlinetest::PassRun next = mainlinetest::RunPass(mainline, false, crossCheck);
    EXPECT_EQ(next.summary, "\n** Finished: no problems were found **") << next.All();
}

}  // namespace

// ---- findings a repair cannot mend ------------------------------------------------

// A record the .info never names (an orphan no branch names) whose version
// line is garbled after the version: the listing still reads its revision,
// but the repair hides only a record that opens as a save writes it. The
// analysis says so too: the finding is unresolved, never one a repair is
// recommended for and then leaves.
TEST(RepairConverges, AnOrphanRecordTheRepairCannotHideIsUnresolvedInTheAnalysisToo)
{
    for (const char* options : {"d", "cd"}) {
        SCOPED_TRACE(options);
        ScratchDir scratch;
        const std::string database = scratch / "db";
        ASSERT_TRUE(cannotread::WriteSampleDatabase(false, database));
        const std::string path = database + "/aaaaaaaa/data/readme.txt";
        const std::string bytes = ReadBytes(path);
        const std::string opening = "/*/*/*/*/*/DH 1/*/*/*/*/*/\nCurrent Version:  1.3\n";
        const size_t at = bytes.find(opening);
        ASSERT_NE(at, std::string::npos);
        // The last record again as revision 1.4, the line feed after its
        // version turned into a blank.
        std::string record = bytes.substr(at);
        for (size_t p = record.find("Version:  1.3"); p != std::string::npos; p = record.find("Version:  1.3", p + 1))
            record[p + 12] = '4';
        record[opening.size() - 1] = ' ';
        WriteBytes(path, bytes + record);
        const std::string damaged = ReadBytes(path);
        const auto set = [options](CSCMAnalyzer& e) {
            e.m_bCrossCheckArchiveFiles = std::string(options).find('c') != std::string::npos;
            e.m_bAnalyzeArchiveDeltaFiles = true;
        };

        for (const bool repair : {false, true, false}) {
            const mainlinetest::PassRun run = mainlinetest::RunPass(database, repair, set);
            EXPECT_TRUE(cannotread::HasLineWith(run, {"1.4  -> Revision not referenced in .info file!"})) << run.All();
            EXPECT_FALSE(cannotread::HasLineWith(run, {"-> Fixed."})) << run.All();
            EXPECT_EQ(run.summary.find("It is recommended that you run Repair"), std::string::npos) << run.summary;
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
            EXPECT_TRUE(ReadBytes(path) == damaged);
        }
    }
}

// ---- a share link whose other end's repository lost entries ---------------------------

namespace {

// True when the object file at path holds the file entry name.
bool ObjectFileHolds(const std::string& path, const char* name)
{
    CRepositoryObj object;
    if (!CRepositoryDatabase::ReadRepositoryObjFile(CKRString(path.c_str()), object, false, false, false, nullptr))
        return false;
    return object.m_files.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name)) != nullptr;
}

// The object file of the sample's repository (directory, branch 0) written
// without the file name, kept as its savepoint, then cut to 60 bytes.
void CutLeavingASavepointWithout(const std::string& mainline, const char* repository, const char* directory,
                                 const char* name)
{
    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
    compacttest::ObjectFile object(db, repository, directory, 0);
    ASSERT_TRUE(object.Ok());
    const std::string path = mainline + "/" + directory + "/" + directory + ".rpo";
    const std::string whole = ReadBytes(path);
    ASSERT_TRUE(object.Obj().RemoveRepositoryFile(name));
    ASSERT_TRUE(object.Write());
    WriteBytes(mainline + "/" + directory + "/" + directory + ".rp~", ReadBytes(path));
    WriteBytes(path, whole.substr(0, 60));
}

// The object file at path cut to 60 bytes, with no savepoint.
void CutWithoutASavepoint(const std::string& path)
{
    WriteBytes(path, ReadBytes(path).substr(0, 60));
    fs::remove(path.substr(0, path.size() - 1) + "~");
}

}  // namespace

// The base of a share as the system writes it (no version records of its
// own, no archive files of its own) is not found, or the share a base lists
// is not found, because the object file of the repository that would hold
// it was found damaged: the repository is rebuilt from the global list or
// recovered from an older savepoint and the damaged file set aside. The
// share or the base's list entry may still be in that file, so it is kept,
// with the same unresolved line in every later run, while the set-aside
// file stands: no run after the first repair recommends a repair or changes
// a byte. So is a share whose base's repository leaves its branch, its
// damaged object file left detached in the directory the share's .link
// names.
TEST(RepairConverges, AShareWhoseOtherEndsRepositoryLostEntriesIsKeptWhileTheDamagedFileIsSetAside)
{
    const std::string keptShare =
        "Main/doc/s.txt: Share with missing base is kept: its base Main/src/s.txt cannot be looked for, as the "
        "object file of its repository [Main/src] was found damaged and is kept as aaaaaaab/aaaaaaab.rpo.bad; the "
        "repository may have lost entries. The repository's object file needs to be restored from a backup.";
    struct Case
    {
        const char* name;
        bool withLib;                                    // src has a sub-repository (it can be rebuilt)
        std::function<void(const std::string&)> damage;  // given the mainline
        std::string line;                                // in every run
        bool shareKept;
        const char* loaded = "";                         // how the analysis loads the damaged repository
    };
    const Case cases[] = {
        {"the base's repository is rebuilt from the global list", true,
         [](const std::string& m) { CutWithoutASavepoint(m + "/aaaaaaab/aaaaaaab.rpo"); },
         keptShare, true, "  - Repository will be reconstructed from global repository list. Some data will be lost."},
        {"the base's repository is recovered from a savepoint without the base", false,
         [](const std::string& m) { CutLeavingASavepointWithout(m, "src", "aaaaaaab", "s.txt"); }, keptShare, true,
         "  - Repository will be recovered from last internal savepoint. Some data will be lost."},
        {"the share's repository is recovered from a savepoint without the share", false,
         [](const std::string& m) { CutLeavingASavepointWithout(m, "doc", "aaaaaaad", "s.txt"); },
         "Main/src/s.txt: Shared base file's link to Main/doc/s.txt is kept: the share cannot be looked for, as the "
         "object file of its repository [Main/doc] was found damaged and is kept as aaaaaaad/aaaaaaad.rpo.bad; the "
         "repository may have lost entries. The repository's object file needs to be restored from a backup.",
         false},
        {"the base's repository is removed from its branch", false,
         [](const std::string& m) {
             CutWithoutASavepoint(m + "/aaaaaaab/aaaaaaab.rpo");
             ASSERT_EQ(CSCMArchiveObjMgr(CKRString(m.c_str()), CKRString(), false, false)
                           .createArchiveLinkFiles("/aaaaaaab/data", "/aaaaaaad/data", "s.txt"),
                       0);
             // No archived revisions of the base to follow either.
             fs::remove(m + "/aaaaaaab/data/s.txt");
             fs::remove(m + "/aaaaaaab/data/s.txt.info");
         },
         "Main/doc/s.txt: Share with missing base is kept: its base Main/src/s.txt cannot be looked for, as no "
         "repository of the branch uses the archive directory aaaaaaab that its .link names, whose object file of the "
         "branch was left there, detached, when its repository was removed from the branch. The repository's object "
         "file needs to be restored from a backup.",
         true, "  - Repository will be removed from branch."},
        // Only a regular file set aside is the mark: a whole object file
        // without the base, beside a link in the set-aside file's place,
        // shows the base gone.
        {"the base is gone and a symbolic link stands in the set-aside file's place", false,
         [](const std::string& m) {
             CutLeavingASavepointWithout(m, "src", "aaaaaaab", "s.txt");
             const std::string path = m + "/aaaaaaab/aaaaaaab.rpo";
             WriteBytes(path, ReadBytes(path.substr(0, path.size() - 1) + "~"));
             fs::create_symlink("aaaaaaab.rp~", path + ".bad");
         },
         "", false},
    };
    for (const Case& c : cases) {
        for (const bool crossCheck : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (crossCheck ? ", cross-checked" : ""));
            ScratchDir scratch;
            const std::string m = compacttest::WriteSample(scratch.path(), c.withLib);
            ASSERT_FALSE(m.empty()) << compacttest::FailedStep();
            // A share as the system writes it: its versions are its base's,
            // and no archive file of its own leads to them.
            ASSERT_NO_FATAL_FAILURE(DropTheSharesOwnVersions(m));
            fs::remove(m + "/aaaaaaad/data/s.txt.link");
            c.damage(m);
            const auto set = [crossCheck](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = crossCheck; };

            const auto damaged = mainlinetest::Manifest(m);
            const mainlinetest::PassRun analyzed = mainlinetest::RunPass(m, false, set);
            EXPECT_EQ(mainlinetest::Differences(damaged, mainlinetest::Manifest(m)), "");
            if (*c.loaded != '\0') {
                EXPECT_TRUE(analyzed.Has(c.loaded)) << analyzed.All();
            }
            mainlinetest::RunPass(m, true, set);
            const auto repairedOnce = mainlinetest::Manifest(m);
            const mainlinetest::PassRun next = mainlinetest::RunPass(m, false, set);
            const mainlinetest::PassRun again = mainlinetest::RunPass(m, true, set);
            EXPECT_EQ(mainlinetest::Differences(repairedOnce, mainlinetest::Manifest(m)), "") << again.All();
            EXPECT_EQ(next.summary.find("It is recommended that you run Repair"), std::string::npos) << next.All();
            if (!c.line.empty()) {
                for (const mainlinetest::PassRun* run : {&analyzed, &next, &again})
                    EXPECT_TRUE(run->Has(c.line)) << c.line << "\n" << run->All();
            }
            EXPECT_EQ(ObjectFileHolds(m + "/aaaaaaad/aaaaaaad.rpo", "s.txt"), c.shareKept) << analyzed.All();
        }
    }
}

// A flipped byte in a file record's name or version number: the
// cross-check keeps the value where it stands, unresolved, and rewrites the
// object file for another fix. The savepoint, which holds the right value,
// stays as it was and is not replaced by the damaged file.
TEST(RepairConverges, AValueFailingItsCheckKeepsTheSavepointThatHoldsItWhole)
{
    struct Damage
    {
        const char* what;
        std::function<void(CRepositoryFile&)> flip;
    };
    const Damage damages[] = {
        {"version number", [](CRepositoryFile& f) { f.m_versions.FetchSCMVersionInfoAt(1)->m_internalVersion = "1\x14" "0"; }},
        {"file name", [](CRepositoryFile& f) { f.m_name = "f9txt"; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ScratchDir scratch;
        const std::string mainline = compacttest::WriteSample(scratch.path());
        ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
        const std::string path = mainline + "/aaaaaaab/aaaaaaab.rpo";
        const std::string whole = ReadBytes(path);
        {
            CRepositoryDatabase db;
            ASSERT_TRUE(db.Initialize(CKRString(mainline.c_str()), nullptr));
            compacttest::ObjectFile src(db, "src", "aaaaaaab", 0);
            ASSERT_TRUE(src.Ok());
            CRepositoryFile* f = src.File("f.txt");
            ASSERT_NE(f, nullptr);
            damage.flip(*f);
            f->m_nSize += 1;  // a fix that rewrites the object file
            ASSERT_TRUE(src.Write());
        }
        WriteBytes(mainline + "/aaaaaaab/aaaaaaab.rp~", whole);
        const auto crossCheck = [](CSCMAnalyzer& e) { e.m_bCrossCheckArchiveFiles = true; };
        const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true, crossCheck);
        EXPECT_NE(repaired.All().find("internal version not found in .info file."), std::string::npos) << repaired.All();
        EXPECT_NE(ReadBytes(path), whole);
        EXPECT_EQ(ReadBytes(mainline + "/aaaaaaab/aaaaaaab.rp~"), whole);
        // A second repair leaves it too.
        mainlinetest::RunPass(mainline, true, crossCheck);
        EXPECT_EQ(ReadBytes(mainline + "/aaaaaaab/aaaaaaab.rp~"), whole);
    }
}

// A "_uniq.rpo" that cannot be read is re-initialized: the name it hands
// out is past every archive directory the global list names, also one
// whose directory is gone, so that no new repository takes that entry's
// name.
TEST(RepairConverges, TheReinitializedUniqueNameIsPastEveryNameTheGlobalListHolds)
{
    ScratchDir scratch;
    const std::string mainline = compacttest::WriteSample(scratch.path());
    ASSERT_FALSE(mainline.empty()) << compacttest::FailedStep();
    std::string last;
    for (const auto& entry : fs::directory_iterator(mainline))
        if (entry.is_directory() && entry.path().filename().string().rfind("aaaa", 0) == 0)
            last = std::max(last, entry.path().filename().string());
    ASSERT_FALSE(last.empty());
    fs::rename(mainline + "/" + last, scratch.path() + "/aside");
    WriteBytes(mainline + "/Main_uniq.rpo", std::string("\x01u\xff\xff", 4));
    const mainlinetest::PassRun repaired = mainlinetest::RunPass(mainline, true);
    EXPECT_TRUE(repaired.Has("Failed to read _uniq database file. File was re-initialized")) << repaired.All();
    EXPECT_FALSE(fs::exists(mainline + "/" + last));
    CKRString name;
    ASSERT_TRUE(CRepositoryDatabase::ReadLastUniqueNameFile(CKRString((mainline + "/Main_uniq.rpo").c_str()), name));
    EXPECT_GT(std::string(name.GetSafeStringPtr()), last);
}
