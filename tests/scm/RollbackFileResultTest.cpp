// Rollback file results: the wire form with the result's own members
// first, building from a repository file and a version record, the list
// order in both directions, duplicate refusal and the counted list form.
#include "RollbackFileResult.h"

#include "DamagedInput.h"
#include "SCMVersionInfo.h"
#include "WrittenForm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The object comes from new without an owner: a test hands it to a list, which takes it over when
// the add succeeds, or holds it in a unique_ptr.
CRollbackFileResult* Result(const char* path, const char* name, int result, bool repository = false)
{
    auto* r = new CRollbackFileResult;
    r->m_strPath = path;
    r->m_strName = name;
    r->m_eResult = static_cast<eRollbackResult>(result);
    r->m_nFlags = repository ? CSCMFileListObj::kRepository : 0;
    return r;
}

// "path/name:result" for each entry, with R for a repository entry.
std::string Describe(const CRollbackFileResultList& list)
{
    std::string text;
    // Entries are numbered from 1, so the loop runs up to and including GetCount().
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
    {
        const CRollbackFileResult* r = list.FetchRollbackFileResultAt(i);
        // The parentheses are needed because + binds tighter than the conditional operator. A
        // repository sub with result 4 in Main/a gives Main/a/sub:R4, and a blank separates it
        // from an entry before it.
        text += (text.empty() ? "" : " ") + Text(r->m_strPath) + "/" + Text(r->m_strName) + ":" +
                (r->IsRepository() ? "R" : "") + std::to_string(static_cast<int>(r->m_eResult));
    }
    return text;
}

} // namespace

TEST(RollbackFileResult, WireFormStartsWithOwnMembers)
{
    std::unique_ptr<CRollbackFileResult> result(Result("Main/src", "a.c", eRollbackResultUndoChanges));
    result->m_dtVersionDate.SetDateTimeFromSeconds(1000000000);
    result->m_strVersion = "12";
    CSCMFileListObj entry;
    // CopyFrom into a plain entry keeps just the base part, so Written(entry) gives the expected
    // tail without going through the result's own writer.
    entry.CopyFrom(*result);
    CKRReqBuffer date;
    date += result->m_dtVersionDate;
    const ByteImage image =
        ByteImage().u32(7).append(ByteImage::BodyOf(date)).str("12").append(Written(entry));
    EXPECT_EQ(Written(*result), image);
    EXPECT_EQ(Written(*result).Prefix(4), ByteImage({7, 0, 0, 0}));

    std::unique_ptr<CRollbackFileResult> clone(result->Clone());
    EXPECT_EQ(Written(*clone), image);
    CRollbackFileResult read;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(read.m_eResult, eRollbackResultUndoChanges);
    // The name lies behind the result's own members in the image, so it comes out right only if
    // those were read with the right lengths.
    EXPECT_EQ(Text(read.m_strName), "a.c");
}

TEST(RollbackFileResult, BuiltFromFileAndVersion)
{
    CRepositoryFile file;
    file.m_name = "a.c";
    CSCMVersionInfo version;
    version.m_nLocalVersion = 12;
    version.m_date.SetDateTimeFromSeconds(1000000000);

    // A null version is allowed: the date stays unset and the version text empty, while path, name
    // and result are still filled in.
    const CRollbackFileResult without(&file, "Main/src", "ann", nullptr, eRollbackResultRemove);
    EXPECT_EQ(without.m_eResult, eRollbackResultRemove);
    EXPECT_FALSE(without.m_dtVersionDate.IsDateTimeSet());
    EXPECT_EQ(Text(without.m_strVersion), "");
    EXPECT_EQ(Text(without.m_strPath), "Main/src");
    EXPECT_EQ(Text(without.m_strName), "a.c");

    CRollbackFileResult with(&file, "Main/src", "ann", &version, eRollbackResultRestore);
    EXPECT_EQ(Text(with.m_strVersion), "12");
    EXPECT_TRUE(with.m_dtVersionDate == version.m_date);

    // Copying a plain entry takes only the entry part.
    CSCMFileListObj plain;
    plain.m_strName = "b.c";
    with.CopyFrom(plain);
    EXPECT_EQ(Text(with.m_strName), "b.c");
    // plain never had a path, so the copy also replaces Main/src with an empty text.
    EXPECT_EQ(Text(with.m_strPath), "");
    EXPECT_EQ(with.m_eResult, eRollbackResultRestore);
    EXPECT_EQ(Text(with.m_strVersion), "12");
    EXPECT_TRUE(with.m_dtVersionDate == version.m_date);
}

TEST(RollbackFileResultList, OrderInBothDirections)
{
    // The second argument asks for sorted insertion, the third for refusal of duplicates. The
    // entries go in out of order, so the expected order has to come from the list's sorting.
    auto fill = [](CRollbackFileResultList& list) {
        list.AddSCMFileListObjToList(Result("main/b", "x.c", 5), true, false);
        list.AddSCMFileListObjToList(Result("Main/a", "z.c", 7), true, false);
        list.AddSCMFileListObjToList(Result("Main/a", "y.c", 7), true, false);
        list.AddSCMFileListObjToList(Result("Main/a", "sub", 4, true), true, false);
        list.AddSCMFileListObjToList(Result("MAIN/A", "w.c", 1), true, false);
    };
    CRollbackFileResultList ascending;
    fill(ascending);
    // Paths are compared first and without regard to case, so x.c with result 5 comes after the
    // entries with 7 in Main/a. Within a path a repository leads, even with 4 against 1; then the
    // lower result comes first, and the name decides between the two sevens.
    EXPECT_EQ(Describe(ascending), "Main/a/sub:R4 MAIN/A/w.c:1 Main/a/y.c:7 Main/a/z.c:7 main/b/x.c:5");

    CRollbackFileResultList descending;
    descending.m_nSortDirection = 2;
    fill(descending);
    // Descending turns round the order inside a path, repositories included, but not the paths:
    // main/b is still last.
    EXPECT_EQ(Describe(descending), "Main/a/z.c:7 Main/a/y.c:7 MAIN/A/w.c:1 Main/a/sub:R4 main/b/x.c:5");

    // By version date without a secondary key: equal dates keep their order.
    CRollbackFileResultList byDate;
    byDate.m_nPrimarySortKey = CRollbackFileResultList::kKeyVersionDate;
    byDate.AddSCMFileListObjToList(Result("Main", "b.c", 3), true, false);
    byDate.AddSCMFileListObjToList(Result("Main", "a.c", 2), true, false);
    CRollbackFileResult* dated = Result("Main", "c.c", 1);
    dated->m_dtVersionDate.SetDateTimeFromSeconds(5);
    byDate.AddSCMFileListObjToList(dated, true, false);
    // b.c and a.c both have an unset date and stay as added, although result and name alike would
    // put a.c first.
    EXPECT_EQ(Describe(byDate), "Main/b.c:3 Main/a.c:2 Main/c.c:1");
}

TEST(RollbackFileResultList, DuplicatesAndLookups)
{
    CRollbackFileResultList list;
    ASSERT_TRUE(list.AddSCMFileListObjToList(Result("Main/a", "sub", 4, true), true, true));
    ASSERT_TRUE(list.AddSCMFileListObjToList(Result("Main/a", "a.c", 5), true, true));

    std::unique_ptr<CRollbackFileResult> sameFile(Result("MAIN/A", "A.C", 7));
    // The pointer is lent with get() because a refused entry stays with the caller. Case and
    // result number play no part in the match: MAIN/A/A.C with 7 counts as Main/a/a.c with 5.
    EXPECT_FALSE(list.AddSCMFileListObjToList(sameFile.get(), true, true));
    EXPECT_EQ(list.GetCount(), 2u);
    // A listed repository is no duplicate of a file of its path and name.
    EXPECT_EQ(list.FindRollbackFileResult("Main/a", "sub"), nullptr);
    EXPECT_TRUE(list.AddSCMFileListObjToList(Result("Main/a", "SUB", 5), true, true));
    EXPECT_EQ(list.FindRollbackFileResult("main/a", "a.c"), list.FetchRollbackFileResultAt(2));
    // Without refusal the duplicate goes in; null never does.
    EXPECT_TRUE(list.AddSCMFileListObjToList(sameFile.release(), false, false));
    EXPECT_EQ(Describe(list), "Main/a/sub:R4 Main/a/a.c:5 Main/a/SUB:5 MAIN/A/A.C:7");
    EXPECT_FALSE(list.AddSCMFileListObjToList(nullptr, true, false));
    EXPECT_EQ(list.FetchRollbackFileResultAt(0), nullptr);
    EXPECT_EQ(list.FetchRollbackFileResultAt(5), nullptr);
}

TEST(RollbackFileResultList, CountedFormAndDamage)
{
    CRollbackFileResultList list;
    list.AddSCMFileListObjToList(Result("Main", "b.c", 5), true, false);
    list.AddSCMFileListObjToList(Result("Main", "a.c", 7), true, false);
    const ByteImage image = Written(list);
    // The list holds b.c before a.c, since result 5 sorts before 7 ahead of the name, and the
    // entries are written in that order behind the count.
    EXPECT_EQ(image, ByteImage()
                         .u32(2)
                         .append(Written(*list.FetchRollbackFileResultAt(1)))
                         .append(Written(*list.FetchRollbackFileResultAt(2))));

    // Reading appends, unsorted, to what is held.
    CRollbackFileResultList copy;
    copy.AddSCMFileListObjToList(Result("Main", "held.c", 1), false, false);
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    copy.ReadFromReqBuffer(buffer);
    EXPECT_EQ(Describe(copy), "Main/held.c:1 Main/b.c:5 Main/a.c:7");

    // A count of zero, a negative one and 65536 with no entries behind it must each leave the list
    // empty.
    for (const ByteImage& nothing : {ByteImage().i32(0), ByteImage().i32(-1), ByteImage().i32(0x10000)})
    {
        CRollbackFileResultList none;
        nothing.FillBuffer(buffer);
        none.ReadFromReqBuffer(buffer);
        EXPECT_EQ(none.GetCount(), 0u) << nothing.Hex();
    }
    // Each call reads into a list of its own, so nothing left from one damaged form reaches the
    // next.
    auto read = [](CKRReqBuffer& b) { CRollbackFileResultList l; l.ReadFromReqBuffer(b); };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}
