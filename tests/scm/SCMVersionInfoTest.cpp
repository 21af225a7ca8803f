/*
 * Checks the version records of a branch: their stored bytes, their flag bits and the searches
 * over a list of them. Each test builds its own list, through the Add helper or the list's builder
 * methods, and then asks it for a version. The order of adding matters, because the searches treat
 * the last entry as the newest. Flags decide whether an entry counts by its own internal version,
 * by its alternate version or not at all, which is what the ancestor and rollback tests vary. The
 * final test reads lists back from whole and damaged bytes.
 */
#include "SCMVersionInfo.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// Appends a record with the local version, internal version, flags and
// alternate version given.
void Add(CSCMVersionInfoList& list, int local, const char* internal, uint16_t flags = 0, const char* alt = "")
{
    // A failed ASSERT leaves only this helper; the test that called it goes on with the entry
    // missing.
    ASSERT_TRUE(list.AddVersionInfoToList(local, internal, 0, CVKDateTime(), flags, alt, 0xFFFFFFFF, 0xFFFFFFFF, 1,
                                          CKRString()));
}

TEST(SCMVersionInfo, StoredFormKeepsAllSixteenFlagBits)
{
    CSCMVersionInfo info;
    info.m_nLocalVersion = 3;
    info.m_internalVersion = "1.3";
    info.m_date.SetBaseDateTimeFromDouble(86400.0);
    // The value has a bit above the low byte on purpose: flags squeezed through eight bits would
    // come back as 0x81 instead of 0x1081.
    info.m_nFlags = 0x1081;
    info.m_altVersion = "1.2";
    info.m_nSourceBranch = 2;
    info.m_nContentCRC = 0xCAFEBABE;
    info.m_nStateID = 9;
    CKRReqBuffer buffer;
    info.WriteMembersToReqBuffer(buffer);
    // The one branch field not set above is still written, as 0xFFFFFFFF between source branch 2
    // and the CRC.
    const ByteImage expected =
        ByteImage().u32(3).str("1.3").dt(true, 86400.0).u16(0x1081).str("1.2").u32(2).u32(0xFFFFFFFF).u32(
            0xCAFEBABE).u32(9);
    EXPECT_EQ(ByteImage::BodyOf(buffer), expected);

    std::unique_ptr<CSCMVersionInfo> copy(info.Clone());
    EXPECT_EQ(copy->m_nFlags, 0x1081);
    EXPECT_EQ(copy->m_nContentCRC, 0xCAFEBABEu);
    EXPECT_EQ(Text(copy->m_altVersion), "1.2");
}

TEST(SCMVersionInfo, RollbackFlagOperations)
{
    CSCMVersionInfo rebase;
    rebase.m_nFlags = 0x005E;
    rebase.m_altVersion = "1.4";
    rebase.ClearFlagsAfterRollingBackRebase();
    // 0x5E is 0x40 + 0x10 + 0x08 + 0x04 + 0x02. All five bits go, 0x80 is set in their place, and
    // the alternate version is emptied along with the bits.
    EXPECT_EQ(rebase.m_nFlags, 0x0080);
    EXPECT_TRUE(rebase.m_altVersion.IsEmpty());

    CSCMVersionInfo promoteTo;
    promoteTo.m_nFlags = 0x0021;
    promoteTo.m_nPromoteSourceBranch = 4;
    promoteTo.ClearPromoteToFlagsAfterRollingBackPromote();
    // Only 0x20 is exchanged for 0x80 here; 0x01 stays. The promote source goes back to
    // 0xFFFFFFFF.
    EXPECT_EQ(promoteTo.m_nFlags, 0x0081);
    EXPECT_EQ(promoteTo.m_nPromoteSourceBranch, 0xFFFFFFFFu);

    CSCMVersionInfo promoteFrom;
    promoteFrom.m_nFlags = 0x003F;
    promoteFrom.m_altVersion = "x";
    promoteFrom.ClearPromoteFromFlagsAfterRollingBackPromote();
    // This one clears 0x10, 0x08, 0x04 and 0x02, keeps 0x20 and 0x01, and unlike the other two
    // does not set 0x80.
    EXPECT_EQ(promoteFrom.m_nFlags, 0x0021);
    EXPECT_TRUE(promoteFrom.m_altVersion.IsEmpty());
}

TEST(SCMVersionInfoList, BuildersSetTheirFlags)
{
    CSCMVersionInfoList list;
    const CVKDateTime when;
    list.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, when, 1);
    list.AddInheritedSimpleVersionInfo("2", "1.2", 0, when, 3, 1);
    list.AddNonInheritedVersionInfoForRebaseNoAltVers("3", "1.3", 0, when, 1);
    list.AddNonInheritedVersionInfoForRebaseWithAltVers("4", "1.4", 0, when, "a", true, 1);
    list.AddNonInheritedVersionInfoForRebaseWithAltVers("5", "1.5", 0, when, "b", false, 1);
    list.AddInheritedVersionInfoForRebase("6", "1.6", 0, when, 3, 1);
    list.AddInheritedVersionInfoForPromote("7", "1.7", 0, when, 3, 8, 1);
    list.AddNonInheritedVersionInfoForPromoteNoAltVers("8", "1.8", 0, when, 8, 1);
    // The values add up from the kind of entry: 0x01 for inherited, 0x40 for rebase, 0x20 for
    // promote. An alternate version in a rebase adds 0x10 when the bool is true and 0x08 when it
    // is false. An inherited rebase entry is thus 0x40 + 0x01 = 0x41, and entry 4 is 0x40 + 0x10 =
    // 0x50.
    const uint16_t flags[] = {0x00, 0x01, 0x40, 0x50, 0x48, 0x41, 0x21, 0x20};
    ASSERT_EQ(list.GetCount(), 8u);
    for (unsigned int i = 1; i <= 8; ++i)
    {
        EXPECT_EQ(list.FetchSCMVersionInfoAt(i)->m_nFlags, flags[i - 1]) << i;
        EXPECT_EQ(list.FetchSCMVersionInfoAt(i)->m_nLocalVersion, static_cast<int>(i));
    }
    EXPECT_EQ(list.FetchSCMVersionInfoAt(7)->m_nPromoteSourceBranch, 8u);
    EXPECT_EQ(list.FetchSCMVersionInfoAt(7)->m_nSourceBranch, 3u);
}

TEST(SCMVersionInfoList, NextLocalVersionFollowsTheLastEntry)
{
    CSCMVersionInfoList list;
    CKRString next;
    ASSERT_TRUE(list.GetNextLocalVersionValue(next));
    EXPECT_EQ(Text(next), "1");
    Add(list, 9, "1.9");
    Add(list, 7, "1.7");
    ASSERT_TRUE(list.GetNextLocalVersionValue(next));
    // The last entry holds 7, so the next value is 8, even though 9 stands earlier in the list.
    EXPECT_EQ(Text(next), "8");
}

TEST(SCMVersionInfoList, LookupsPreferTheNewestEntry)
{
    CSCMVersionInfoList list;
    Add(list, 1, "1.1");
    Add(list, 2, "1.2");
    Add(list, 2, "1.3");
    CKRString text;
    unsigned int crc = 5;
    ASSERT_TRUE(list.GetInternalVersionForLocalVersion("2", text, &crc));
    // Two entries share local version 2, and the later one, 1.3, answers.
    EXPECT_EQ(Text(text), "1.3");
    EXPECT_EQ(crc, 0u);
    ASSERT_TRUE(list.GetLocalVersionForInternalVersion("1.1", text));
    EXPECT_EQ(Text(text), "1");
    EXPECT_FALSE(list.GetLocalVersionForInternalVersion("1.9", text));
    // The failed search before this leaves the text of the last hit in place, so the result has to
    // be tested first.
    EXPECT_EQ(Text(text), "1");
    EXPECT_EQ(list.FetchSCMVersionInfoForLocalVersion("x"), nullptr);
}

TEST(SCMVersionInfoList, StateAndDateLookups)
{
    CSCMVersionInfoList list;
    list.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, CVKDateTime(2020, 1, 1), 4);
    list.AddNonInheritedSimpleVersionInfo("2", "", 0, CVKDateTime(2021, 1, 1), 4);
    list.AddNonInheritedSimpleVersionInfo("3", "1.3", 0, CVKDateTime(2022, 1, 1), 5);
    unsigned int state = 0;
    ASSERT_TRUE(list.GetStateIDForLocalVersion("3", state));
    EXPECT_EQ(state, 5u);
    CKRString local;
    ASSERT_TRUE(list.GetLatestLocalVersionForStateID(4, local));
    EXPECT_EQ(Text(local), "1");  // version 2 of state 4 has no content of its own
    EXPECT_FALSE(list.GetLatestLocalVersionForStateID(9, local));
    // June 2021 lies between versions 2 and 3, and the newest entry not later than the date is
    // given. A date before the first entry gives null.
    EXPECT_EQ(list.FindVersionInfoForTimestamp(CVKDateTime(2021, 6, 1)), list.FetchSCMVersionInfoAt(2));
    EXPECT_EQ(list.FindVersionInfoForTimestamp(CVKDateTime(2019, 6, 1)), nullptr);
    list.FetchSCMVersionInfoAt(1)->m_nFlags = CSCMVersionInfo::kAltFromPromote2;
    list.FetchSCMVersionInfoAt(1)->m_altVersion = "2.7";
    EXPECT_EQ(list.FindAltInternalVersionForPromote("2.7"), list.FetchSCMVersionInfoAt(1));
    EXPECT_EQ(list.FindAltInternalVersionForPromote("2.8"), nullptr);
}

TEST(SCMVersionInfoList, CommonAncestor)
{
    // This branch holds 1.1 and 1.2; the other branch's newest entry came
    // from a promote whose alternate version is this branch's 1.2.
    CSCMVersionInfoList mine, other;
    Add(mine, 1, "1.1");
    Add(mine, 2, "1.2");
    Add(other, 1, "1.1", CSCMVersionInfo::kInherited);
    Add(other, 2, "1.1.1.1", CSCMVersionInfo::kAltFromPromote4, "1.2");
    bool alternate = false;
    const CSCMVersionInfo* found = mine.FetchCommonAncestorSCMVersionInfo(other, nullptr, alternate);
    // The entry comes from the other list, not from this one. The alternate flag tells the caller
    // that its alternate version, 1.2, is the common one and not its own 1.1.1.1.
    EXPECT_EQ(found, other.FetchSCMVersionInfoAt(2));
    EXPECT_TRUE(alternate);

    // Starting at the other branch's version 1: the inherited entry maps to
    // this branch's record of the same internal version.
    found = mine.FetchCommonAncestorSCMVersionInfo(other, other.FetchSCMVersionInfoAt(1), alternate);
    EXPECT_EQ(found, mine.FetchSCMVersionInfoAt(1));
    EXPECT_FALSE(alternate);

    // A rebase entry maps through its alternate version; a rolled-back
    // inherited one is passed over.
    CSCMVersionInfoList rebased;
    Add(rebased, 1, "1.2", CSCMVersionInfo::kInherited | CSCMVersionInfo::kRolledBack);
    Add(rebased, 2, "1.1.2.1", CSCMVersionInfo::kRebased | CSCMVersionInfo::kRebaseAlt10, "1.1");
    Add(rebased, 3, "1.1.2.2", CSCMVersionInfo::kInherited | CSCMVersionInfo::kRolledBack);
    found = mine.FetchCommonAncestorSCMVersionInfo(rebased, nullptr, alternate);
    // With no start given the search goes back from the newest entry. Entry 3 is passed over, and
    // entry 2 leads through its alternate 1.1 to the first record here. Had the rolled-back entry
    // 1 counted, its 1.2 would have led to the second.
    EXPECT_EQ(found, mine.FetchSCMVersionInfoAt(1));

    CSCMVersionInfo unknownStart;
    unknownStart.m_nLocalVersion = 9;
    // Local version 9 does not occur in the other list, so there is no place to start from.
    EXPECT_EQ(mine.FetchCommonAncestorSCMVersionInfo(other, &unknownStart, alternate), nullptr);
}

TEST(SCMVersionInfoList, VersionBeforeVersionToRollback)
{
    CSCMVersionInfoList list;
    Add(list, 1, "1.1");
    Add(list, 2, "1.2", CSCMVersionInfo::kRolledBack);
    Add(list, 3, "1.3");
    Add(list, 4, "", CSCMVersionInfo::kRolledBack);
    EXPECT_EQ(list.GetVersionBeforeVersionToRollback(1), nullptr);
    // Version 2 is rolled back itself, so the step back from 3 goes on to 1.
    EXPECT_EQ(list.GetVersionBeforeVersionToRollback(3), list.FetchSCMVersionInfoAt(1));
    // Version 4 is already rolled back and has no internal version; the answer is null although
    // version 3 stands before it.
    EXPECT_EQ(list.GetVersionBeforeVersionToRollback(4), nullptr);
    EXPECT_EQ(list.GetVersionBeforeVersionToRollback(5), nullptr);
}

TEST(SCMVersionInfoList, MostRecentInheritedOrRebased)
{
    CSCMVersionInfoList list;
    Add(list, 1, "1.1", CSCMVersionInfo::kRebaseAlt08, "1.0.1");
    Add(list, 2, "1.2", CSCMVersionInfo::kInherited | CSCMVersionInfo::kRolledBack);
    CKRString version;
    CVKDateTime date;
    EXPECT_EQ(list.GetMostRecentInheritedOrRebasedInternalVersion(version, date), list.FetchSCMVersionInfoAt(1));
    // The text is the alternate version and not the entry's own 1.1, because the entry carries a
    // rebase mark. An inherited entry, as added next, gives its own internal version instead.
    EXPECT_EQ(Text(version), "1.0.1");
    Add(list, 3, "1.3", CSCMVersionInfo::kInherited);
    EXPECT_EQ(list.GetMostRecentInheritedOrRebasedInternalVersion(version, date), list.FetchSCMVersionInfoAt(3));
    EXPECT_EQ(Text(version), "1.3");
    // A newer promote or rebase mark wins over an older inherited record:
    // the branch's own check-in after it is not taken for the parent's.
    for (const uint16_t mark : {CSCMVersionInfo::kAltFromPromote2, CSCMVersionInfo::kRebaseAlt08,
                                CSCMVersionInfo::kRebaseAlt10}) {
        CSCMVersionInfoList marked;
        Add(marked, 1, "1.1", CSCMVersionInfo::kInherited);
        Add(marked, 2, "1.1.1.1", mark, "1.2");
        Add(marked, 3, "1.1.1.2");
        EXPECT_EQ(marked.GetMostRecentInheritedOrRebasedInternalVersion(version, date),
                  marked.FetchSCMVersionInfoAt(2))
            << mark;
        EXPECT_EQ(Text(version), "1.2");
    }
    // A record a promote from a child brought in by reference ties the
    // branch to no revision of the parent; marked as promoted on into the
    // parent, it ties by its alternate.
    CSCMVersionInfoList brought;
    Add(brought, 1, "1.1", CSCMVersionInfo::kInherited | CSCMVersionInfo::kRebased);
    Add(brought, 2, "");
    Add(brought, 3, "1.0", CSCMVersionInfo::kInherited | CSCMVersionInfo::kPromoted);
    EXPECT_EQ(brought.GetMostRecentInheritedOrRebasedInternalVersion(version, date), brought.FetchSCMVersionInfoAt(1));
    EXPECT_EQ(Text(version), "1.1");
    Add(brought, 4, "1.0.1.1", CSCMVersionInfo::kInherited | CSCMVersionInfo::kPromoted |
                                   CSCMVersionInfo::kAltFromPromote2, "1.2");
    EXPECT_EQ(brought.GetMostRecentInheritedOrRebasedInternalVersion(version, date), brought.FetchSCMVersionInfoAt(4));
    EXPECT_EQ(Text(version), "1.2");
}

TEST(SCMVersionInfoList, ReaderChecksTheCountAndSurvivesTruncation)
{
    CSCMVersionInfoList list;
    Add(list, 1, "1.1");
    Add(list, 2, "1.2", 0x41, "alt");
    CKRReqBuffer written;
    ASSERT_TRUE(list.WriteToReqBuffer(written));
    const ByteImage image = ByteImage::BodyOf(written);

    CKRReqBuffer huge;
    // The count claims 100000 entries but far fewer bytes follow. The reader must refuse it before
    // it adds a single entry.
    ByteImage().i32(100000).append(image).FillBuffer(huge);
    CSCMVersionInfoList read;
    EXPECT_FALSE(read.ReadFromReqBuffer(huge));
    EXPECT_EQ(read.GetCount(), 0u);

    ReadEveryTruncation(image, [](CKRReqBuffer& b) { CSCMVersionInfoList().ReadFromReqBuffer(b); });
    CKRReqBuffer whole;
    image.FillBuffer(whole);
    ASSERT_TRUE(read.ReadFromReqBuffer(whole));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(read.FetchSCMVersionInfoAt(2)->m_nFlags, 0x41);
}

} // namespace
