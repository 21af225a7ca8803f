// The server database pass over the fixture generator's sample server
// database: damaged files and duplicate ids with their lines, analyze that
// writes nothing, repair followed by a clean analyze and a second repair
// that changes no byte; the all-mainlines loop.
#include "MainlineTestSupport.h"

#include "DbRepository.h"
#include "KRFileFaults.h"
#include "RepositoryDatabase.h"
#include "SCMCustomFieldList.h"
#include "SCMNamedFilter.h"
#include "SCMProxyServerItem.h"
#include "SCMReport.h"
#include "SCMSecurityGroup.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMTrigger.h"
#include "SCMUserDetail.h"
#include "SCMWorkingDir.h"
#include "SCMWorkflow.h"
#include "ServerFixture.h"

#include <cerrno>
#include <functional>

using mainlinetest::Differences;
using mainlinetest::PassRun;
using mainlinetest::RunPass;

namespace {

// The manifest of the server folder without the lock file that opening
// the database creates.
std::map<std::string, std::string> ServerManifest(const std::string& folder)
{
    auto manifest = mainlinetest::Manifest(folder);
    manifest.erase("SCMSRVR.LCK");
    return manifest;
}

class ServerPass : public ::testing::Test
{
public:
    void SetUp() override { ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str()))); }

    std::string File(const char* name) const { return server + "/" + name; }

    // Rewrites the file at path without its last n bytes.
    static void Cut(const std::string& path, size_t n)
    {
        const std::string bytes = ReadBytes(path);
        ASSERT_GT(bytes.size(), n);
        WriteBytes(path, bytes.substr(0, bytes.size() - n));
    }

    // Adds the mainline name (active or not) to the server's list, with its
    // mainline database under "SCMRepos/".
    void AddMainline(const char* name, bool active)
    {
        CDbRepositoryList list;
        unsigned int crc = 0;
        const CKRString path(File("SCMREPOS.SDB").c_str());
        ASSERT_TRUE(CSCMServerDatabase::ReadDbRepositoryListFile(path, list, crc, false));
        auto* entry = new CDbRepository;
        entry->m_nDBRecordID = list.GetCount() + 1;
        entry->m_strName = name;
        entry->m_strPath = name;
        entry->m_nOrder = static_cast<int16_t>(list.GetCount() + 1);
        entry->m_bActive = active ? 1 : 0;
        list.AddDbRepositoryToList(entry);
        ASSERT_TRUE(CSCMServerDatabase::WriteDbRepositoryListFile(path, list, crc, false));
        const std::string mainline = server + "/SCMRepos/" + name;
        std::filesystem::create_directories(mainline);
        CVKDateTime when = mainlinetest::SampleDate();
        ASSERT_TRUE(CRepositoryDatabase::CreateRepositoryWithDefaults(CKRString(mainline.c_str()), name, "", "admin",
                                                                      &when, false));
    }

    ScratchDir scratch;
    std::string server = scratch.path() + "/SCMServDb";
};

// Stores id as the record id of the group, or the user, named name.
void SetGroupId(const std::string& path, const char* name, uint32_t id)
{
    CSCMSecurityGroupList list;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMSecurityGroupListFile(CKRString(path.c_str()), list, crc, false, 0));
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (CSCMSecurityGroup* group = list.FetchSCMSecurityGroupAt(i); group->m_strName.Compare(name, false) == 0)
            group->m_nDBRecordID = id;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMSecurityGroupListFile(CKRString(path.c_str()), list, crc, false));
}

void SetUserId(const std::string& path, const char* name, uint32_t id)
{
    CSCMCachedUserDetailList list;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(CKRString(path.c_str()), list, crc, false));
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (CSCMCachedUserDetail* user = list.FetchSCMCachedUserDetailAt(i); user->m_strLoginName.Compare(name, false) == 0)
            user->m_nDBRecordID = id;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMUserListFile(CKRString(path.c_str()), list, crc, false));
}

}  // namespace

TEST_F(ServerPass, DamagedFilesAndDuplicateIds)
{
    struct Case
    {
        const char* name;
        std::function<void(ServerPass&)> damage;
        std::vector<std::string> analyzeTexts;
        std::vector<std::string> repairTexts;
        std::function<void(ServerPass&)> afterRepair;
    };
    const std::vector<Case> cases = {
        {"a group id used twice",
         [](ServerPass& t) { SetGroupId(t.File("SCMGROUP.SDB"), "Developers", 1); },
         {"  Security group record with duplicate internal id found : Developers",
          "Internal IDs will be reassigned - security group assignments will need to be verified manually."},
         {"  Security group record with duplicate internal id found : Developers",
          "Internal IDs were reassigned - security group assignments will need to be verified manually."},
         nullptr},
        {"a user id used twice",
         [](ServerPass& t) { SetUserId(t.File("SCMUSERS.SDB"), "dev", 1); },
         {"  User detail record with duplicate internal id found : dev",
          "Internal IDs will be reassigned - security group assignments will need to be verified manually."},
         {"Internal IDs were reassigned - security group assignments will need to be verified manually."},
         nullptr},
        {"a cut mail queue",
         [](ServerPass& t) { Cut(t.File("SCMMAIL.SDB"), 7); },
         {"The mail queue is invalid and will be removed.  Any pending messages will be lost."},
         {"The invalid mail queue was removed."},
         [](ServerPass& t) {
             EXPECT_FALSE(PathExists(t.File("SCMMAIL.SDB")));
             EXPECT_TRUE(PathExists(t.File("SCMMAIL.SDB.bad")));  // the damaged queue is kept aside
         }},
        {"a cut trigger file",
         [](ServerPass& t) { Cut(t.File("SCMTRIGS2.SDB"), 5); },
         {"File will be reinitialized with any data recovered from corrupt file.  Some trigger information may be "
          "lost."},
         {"Reintializing with any data recovered from corrupt file.  Some trigger information may be lost."},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(server);
        ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
        c.damage(*this);

        const auto before = ServerManifest(server);
        const PassRun analyzed = RunPass(server, false);
        EXPECT_EQ(analyzed.result, -1);
        for (const std::string& text : c.analyzeTexts)
            EXPECT_TRUE(analyzed.Has(text)) << text << "\n" << analyzed.All();
        EXPECT_EQ(Differences(before, ServerManifest(server)), "");  // analyze writes nothing

        const PassRun repaired = RunPass(server, true);
        EXPECT_EQ(repaired.result, 0) << repaired.All();
        for (const std::string& text : c.repairTexts)
            EXPECT_TRUE(repaired.Has(text)) << text << "\n" << repaired.All();
        if (c.afterRepair)
            c.afterRepair(*this);

        const PassRun clean = RunPass(server, false);
        EXPECT_EQ(clean.result, 0) << clean.All();
        EXPECT_EQ(clean.summary, "\n** Finished: no problems were found **");
        const auto repairedOnce = ServerManifest(server);
        EXPECT_EQ(RunPass(server, true).result, 0);
        EXPECT_EQ(Differences(repairedOnce, ServerManifest(server)), "");  // a second repair changes no byte
    }
}

// A custom field file of an older version of its format is no damage.
TEST_F(ServerPass, OlderCustomFieldFileIsNoDamage)
{
    std::string bytes = ReadBytes(File("SCMCUSTF.SDB"));
    bytes[0] = 1;
    WriteBytes(File("SCMCUSTF.SDB"), bytes);
    const PassRun run = RunPass(server, false);
    EXPECT_EQ(run.result, 0) << run.All();
    EXPECT_FALSE(run.Has("File will be reinitialized with any data recovered from corrupt file.  Some custom field "
                         "definitions may be lost."));
    EXPECT_EQ(run.summary, "\n** Finished: no problems were found **");
}

// A server file that is there but cannot be opened is never replaced.
TEST_F(ServerPass, UnopenableFileIsLeftAndUnresolved)
{
    std::filesystem::remove(File("SCMMAIL.SDB"));
    std::filesystem::create_directory(File("SCMMAIL.SDB"));
    const PassRun run = RunPass(server, true);
    EXPECT_EQ(run.result, -1);
    // Not read, so not called invalid: reported with the system's reason.
    EXPECT_TRUE(run.Has("Cannot read " + File("SCMMAIL.SDB") + ": Is a directory. It is left as it is."))
        << run.All();
    EXPECT_EQ(run.All().find("will be removed"), std::string::npos) << run.All();
    EXPECT_TRUE(std::filesystem::is_directory(File("SCMMAIL.SDB")));
    EXPECT_NE(run.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
        << run.summary;
}

TEST_F(ServerPass, AllMainlines)
{
    AddMainline("Second", true);  // with "Main" active and "Archive" inactive
    const std::string summaryLine = "\nAnalyzed 1 server database directory and 2 mainline database directories.";

    const PassRun all = RunPass(server, false, [](CSCMAnalyzer& e) { e.m_bAnalyzeAllMainlines = true; });
    EXPECT_EQ(all.result, 0) << all.All();
    EXPECT_TRUE(all.Has("\nActive mainline directory: " + server + "/SCMRepos/Main/")) << all.All();
    EXPECT_TRUE(all.Has("\nActive mainline directory: " + server + "/SCMRepos/Second/")) << all.All();
    EXPECT_EQ(all.All().find("SCMRepos/Archive"), std::string::npos);
    EXPECT_TRUE(all.Has("\n3 mainline branches defined.\n2 users defined.\n2 security groups defined."))
        << all.All();
    EXPECT_EQ(all.summary, "\n** Finished: no problems were found **" + summaryLine) << all.All();

    const PassRun serverOnly = RunPass(server, false);
    EXPECT_EQ(serverOnly.summary, "\n** Finished: no problems were found **");
    EXPECT_EQ(serverOnly.All().find("Active mainline directory"), std::string::npos);

    // A mainline of an older format is named and left; the loop goes on.
    std::string base = ReadBytes(server + "/SCMRepos/Main/Main_base.rpo");
    base[0] = 11;
    WriteBytes(server + "/SCMRepos/Main/Main_base.rpo", base);
    const PassRun old = RunPass(server, false, [](CSCMAnalyzer& e) { e.m_bAnalyzeAllMainlines = true; });
    EXPECT_NE(old.All().find("Cannot be analyzed: Old format. You must upgrade database format first."),
              std::string::npos)
        << old.All();
    EXPECT_TRUE(old.Has("\nActive mainline directory: " + server + "/SCMRepos/Second/")) << old.All();
    EXPECT_NE(old.summary.find("\nAnalyzed 1 server database directory and 1 mainline database directories."),
              std::string::npos)
        << old.summary;
}

// An active mainline whose base file gives no format it knows cannot be
// analyzed: the run names it, counts it unresolved and is never clean.
TEST_F(ServerPass, AMainlineOfUnknownFormatIsNoCleanRun)
{
    std::string base = ReadBytes(server + "/SCMRepos/Main/Main_base.rpo");
    base[0] = 0x5A;
    WriteBytes(server + "/SCMRepos/Main/Main_base.rpo", base);
    for (const bool repair : {false, true}) {
        const PassRun run = RunPass(server, repair, [](CSCMAnalyzer& e) { e.m_bAnalyzeAllMainlines = true; });
        EXPECT_NE(run.All().find("Cannot be analyzed: Unknown format."), std::string::npos) << run.All();
        EXPECT_EQ(run.result, -1) << run.All();
        EXPECT_EQ(run.summary, "\n** Finished: \n** There were 1 problems that could not be resolved **")
            << run.All();
    }
}

template <class List> std::string Serialized(const List& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
}

// What a reader takes from the list file of that name at path, as the
// request-buffer form of its list (or lists); empty when it cannot be read.
std::string ListRead(const std::string& name, const std::string& file)
{
    const CKRString path(file.c_str());
    unsigned int crc = 0;
    if (name == "SCMUSERS.SDB") {
        // Each user's id, login and tracker password (the form of the whole
        // list holds a time of the read).
        CSCMCachedUserDetailList list;
        if (!CSCMServerDatabase::ReadSCMUserListFile(path, list, crc, false))
            return "";
        std::string users;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CSCMCachedUserDetail* user = list.FetchSCMCachedUserDetailAt(i);
            users += std::to_string(user->GetDBRecordID()) + " " + user->m_strLoginName.GetSafeStringPtr() + " " +
                     user->m_strKRProPassword.GetSafeStringPtr() + "\n";
        }
        return users;
    }
    if (name == "SCMTRIGS2.SDB") {
        CSCMTriggerList list;
        return CSCMServerDatabase::ReadTriggerListFile(path, list, crc, false, 1) ? Serialized(list) : "";
    }
    if (name == "SCMREPORTS.SDB") {
        CSCMReportList list;
        return CSCMServerDatabase::ReadReportListFile(path, list, crc, false, 1) ? Serialized(list) : "";
    }
    if (name == "SCMFILTERS.SDB") {
        CSCMNamedFilterList list;
        return CSCMServerDatabase::ReadNamedFilterListFile(path, list, crc, false) ? Serialized(list) : "";
    }
    if (name == "SCMCUSTF.SDB") {
        CSCMCustomFieldList list;
        return CSCMServerDatabase::ReadCustomFieldListFile(path, list, crc, false, 1) ? Serialized(list) : "";
    }
    if (name == "SCMWKFLW.SDB") {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        return CSCMServerDatabase::ReadWorkflowListFile(path, states, workflows, crc, false, 1)
                   ? Serialized(states) + Serialized(workflows)
                   : "";
    }
    CSCMProxyServerItemList list;
    if (!CSCMServerDatabase::ReadProxyServerListFile(path, list, crc, false))
        return "";
    // A proxy's third date-time is not stored: a read sets it to the time
    // of the read. It is fixed here so that two reads of one list compare.
    for (uint32_t i = 1; i <= list.GetCount(); ++i)
        if (auto* item = const_cast<CSCMProxyServerItem*>(list.FetchRecordAt(i)))
            item->m_dtItem3.SetDateTimeFromSeconds(0);
    return Serialized(list);
}

// A damaged list file whose savepoint ("~") reads gets its data back from
// the savepoint, as the users and groups do: the analysis says so and
// writes nothing, the repair writes the savepoint's list over the damaged
// file, keeps the damaged bytes aside and leaves the savepoint as it was.
TEST_F(ServerPass, DamagedFileWithAGoodSavepointRecoversItsData)
{
    const std::vector<std::pair<const char*, const char*>> files = {
        {"SCMTRIGS2.SDB", "trigger information"}, {"SCMREPORTS.SDB", "reports"},
        {"SCMFILTERS.SDB", "filters"},            {"SCMCUSTF.SDB", "custom field definitions"},
        {"SCMWKFLW.SDB", "state or workflow definitions"}, {"SCMPROXY.SDB", "proxy definitions"},
    };
    for (const auto& [name, lost] : files) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(server);
        ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
        const std::string good = ReadBytes(File(name));
        WriteBytes(File(name) + "~", good);
        Cut(File(name), 3);
        const std::string damaged = ReadBytes(File(name));

        const auto before = ServerManifest(server);
        const PassRun analyzed = RunPass(server, false);
        EXPECT_EQ(analyzed.result, -1);
        EXPECT_TRUE(analyzed.Has(std::string("Data will be recovered from last internal savepoint. Some ") + lost +
                                 " may be lost."))
            << analyzed.All();
        EXPECT_EQ(Differences(before, ServerManifest(server)), "");

        const PassRun repaired = RunPass(server, true);
        EXPECT_EQ(repaired.result, 0) << repaired.All();
        EXPECT_TRUE(repaired.Has(std::string("Data recovered from last internal savepoint. Some ") + lost +
                                 " may be lost."))
            << repaired.All();
        EXPECT_EQ(ListRead(name, File(name)), ListRead(name, File(name) + "~")) << "the savepoint's data, whole";
        EXPECT_NE(ListRead(name, File(name)), "");
        EXPECT_EQ(ReadBytes(File(name) + "~"), good) << "the savepoint is never the damaged file";
        EXPECT_EQ(ReadBytes(File(name) + ".bad"), damaged);
        EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
    }
}

// Writes the list file `name` at path with no records: an older state of
// the file, for its savepoint.
void WriteEmptyList(const std::string& name, const std::string& file)
{
    const CKRString path(file.c_str());
    unsigned int crc = 0;
    bool written = false;
    if (name == "SCMUSERS.SDB") {
        written = CSCMServerDatabase::WriteSCMUserListFile(path, CSCMCachedUserDetailList(), crc, false);
    } else if (name == "SCMGROUP.SDB") {
        written = CSCMServerDatabase::WriteSCMSecurityGroupListFile(path, CSCMSecurityGroupList(), crc, false);
    } else if (name == "SCMREPOS.SDB") {
        written = CSCMServerDatabase::WriteDbRepositoryListFile(path, CDbRepositoryList(), crc, false);
    } else if (name == "SCMTRIGS2.SDB") {
        written = CSCMServerDatabase::WriteTriggerListFile(path, CSCMTriggerList(), crc, false);
    } else if (name == "SCMREPORTS.SDB") {
        written = CSCMServerDatabase::WriteReportListFile(path, CSCMReportList(), crc, false);
    } else if (name == "SCMFILTERS.SDB") {
        written = CSCMServerDatabase::WriteNamedFilterListFile(path, CSCMNamedFilterList(), crc, false);
    } else if (name == "SCMCUSTF.SDB") {
        written = CSCMServerDatabase::WriteCustomFieldListFile(path, CSCMCustomFieldList(), crc, false);
    } else if (name == "SCMWKFLW.SDB") {
        written = CSCMServerDatabase::WriteWorkflowListFile(path, CSCMStateList(), CSCMWorkflowList(), crc, false);
    } else if (name == "SCMPROXY.SDB") {
        written = CSCMServerDatabase::WriteProxyServerListFile(path, CSCMProxyServerItemList(), crc, false);
    }
    ASSERT_TRUE(written) << name;
}

// Bytes after the last whole record of a list file, with an older
// savepoint that holds fewer records: zeros (a write that grew the file and
// never filled it), or zeros and one byte that is not. Every record reads
// whole: they are the newest data, so they are kept and only the bytes
// after them are cut; the savepoint never replaces them.
TEST_F(ServerPass, BytesAfterWholeRecordsAreCutAndTheRecordsKept)
{
    struct Tail
    {
        std::string bytes;
        const char* planned;
        const char* done;
    };
    const Tail tails[] = {
        {std::string(64, '\0'), "The bytes after the last record are all zeros; they will be removed.",
         "The bytes after the last record are all zeros; they were removed."},
        {std::string(63, '\0') + "\x01",
         "Every record reads whole; the bytes after the last one are no record and will be removed.",
         "Every record reads whole; the bytes after the last one are no record and were removed."},
    };
    for (const Tail& tail : tails)
        for (const char* name : {"SCMUSERS.SDB", "SCMGROUP.SDB", "SCMREPOS.SDB", "SCMTRIGS2.SDB", "SCMREPORTS.SDB",
                                 "SCMFILTERS.SDB", "SCMCUSTF.SDB", "SCMWKFLW.SDB", "SCMPROXY.SDB"}) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(tail.planned);
            std::filesystem::remove_all(server);
            ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
            const std::string whole = ReadBytes(File(name));
            const std::string wholeRead = ListRead(name, File(name));
            WriteEmptyList(name, File(name) + "~");
            const std::string older = ReadBytes(File(name) + "~");
            WriteBytes(File(name), whole + tail.bytes);

            const auto before = ServerManifest(server);
            const PassRun analyzed = RunPass(server, false);
            EXPECT_EQ(analyzed.result, -1);
            EXPECT_TRUE(analyzed.Has(tail.planned)) << analyzed.All();
            EXPECT_FALSE(analyzed.Has("savepoint")) << analyzed.All();
            EXPECT_EQ(Differences(before, ServerManifest(server)), "");

            const PassRun repaired = RunPass(server, true);
            EXPECT_EQ(repaired.result, 0) << repaired.All();
            EXPECT_TRUE(repaired.Has(tail.done)) << repaired.All();
            // Every record kept, the bytes after them cut. Passwords are
            // stored scrambled anew by each write, so those files are
            // compared by what reads.
            if (std::string(name) == "SCMUSERS.SDB" || std::string(name) == "SCMPROXY.SDB") {
                EXPECT_EQ(ReadBytes(File(name)).size(), whole.size());
                EXPECT_EQ(ListRead(name, File(name)), wholeRead);
                EXPECT_NE(wholeRead, "");
            } else {
                EXPECT_EQ(ReadBytes(File(name)), whole);
            }
            EXPECT_EQ(ReadBytes(File(name) + "~"), older);
            EXPECT_EQ(ReadBytes(File(name) + ".bad"), whole + tail.bytes);
            EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
        }
}

namespace {

// The users of the fixture and a third, "zed", with one working folder of
// eleven characters: the last 16 bytes of the file are its length, its
// characters and the recursive flag.
void AddUserWithWorkingFolder(const std::string& path)
{
    CSCMCachedUserDetailList users;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::ReadSCMUserListFile(CKRString(path.c_str()), users, crc, false));
    auto* user = new CSCMCachedUserDetail;
    user->m_nDBRecordID = 3;
    user->m_strLoginName = "zed";
    user->m_strKRProUserName = "zed";
    user->m_strKRProPassword = "zed-tracker-pw";
    ASSERT_TRUE(user->m_workingDirs.AddSCMWorkingDirListObjToList(
        new CSCMWorkingDirListObj(CKRString("Main"), 0, CKRString("box"), CKRString("/home/zed/w"), true), false,
        false));
    ASSERT_TRUE(users.AddSCMCachedUserDetailToList(user));
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMUserListFile(CKRString(path.c_str()), users, crc, false));
}

// The working folders of the user "zed" in the users file at path, or
// "unreadable".
std::string WorkingFoldersOfZed(const std::string& path)
{
    CSCMCachedUserDetailList users;
    unsigned int crc = 0;
    if (!CSCMServerDatabase::ReadSCMUserListFile(CKRString(path.c_str()), users, crc, false))
        return "unreadable";
    const CSCMCachedUserDetail* zed = users.FetchSCMCachedUserDetailByName(CKRString("zed"));
    if (zed == nullptr)
        return "no zed";
    std::string folders;
    for (unsigned int i = 1; i <= zed->m_workingDirs.GetCount(); ++i) {
        const CSCMWorkingDirListObj* folder = zed->m_workingDirs.FetchSCMWorkingDirListObjAt(i);
        folders += std::string(folder->m_strWorkingDir.GetSafeStringPtr()) + (folder->m_bRecursive ? " r;" : ";");
    }
    return folders;
}

}  // namespace

// Zeros over the last 16 bytes of the users file: the last user's working
// folder reads shorter, followed by zeros. That record is not known whole:
// a savepoint that holds every user whole is taken over it, and without
// one the record is kept as it reads with a line saying so, never with
// only the word that zeros were cut.
TEST_F(ServerPass, ALastRecordTheZerosMayHaveCutIsNotTakenAsWhole)
{
    for (const bool savepoint : {true, false}) {
        SCOPED_TRACE(savepoint ? "savepoint" : "no savepoint");
        std::filesystem::remove_all(server);
        ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
        const std::string path = File("SCMUSERS.SDB");
        AddUserWithWorkingFolder(path);
        ASSERT_EQ(WorkingFoldersOfZed(path), "/home/zed/w r;");
        std::string bytes = ReadBytes(path);
        std::filesystem::remove(path + "~");
        if (savepoint)
            WriteBytes(path + "~", bytes);
        bytes.replace(bytes.size() - 16, 16, std::string(16, '\0'));
        WriteBytes(path, bytes);

        const PassRun analyzed = RunPass(server, false);
        EXPECT_EQ(analyzed.result, -1);
        EXPECT_TRUE(analyzed.Has(savepoint
                                     ? "  - The zeros reach into the last record, which may have lost its end to "
                                       "them: the savepoint, which holds more whole records, will be taken."
                                     : "  - The zeros reach into the last record, which may have lost its end to "
                                       "them; no other copy holds more whole records, so it will be kept as it "
                                       "reads."))
            << analyzed.All();
        const PassRun repaired = RunPass(server, true);
        EXPECT_EQ(repaired.result, 0) << repaired.All();
        EXPECT_EQ(repaired.Has("Data recovered from last internal savepoint. Some user information may be lost."),
                  savepoint)
            << repaired.All();
        EXPECT_EQ(WorkingFoldersOfZed(path), savepoint ? "/home/zed/w r;" : ";");
        EXPECT_EQ(ReadBytes(path + ".bad"), bytes);
        EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
    }
}

// Zeros over the middle of a group file, from inside its first record to
// bytes after its records that are not all zeros: the zeroed bytes read as
// shorter records and as further empty ones, all "whole". None of those is
// known whole, so the savepoint, which holds the groups whole, is taken.
TEST_F(ServerPass, RecordsThatZerosReachIntoAreNotTakenAsWhole)
{
    const std::string path = File("SCMGROUP.SDB");
    const auto names = [&path] {
        CSCMSecurityGroupList list;
        unsigned int crc = 0;
        std::string found;
        if (CSCMServerDatabase::ReadSCMSecurityGroupListFile(CKRString(path.c_str()), list, crc, false, 0))
            for (unsigned int i = 1; i <= list.GetCount(); ++i)
                found += std::string(list.FetchSCMSecurityGroupAt(i)->m_strName.GetSafeStringPtr()) + ";";
        return found;
    };
    const std::string before = names();
    ASSERT_NE(before.find("Developers;"), std::string::npos) << before;
    {
        // A newer group: the file before it stays as the savepoint.
        CSCMSecurityGroupList list;
        unsigned int crc = 0;
        ASSERT_TRUE(CSCMServerDatabase::ReadSCMSecurityGroupListFile(CKRString(path.c_str()), list, crc, false, 0));
        auto* group = new CSCMSecurityGroup;
        group->m_strName = "Testers";
        group->m_nDBRecordID = 99;
        list.AddSCMSecurityGroupToList(group);
        ASSERT_TRUE(CSCMServerDatabase::WriteSCMSecurityGroupListFile(CKRString(path.c_str()), list, crc, false));
    }
    ASSERT_FALSE(ReadBytes(path + "~").empty());
    std::string bytes = ReadBytes(path);
    const size_t from = bytes.find("Administrators") + 20;
    ASSERT_LT(from + 16, bytes.size());
    bytes.replace(from, bytes.size() - 8 - from, std::string(bytes.size() - 8 - from, '\0'));
    bytes[bytes.size() - 5] = 1;
    WriteBytes(path, bytes);

    const PassRun repaired = RunPass(server, true);
    EXPECT_TRUE(repaired.Has("Data recovered from last internal savepoint. Some security group information may be "
                             "lost."))
        << repaired.All();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(ReadBytes(path + ".bad"), bytes);
    EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
}

// A damaged mail queue read after a users file with zeros after its
// records: what the users file's read found is not taken for the queue's.
// Its savepoint, which holds the pending messages, is recovered.
TEST_F(ServerPass, WhatTheReadOfAnotherFileFoundIsNotTakenForADamagedQueues)
{
    const std::string users = File("SCMUSERS.SDB");
    WriteBytes(users, ReadBytes(users) + std::string(32, '\0'));
    const std::string queue = File("SCMMAIL.SDB");
    const std::string whole = ReadBytes(queue);
    WriteBytes(queue + "~", whole);
    std::string damaged = whole;
    damaged.replace(2, 4, "\xFF\xFF\xFF\x7F");
    WriteBytes(queue, damaged);
    const PassRun repaired = RunPass(server, true);
    EXPECT_TRUE(repaired.Has("Data recovered from last internal savepoint. Some pending messages may be lost."))
        << repaired.All();
    EXPECT_EQ(ReadBytes(queue), whole);
    EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
}

// A recovery whose write-back fails (the rename into place) is not worded
// as done: it is counted unresolved, with the savepoint's data in memory
// and both files as they were.
TEST_F(ServerPass, ARefusedWriteBackIsUnresolved)
{
    const std::string good = ReadBytes(File("SCMUSERS.SDB"));
    WriteBytes(File("SCMUSERS.SDB") + "~", good);
    std::string newer = good;
    newer[0] = 3;
    WriteBytes(File("SCMUSERS.SDB"), newer);
    PassRun repaired;
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, File("SCMUSERS.SDB"));
        repaired = RunPass(server, true);
    }
    EXPECT_EQ(repaired.result, -1);
    EXPECT_TRUE(repaired.Has("Data will be recovered from last internal savepoint. Some user information may be "
                             "lost."))
        << repaired.All();
    EXPECT_FALSE(repaired.Has("Data recovered from last internal savepoint. Some user information may be lost."));
    EXPECT_NE(repaired.summary.find("** There were 1 problems that could not be resolved **"), std::string::npos)
        << repaired.summary;
    EXPECT_EQ(ReadBytes(File("SCMUSERS.SDB")), newer);
    EXPECT_EQ(ReadBytes(File("SCMUSERS.SDB") + "~"), good);
}

// A torn tail of the mail queue: reported, cut back by the repair, and the
// queue reads clean afterwards with every message it held.
TEST_F(ServerPass, TornMailQueueTailIsCutBack)
{
    const std::string whole = ReadBytes(File("SCMMAIL.SDB"));
    WriteBytes(File("SCMMAIL.SDB"), whole + "torn");
    const PassRun analyzed = RunPass(server, false);
    EXPECT_EQ(analyzed.result, -1);
    EXPECT_TRUE(analyzed.Has(File("SCMMAIL.SDB") + " holds 4 bytes after its last record; they will be removed."))
        << analyzed.All();
    const PassRun repaired = RunPass(server, true);
    EXPECT_EQ(repaired.result, 0) << repaired.All();
    EXPECT_EQ(ReadBytes(File("SCMMAIL.SDB")), whole);
    EXPECT_EQ(RunPass(server, false).summary, "\n** Finished: no problems were found **");
}

// The files the pass only reads are checked too: a damaged one is a
// problem a repair leaves unresolved, never "no problems were found".
TEST_F(ServerPass, DamagedFilesThePassOnlyReadsAreReported)
{
    for (const char* name : {"SCMOPTNS.SDB", "KRDBCONF.SDB", "SCMSHADOWS.SDB", "SCMERROR.SDB"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(server);
        ASSERT_TRUE(MakeServerFixture(CKRString(server.c_str())));
        Cut(File(name), 6);
        const std::string damaged = ReadBytes(File(name));
        for (bool repair : {false, true}) {
            const PassRun run = RunPass(server, repair);
            EXPECT_EQ(run.result, -1) << run.All();
            EXPECT_TRUE(run.Has("  " + File(name) + " is damaged; a repair does not rewrite it.")) << run.All();
            EXPECT_NE(run.summary.find("could not be resolved"), std::string::npos) << run.summary;
        }
        EXPECT_EQ(ReadBytes(File(name)), damaged);
    }
}

// A mainline whose stored path is "." or ".." names the folder of all
// mainlines or the server database itself: it is skipped with a line, and
// the other mainlines are analyzed.
TEST_F(ServerPass, MainlinePathsThatNameNoDirectoryOfTheirOwnAreSkipped)
{
    AddMainline("Second", true);
    CDbRepositoryList list;
    unsigned int crc = 0;
    const CKRString path(File("SCMREPOS.SDB").c_str());
    ASSERT_TRUE(CSCMServerDatabase::ReadDbRepositoryListFile(path, list, crc, false));
    for (const char* stored : {".", ".."}) {
        auto* entry = new CDbRepository;
        entry->m_nDBRecordID = list.GetCount() + 1;
        entry->m_strName = stored;
        entry->m_strPath = stored;
        entry->m_nOrder = static_cast<int16_t>(list.GetCount() + 1);
        entry->m_bActive = 1;
        list.AddDbRepositoryToList(entry);
    }
    ASSERT_TRUE(CSCMServerDatabase::WriteDbRepositoryListFile(path, list, crc, false));

    const PassRun all = RunPass(server, false, [](CSCMAnalyzer& e) { e.m_bAnalyzeAllMainlines = true; });
    for (const char* stored : {".", ".."})
        EXPECT_TRUE(all.Has(std::string("\nMainline path [") + stored +
                            "] names no directory of its own: the mainline is skipped."))
            << all.All();
    EXPECT_TRUE(all.Has("\nActive mainline directory: " + server + "/SCMRepos/Main/")) << all.All();
    EXPECT_TRUE(all.Has("\nActive mainline directory: " + server + "/SCMRepos/Second/")) << all.All();
    EXPECT_NE(all.summary.find("\nAnalyzed 1 server database directory and 2 mainline database directories."),
              std::string::npos)
        << all.summary;
    EXPECT_NE(all.summary.find("could not be resolved"), std::string::npos) << all.summary;
}

// A name or path of the mainline list that is not valid text (a damaged
// byte) is damage a repair cannot undo: it is reported as such, with its
// bytes shown as "\xNN", counted unresolved in analyze and repair alike,
// and the mainline is not looked for; the other mainlines are analyzed and
// the summary keeps its counts.
TEST_F(ServerPass, MainlineListEntriesThatAreNotValidTextAreReported)
{
    AddMainline("Second", true);
    CDbRepositoryList list;
    unsigned int crc = 0;
    const CKRString path(File("SCMREPOS.SDB").c_str());
    ASSERT_TRUE(CSCMServerDatabase::ReadDbRepositoryListFile(path, list, crc, false));
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        CDbRepository* entry = list.FetchDbRepositoryAt(i);
        if (entry->m_strName.Compare("Main") == 0)
            entry->m_strPath = CKRString(CKRString::kConstructUTF8, "Ma\xFFin", 5);
        else if (entry->m_strName.Compare("Archive") == 0)
            entry->m_strName = CKRString(CKRString::kConstructUTF8, "Arc\nhive", 8);
    }
    ASSERT_TRUE(CSCMServerDatabase::WriteDbRepositoryListFile(path, list, crc, false));
    ASSERT_NE(ReadBytes(File("SCMREPOS.SDB")).find("Ma\xFFin"), std::string::npos);
    const auto before = ServerManifest(server);
    const std::string listBytes = ReadBytes(File("SCMREPOS.SDB"));

    for (const bool all : {false, true}) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(all ? "all mainlines, " : "") + (repair ? "repair" : "analyze"));
            const PassRun run =
                RunPass(server, repair, [all](CSCMAnalyzer& e) { e.m_bAnalyzeAllMainlines = all; });
            EXPECT_TRUE(run.Has("  Mainline list entry 1: its path [Ma\\xFFin] is not valid text; the mainline is not "
                                "analyzed."))
                << run.All();
            EXPECT_TRUE(run.Has("  Mainline list entry 2: its name [Arc\\x0Ahive] is not valid text; the mainline is "
                                "not analyzed."))
                << run.All();
            for (const std::string& text : run.texts)
                EXPECT_TRUE(CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(text.c_str()))) << text;
            EXPECT_EQ(run.All().find("Ma\xFFin"), std::string::npos);
            // No mainline directory derails the pass back to its header.
            const std::string report = run.All();
            EXPECT_EQ(report.find("Server database.", report.find("Analyzing server database files")),
                      std::string::npos)
                << report;
            EXPECT_EQ(run.result, -1);
            EXPECT_NE(run.summary.find("** There were 2 problems that could not be resolved **"), std::string::npos)
                << run.summary;
            if (all) {
                EXPECT_TRUE(run.Has("\nActive mainline directory: " + server + "/SCMRepos/Second/")) << run.All();
                EXPECT_NE(run.summary.find("\nAnalyzed 1 server database directory and 1 mainline database "
                                           "directories."),
                          std::string::npos)
                    << run.summary;
            }
            // The entries are left as they are; an analysis writes nothing.
            EXPECT_EQ(ReadBytes(File("SCMREPOS.SDB")), listBytes);
            if (!repair) {
                EXPECT_EQ(Differences(before, ServerManifest(server)), "");
            }
        }
    }
}
