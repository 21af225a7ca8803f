// Branch event files: their names, appends, removal, and the report,
// repair and conversion of their histories.
#include "RepoDbTestSupport.h"

#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMBranch.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace repodbtest;

namespace
{
namespace fs = std::filesystem;

// BranchFile spells the expected name without asking the database, so the tests compare against a
// path made independently. The id is written as unsigned decimal: 4294967294 gives
// Branch_4294967294_event.rpo.
struct Mainline : InitialisedMainline
{
    std::string BranchFile(unsigned int id) const { return dir.Path("Branch_" + std::to_string(id) + "_event.rpo"); }
};

CSCMBranch Branch(unsigned int id)
{
    CSCMBranch branch;
    branch.m_nDBRecordID = id;
    return branch;
}

// Date and author are fixed, so the comment alone tells one event from another when a history is
// read back. The caller owns the event; a temporary passed to WriteSCMEventInfo lives until that
// call has returned.
std::unique_ptr<CSCMEvent> Renamed(const char* comment)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(SCMEventBranchRenamed));
    event->m_date.SetDateTime(2008, 5, 2, 9, 0, 0);
    event->m_comment = comment;
    event->m_author = "ann";
    return event;
}

// The list counts from 1, hence the inclusive upper bound. A ";" follows each comment, so two
// events give "first;second;" and an empty list gives "".
std::string Comments(const CSCMEventList& list)
{
    std::string comments;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        comments += std::string(list.FetchSCMEventAt(i)->m_comment.GetSafeStringPtr()) + ";";
    return comments;
}

// Whatever was read is shown even when the read fails, so a partial result stays visible: one
// recovered event and a false return give "one;<failed>".
std::string History(Mainline& m, unsigned int id, int mode = 0)
{
    CSCMEventList list;
    const bool ok = m.db.ReadSCMEventListForBranch(id, list, mode);
    return Comments(list) + (ok ? "" : "<failed>");
}
}  // namespace

TEST(BranchEventFile, Names)
{
    Mainline m;
    // 4294967294 is the highest id accepted; the next value, 0xFFFFFFFF, is refused below.
    for (unsigned int id : {0u, 5u, 4294967294u}) {
        CKRString path;
        EXPECT_TRUE(m.db.BuildFullPathToBranchEventFile(id, path));
        EXPECT_EQ(std::string(path.GetSafeStringPtr()), m.BranchFile(id));
    }
    // The path starts non-empty so that the IsEmpty check proves the refused call cleared it.
    CKRString path("left over");
    EXPECT_FALSE(m.db.BuildFullPathToBranchEventFile(0xFFFFFFFF, path));
    EXPECT_TRUE(path.IsEmpty());
    CSCMEventList list;
    EXPECT_FALSE(m.db.WriteSCMEventInfo(Branch(0xFFFFFFFF), *Renamed("x")));
    EXPECT_FALSE(m.db.ReadSCMEventListForBranch(0xFFFFFFFF, list, 0));
    EXPECT_FALSE(m.db.RemoveSCMBranchEventsFile(0xFFFFFFFF));

    // Id 5 was accepted above, so the refusal here comes from the database not being initialised.
    CRepositoryDatabase uninitialised;
    EXPECT_FALSE(uninitialised.BuildFullPathToBranchEventFile(5, path));
}

// An append puts its record in place of the closing 0 of the file, which
// starts as 03 'e' and ends in a new closing 0.
TEST(BranchEventFile, AppendsReadBackAndRemoval)
{
    Mainline m;
    EXPECT_TRUE(m.db.RemoveSCMBranchEventsFile(5)) << "a branch that never had events";
    ASSERT_TRUE(m.db.WriteSCMEventInfo(Branch(5), *Renamed("first")));
    const Bytes one = ReadAll(m.BranchFile(5));
    // Bytes up to index 9 are read below, so a shorter file must end the test here.
    ASSERT_GE(one.size(), 10u);
    // The record length is little-endian in bytes 2 to 5. The total is 2 bytes of header, 4 of
    // length, the record itself and 4 of closing 0: a length of 50 means a file of 60 bytes.
    const uint32_t length = one[2] | one[3] << 8 | one[4] << 16 | one[5] << 24;
    EXPECT_EQ(one.size(), 10u + length);
    // Joining the first two and last four bytes cuts the record out, leaving what a file without
    // events would hold.
    Bytes frame(one.begin(), one.begin() + 2);
    frame.insert(frame.end(), one.end() - 4, one.end());
    EXPECT_EQ(frame, (Bytes{3, 'e', 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(one.begin() + 6, one.begin() + 10), (Bytes{0, 0, 0, 0})) << "the item name of a branch is empty";

    ASSERT_TRUE(m.db.WriteSCMEventInfo(Branch(5), *Renamed("second")));
    EXPECT_EQ(History(m, 5), "first;second;");
    EXPECT_EQ(History(m, 6), "") << "a branch without a file has an empty history";

    EXPECT_TRUE(m.db.RemoveSCMBranchEventsFile(5));
    EXPECT_FALSE(Exists(m.BranchFile(5)));
}

TEST(BranchEventFile, ReportAndRepair)
{
    struct Case
    {
        bool damaged;
        int mode;
        const char* listed;
        const char* notice;  // the level-1 line, or null for none
        bool rewritten;
    };
    // Mode 1 only announces the loss and leaves the file alone, while mode 2 carries the repair
    // out, so each has its own notice.
    const char* report =
        "File will be reintialized with any data recovered from corrupt file. Some history information may be lost.";
    const char* repair =
        "Reintializing with any data recovered from corrupt file. Some history information may be lost.";
    for (const Case& c : {Case{false, 2, "one;two;", nullptr, false}, Case{true, 1, "one;<failed>", report, false},
                          Case{true, 2, "one;", repair, true}}) {
        SCOPED_TRACE(testing::Message() << (c.damaged ? "damaged" : "sound") << ", mode " << c.mode);
        Mainline m;
        ASSERT_TRUE(m.db.WriteSCMEventInfo(Branch(2), *Renamed("one")));
        ASSERT_TRUE(m.db.WriteSCMEventInfo(Branch(2), *Renamed("two")));
        Bytes file = ReadAll(m.BranchFile(2));
        if (c.damaged) {
            // Ten bytes are the closing 0 and the last six of the second record; the first record
            // stays whole and can be recovered.
            file.resize(file.size() - 10);  // the second record runs past the end
            WriteAll(m.BranchFile(2), file);
        }
        LogCapture log;
        EXPECT_EQ(History(m, 2, c.mode), c.listed);
        EXPECT_EQ(log.Has(5, m.BranchFile(2) + "  had a problem."), c.damaged);
        if (c.notice != nullptr) {
            EXPECT_TRUE(log.Has(1, c.notice));
        }
        // The comparison is with the bytes after the damage, so mode 1 must leave even a damaged
        // file exactly as it was.
        EXPECT_EQ(ReadAll(m.BranchFile(2)) != file, c.rewritten);
        if (c.rewritten) {
            // Reading again in mode 0 without "<failed>" shows that the repaired file is sound and
            // that only the second record was lost.
            EXPECT_EQ(History(m, 2), "one;");
        }
    }
}

// While converting, a repair names an older file as a problem, then reads
// and rewrites it in the current version; an empty one becomes the bare
// frame of a new event file.
TEST(BranchEventFile, ConversionOfAnOlderFile)
{
    Mainline m;
    m.db.SetOldFormatAllowed(true);
    // Version 2 and a closing 0 with no records; only the first byte differs from the converted
    // file expected below.
    WriteAll(m.BranchFile(3), Bytes{2, 'e', 0, 0, 0, 0});
    LogCapture log;
    EXPECT_EQ(History(m, 3, 2), "");
    EXPECT_TRUE(log.Has(5, m.BranchFile(3) + "  had a problem."));
    EXPECT_TRUE(log.Has(1, "Old format db file was converted."));
    EXPECT_EQ(ReadAll(m.BranchFile(3)), (Bytes{3, 'e', 0, 0, 0, 0}));

    log.Clear();
    EXPECT_EQ(History(m, 3, 2), "");
    EXPECT_TRUE(log.Lines().empty()) << "a current file reads without a word";
}
