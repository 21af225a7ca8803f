// What every list file writer and reader must survive: analysis that
// writes nothing, a write fault at each step, a file of another owner, new
// files holding passwords, and every truncation of each body.
#include "ServerFileFixtures.h"
#include "ServerListFiles.h"

#include "KRFileFaults.h"
#include "KRLogFront.h"
#include "ScopedTempDir.h"
#include "KRMailMessage.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace serverdbtest;

namespace {

void Truncate(const std::string& path, size_t cut)
{
    WriteWhole(path, ReadWhole(path).substr(0, cut));
}

// A server directory in which every reader that writes while it reads
// finds something to write.
void LayDownWorkForEveryReader(const std::string& d)
{
    for (const serverfiles::Kind& kind : serverfiles::Kinds())
        ASSERT_TRUE(kind.write(d, "kept")) << kind.name;
    // Mainline list damaged, its savepoint good.
    WriteWhole(d + "/SCMREPOS.SDB~", ReadWhole(d + "/SCMREPOS.SDB"));
    Truncate(d + "/SCMREPOS.SDB", 20);
    // Users damaged, no savepoint.
    Truncate(d + "/SCMUSERS.SDB", 20);
    // Groups of an older sub-version.
    std::string groups = ReadWhole(d + "/SCMGROUP.SDB");
    groups.back() = 2;
    WriteWhole(d + "/SCMGROUP.SDB", groups);
    // Two configurations with one id.
    CSCMKRDatabaseConfigurationList configurations;
    for (const char* name : {"a", "b"}) {
        auto* configuration = new CSCMKRDatabaseConfiguration;
        configuration->m_nDBRecordID = 5;
        configuration->SetConfigurationName(name);
        configurations.AddKRDatabaseConfigurationToList(configuration);
    }
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteKRDatabaseConfigurationListFile(S(d + "/KRDBCONF.SDB"), configurations, crc,
                                                                         false));
    // Custom fields missing; workflows missing with a savepoint.
    ::unlink((d + "/SCMCUSTF.SDB").c_str());
    ::rename((d + "/SCMWKFLW.SDB").c_str(), (d + "/SCMWKFLW.SDB~").c_str());
    // Reports and triggers of older versions, the triggers in the older file.
    ::unlink((d + "/SCMTRIGS2.SDB").c_str());
    const std::pair<const char*, const char*> older[] = {{"report-v1", "SCMREPORTS.SDB"},
                                                         {"triggers-v1", "SCMTRIGS.SDB"}};
    for (const auto& [which, name] : older)
        ASSERT_NO_FATAL_FAILURE(WriteOlderFile(which, d + "/" + name));
    // A mail queue without a message to send.
    CKRMailMessageList mail;
    auto* message = new CKRMailMessage;
    message->m_nDBRecordID = 1;
    message->m_bMarkedForDeletion = 1;
    mail.AddMailMessageToList(message);
    ASSERT_TRUE(CSCMServerDatabase::WriteMailMessagesListFile(S(d + "/SCMMAIL.SDB"), mail, false));
}

// Every reader of the server pass, in one analysis mode.
void ReadEverything(CSCMServerDatabase& db, int mode)
{
    CSCMOptions options;
    db.ReadSCMOptions(options);
    CDbRepositoryList mainlines;
    db.ReadDbRepositoryList(mainlines, mode);
    CSCMCachedUserDetailList users;
    db.ReadSCMUserList(users, mode);
    CSCMSecurityGroupList groups;
    db.ReadSCMSecurityGroupList(groups, mode);
    CSCMKRDatabaseConfigurationList configurations;
    db.ReadKRDatabaseConfigurationList(configurations, mode);
    CSCMCustomFieldList fields;
    unsigned char isOld = 0;
    db.ReadCustomFieldList(fields, &isOld, mode);
    CSCMStateList states;
    CSCMWorkflowList workflows;
    db.ReadStateAndWorkflowLists(states, workflows, &isOld, mode);
    CKRMailMessageList mail;
    db.ReadMailMessagesList(mail, mode);
    CSCMTriggerList triggers;
    db.ReadTriggerList(triggers, mode);
    CSCMReportList reports;
    unsigned int crc = 0;
    CSCMServerDatabase::ReadReportListFile(db.DbFilePath("SCMREPORTS.SDB"), reports, crc, true, mode);
    CSCMNamedFilterList filters;
    db.ReadNamedFilterList(filters);
    CSCMProxyServerItemList proxies;
    db.ReadProxyServerList(proxies);
}

}  // namespace

TEST(ServerFileSafety, AnalysisWritesNothingAndRepairWritesEveryFix)
{
    ScratchDir dir;
    LayDownWorkForEveryReader(dir.path());
    const serverdbtest::Manifest before = serverdbtest::ManifestOf(dir.path());
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    {
        LogCapture log;
        ReadEverything(db, 1);
        EXPECT_GE(log.Count(5), 3) << log.Dump();
    }
    EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), before) << "analysis wrote a file";

    LogCapture log;
    ReadEverything(db, 2);
    const serverdbtest::Manifest after = serverdbtest::ManifestOf(dir.path());
    for (const char* name : {"SCMREPOS.SDB", "SCMUSERS.SDB", "SCMGROUP.SDB", "KRDBCONF.SDB", "SCMCUSTF.SDB",
                             "SCMWKFLW.SDB", "SCMREPOS.SDB.bad", "SCMUSERS.SDB.bad", "SCMREPORTS.SDB",
                             "SCMTRIGS2.SDB"}) {
        ASSERT_TRUE(after.count(name)) << name;
        EXPECT_TRUE(before.count(name) == 0 || before.at(name) != after.at(name)) << name << " was not written";
    }
    EXPECT_EQ(after.count("SCMMAIL.SDB"), 0u) << "the queue without a message to send was kept";
    for (const char* name : {"SCMOPTNS.SDB", "SCMTRIGS.SDB", "SCMFILTERS.SDB", "SCMPROXY.SDB"})
        EXPECT_EQ(after.at(name), before.at(name)) << name;
}

// A write that fails at any step leaves the old file as it was and
// readable; the next write works.
TEST(ServerFileSafety, WriteFaultAtEachStepLeavesTheOldFile)
{
    const CKRFileFaults::Operation steps[] = {CKRFileFaults::kOpenForWrite, CKRFileFaults::kWrite,
                                              CKRFileFaults::kSync, CKRFileFaults::kLink, CKRFileFaults::kRename};
    for (const serverfiles::Kind& kind : serverfiles::Kinds()) {
        ScratchDir reference;
        ASSERT_TRUE(kind.write(reference.path(), "old"));
        const std::string oldState = kind.read(reference.path());
        ASSERT_TRUE(kind.write(reference.path(), "new"));
        const std::string newState = kind.read(reference.path());
        ASSERT_NE(oldState, newState);
        for (CKRFileFaults::Operation step : steps) {
            SCOPED_TRACE(testing::Message() << kind.name << " fault at operation " << step);
            ScratchDir dir;
            ASSERT_TRUE(kind.write(dir.path(), "old"));
            LogCapture log;
            bool written = false;
            {
                CKRFileFaultsScope faults;
                CKRFileFaults::FailNth(step, 1, EIO, dir.path());
                written = kind.write(dir.path(), "new");
            }
            EXPECT_EQ(kind.read(dir.path()), written ? newState : oldState);
            EXPECT_EQ(written, step == CKRFileFaults::kLink) << "only a missing savepoint lets the write go on";
            EXPECT_FALSE(dbtest::Exists(dir / (std::string(kind.name) + "~~~")));
            EXPECT_TRUE(kind.write(dir.path(), "new"));
            EXPECT_EQ(kind.read(dir.path()), newState);
            EXPECT_EQ(log.Dump().find(serverfiles::kPassword), std::string::npos);
        }
    }
}

TEST(ServerFileSafety, RewriteKeepsAnotherOwnersUidAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file another owner";
    for (const serverfiles::Kind& kind : serverfiles::Kinds()) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        const std::string file = dir / kind.name;
        ASSERT_TRUE(kind.write(dir.path(), "old"));
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
        ASSERT_TRUE(kind.write(dir.path(), "new"));
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
        EXPECT_EQ(status.st_mode & 07777, 0664u);
    }
}

// A new file that holds passwords, its temporary and its savepoint are
// the owner's alone from their first byte on; so is the kept copy of a
// damaged one. No password is stored or logged in clear.
TEST(ServerFileSafety, SecretFilesAreNeverReadableByOthers)
{
    const mode_t oldMask = ::umask(0022);
    for (const char* name : {"SCMOPTNS.SDB", "SCMUSERS.SDB", "SCMPROXY.SDB"}) {
        SCOPED_TRACE(name);
        const serverfiles::Kind kind = serverfiles::KindOf(name);
        ScratchDir dir;
        const std::string file = dir / name;
        // A writer that ends at its first write leaves its temporary behind.
        const testsupport::ChildTemporaries temporaries;
        const pid_t child = ::fork();
        if (child == 0) {
            temporaries.Take();
            CKRFileFaults::CrashAtNth(CKRFileFaults::Bit(CKRFileFaults::kWrite), 1, dir.path());
            kind.write(dir.path(), "first");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        struct stat made {};
        ASSERT_EQ(::stat((file + "~~~").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0077, 0u);

        ASSERT_TRUE(kind.write(dir.path(), "first"));
        ASSERT_TRUE(kind.write(dir.path(), "second"));
        for (const std::string& path : {file, file + "~"}) {
            ASSERT_EQ(::stat(path.c_str(), &made), 0) << path;
            EXPECT_EQ(made.st_mode & 0777, 0600u) << path;
        }
        EXPECT_FALSE(serverdbtest::AnyFileContains(dir.path(), serverfiles::kPassword));
    }
    ::umask(oldMask);

    ScratchDir dir;
    ASSERT_TRUE(serverfiles::KindOf("SCMUSERS.SDB").write(dir.path(), "ann"));
    Truncate(dir / "SCMUSERS.SDB", 30);
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMCachedUserDetailList users;
    LogCapture log;
    db.ReadSCMUserList(users, 2);
    struct stat kept {};
    ASSERT_EQ(::stat((dir / "SCMUSERS.SDB.bad").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_EQ(log.Dump().find(serverfiles::kPassword), std::string::npos);
}

// Each body cut at every length is read without harm and never taken for
// the whole file; analysis-mode reads of the cut files write nothing.
TEST(ServerFileSafety, EveryTruncationOfEachBodyIsReadSafely)
{
    for (const serverfiles::Kind& kind : serverfiles::Kinds()) {
        SCOPED_TRACE(kind.name);
        ScratchDir dir;
        const std::string file = dir / kind.name;
        ASSERT_TRUE(kind.write(dir.path(), "whole"));
        const std::string whole = ReadWhole(file);
        const std::string wholeState = kind.read(dir.path());
        LogCapture quiet;
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            WriteWhole(file, whole.substr(0, cut));
            EXPECT_NE(kind.read(dir.path()), wholeState) << "cut at " << cut;
        }
        EXPECT_EQ(serverdbtest::ManifestOf(dir.path()).size(), 1u);
    }
}

// A repair keeps the damaged bytes under the first free name of ".bad",
// ".bad2", ...: a damaged copy an earlier repair kept may be the only copy
// of what it holds and is never written over. A copy that holds the same
// bytes (kept by a repair a crash cut short) is used again; with every name
// taken the file is left as it is, the line naming the way out.
TEST(ServerFileSafety, ARepairNeverWritesOverAnEarlierDamagedCopy)
{
    ScratchDir dir;
    const std::string file = dir / "SCMUSERS.SDB";
    ASSERT_TRUE(serverfiles::KindOf("SCMUSERS.SDB").write(dir.path(), "ann"));
    Truncate(file, 30);
    const std::string damaged = ReadWhole(file);
    WriteWhole(file + ".bad", "an earlier damaged copy");
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        WriteWhole(file, damaged);
        CSCMCachedUserDetailList users;
        LogCapture log;
        db.ReadSCMUserList(users, 2);
        EXPECT_TRUE(log.Has(1, "  - The damaged file was kept as " + file + ".bad2.")) << log.Dump();
        EXPECT_EQ(ReadWhole(file + ".bad"), "an earlier damaged copy");
        EXPECT_EQ(ReadWhole(file + ".bad2"), damaged);
        EXPECT_FALSE(dbtest::Exists(file + ".bad3"));
        EXPECT_NE(ReadWhole(file), damaged);
    }

    for (int n = 2; n <= 999; ++n)
        WriteWhole(file + ".bad" + std::to_string(n), "taken");
    WriteWhole(file, damaged);
    CSCMCachedUserDetailList users;
    LogCapture log;
    db.ReadSCMUserList(users, 2);
    EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem,
                        "  *** Problem: the damaged file \"" + file + "\" cannot be kept aside for its repair: every "
                        "name from \"" + file + ".bad\" to \"" + file + ".bad999\" is taken; nothing of it is "
                        "changed. Way out: move aside \"" + file + ".bad\" (this loses a damaged copy of it that an "
                        "earlier repair kept), then repair again. ***"))
        << log.Dump();
    EXPECT_EQ(ReadWhole(file), damaged);
}
