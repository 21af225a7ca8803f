/*
 * Checks how a repository file is stored, read back, cloned and damaged on purpose, how it answers
 * questions about state, branching and rollback, how a share follows its base, and how lists of
 * files sort and search. Tests mostly start from PlainFile(), change a few members and compare
 * either returned values or the bytes from Written(). The rollback test instead runs two tables of
 * cases through FileFor(), which turns a row into a file with versions. Files handed to a list or
 * a node are released from their unique_ptr first, because the container then owns them.
 */
#include "RepositoryFile.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "KRStringList.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomFieldValue.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// Writes into a fresh buffer and keeps only the body, so that two results can be compared as
// images without the buffer's header taking part.
ByteImage Written(const CRepositoryFile& file)
{
    CKRReqBuffer buffer;
    file.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// A file named a.c of 10 bytes at version "2", without optional parts.
ByteImage PlainFileHead()
{
    // The order of the calls is the stored order. The 2, the 10 and the final "2" mirror what
    // PlainFile() assigns, so a change to one of the two helpers needs the same change in the
    // other.
    return ByteImage().base().u32(0).str("a.c").u8(2).u8(0).u32(10).dtUnset().dtUnset().str("2");
}

// Sets just the name, type, size and current version; the other members keep their constructor
// defaults, which PlainFileBytes thereby pins as well. The state of 1 at the end of that image is
// such a default.
std::unique_ptr<CRepositoryFile> PlainFile()
{
    auto file = std::make_unique<CRepositoryFile>();
    file->m_name = "a.c";
    file->m_nFileType = 2;
    file->m_nSize = 10;
    file->m_currentVersion = "2";
    return file;
}

// Returns a raw pointer meant to be passed straight to AddCheckoutInfo(); the tests do not delete
// the record afterwards.
CSCMCheckoutInfo* Checkout(const char* user)
{
    auto* info = new CSCMCheckoutInfo;
    info->m_userName = user;
    return info;
}

TEST(RepositoryFile, PlainFileBytes)
{
    auto file = PlainFile();
    // check-outs 0, versions count 0, events 0, shares 0, extended 0, values 0, state 1
    EXPECT_EQ(Written(*file), PlainFileHead().u8(0).i32(0).u8(0).u8(0).u8(0).u8(0).u32(1));
}

TEST(RepositoryFile, EmptyOptionalListsAreWrittenAbsent)
{
    auto file = PlainFile();
    // Adding and then deleting one entry leaves a list object that exists but is empty. This
    // differs from a file that never had a list, yet both must be stored with the same 0 byte.
    file->AddToSharedFileList("Main/b.c");
    file->DeleteFromSharedFileList("Main/b.c");
    ASSERT_NE(file->GetSharedFileList(), nullptr);
    ASSERT_TRUE(file->AddCheckoutInfo(Checkout("ann")));
    // The head ends just before the check-out marker, so its size is the index of that marker: 1
    // with ann's check-out, against the 0 expected for a plain file.
    EXPECT_EQ(Written(*file).Bytes()[PlainFileHead().size()], 1);
    // An unknown user is reported as false and changes nothing, while "ANN" removes "ann" because
    // user names are matched without regard to case.
    EXPECT_FALSE(file->RemoveCheckoutInfo("bob"));
    EXPECT_TRUE(file->RemoveCheckoutInfo("ANN"));
    // Removing the last check-out drops the list itself, whereas the shared file list above stays
    // as an empty object. Callers must therefore expect null here.
    EXPECT_EQ(file->GetCheckoutList(), nullptr);
    EXPECT_EQ(Written(*file), PlainFileHead().u8(0).i32(0).u8(0).u8(0).u8(0).u8(0).u32(1));
}

TEST(RepositoryFile, EveryPartSurvivesTheStoredForm)
{
    // Gives the optional parts some content, so that a part the reader skips or takes in the wrong
    // order shifts or alters the bytes written afterwards.
    auto file = PlainFile();
    file->m_nFlags = CRepositoryFile::kShareBase | 0x100;
    file->AddCheckoutInfo(Checkout("ann"));
    file->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 7, CVKDateTime(), 3);
    CSCMEvent* event = CSCMEvent::ConstructEventOfType(SCMEventCheckedIn);
    event->m_version = "1";
    file->AddEvent(event);
    file->AddToSharedFileList("Main/share.c");
    file->UpdateExtendedInfo("old.c", CVKDateTime(2020, 1, 2, 3, 4, 5));
    file->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1001, new int32_t(5)));
    file->m_nStateID = 4;
    const ByteImage image = Written(*file);

    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    CRepositoryFile read;
    // If the read appended instead of replacing, the shared file list would end with two entries
    // and the count of 1 checked below would fail.
    read.AddToSharedFileList("stale");  // replaced by the read
    read.ReadMembersFromReqBuffer(buffer);
    // The reader must consume exactly what the writer produced. A remainder would mean that the
    // two disagree about the layout, and whatever follows a file in a list would then be read from
    // the wrong place.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    // Writing the file again compares the stored fields in one go. A value the writer left out
    // would be absent from both images, which is why some members are also checked one by one
    // below.
    EXPECT_EQ(Written(read), image);
    EXPECT_EQ(read.GetEventListCount(), 1u);
    EXPECT_EQ(read.GetSharedFileList()->GetCount(), 1u);
    EXPECT_EQ(Text(read.GetArchiveName()), "old.c");
    // Version slots count from 1, so this is the version "1" added above with the checksum 7.
    EXPECT_EQ(read.m_versions.FetchSCMVersionInfoAt(1)->m_nContentCRC, 7u);

    std::unique_ptr<CRepositoryFile> copy(file->Clone());
    EXPECT_EQ(Written(*copy), image);

    // Builds a new file on each call, so no damaged image is read into the remains of an earlier
    // one.
    const auto readFile = [](CKRReqBuffer& b) { CRepositoryFile().ReadMembersFromReqBuffer(b); };
    ReadEveryTruncation(image, readFile);
    ReadEveryFlippedByte(image, readFile);
}

TEST(RepositoryFile, StateOfSharesAndVersions)
{
    // The last argument of the two version records is their state: 2 for version "1" and 3 for
    // version "2", which is also the file's current version.
    auto file = PlainFile();
    file->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, CVKDateTime(), 2);
    file->m_versions.AddNonInheritedSimpleVersionInfo("2", "1.2", 0, CVKDateTime(), 3);
    // An empty version means the present one, here "2" with state 3. A version that is not in the
    // list, such as "7", gives 0xFFFFFFFF instead of a state, so callers must test for that value.
    EXPECT_EQ(file->GetFileState(""), 3u);
    EXPECT_EQ(file->GetFileState("1"), 2u);
    EXPECT_EQ(file->GetFileState("7"), 0xFFFFFFFFu);
    file->SetFileState(5, "1");
    EXPECT_EQ(file->m_versions.FetchSCMVersionInfoAt(1)->m_nStateID, 5u);

    // For a share the state lies in the file's own m_nStateID and the version argument no longer
    // matters: asking for "1" gives 4, although that version's record now holds 5.
    file->m_nFlags = CRepositoryFile::kShare;
    file->m_nStateID = 4;
    EXPECT_EQ(file->GetFileState("1"), 4u);
    file->SetFileState(6, "");
    EXPECT_EQ(file->m_nStateID, 6u);
    // Setting the state of a share must leave the version records alone, so version "2" still has
    // its 3.
    EXPECT_EQ(file->m_versions.FetchSCMVersionInfoAt(2)->m_nStateID, 3u);
}

TEST(RepositoryFile, BranchingOnCheckin)
{
    auto file = PlainFile();
    file->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, CVKDateTime(), 1);
    // Version "2" is inherited and follows a version of the file's own. With the newest version
    // inherited and the file not yet branched, a check-in has to branch it.
    file->m_versions.AddInheritedSimpleVersionInfo("2", "1.2", 0, CVKDateTime(), 0, 1);
    EXPECT_TRUE(file->ShouldFileBeBranchedOnCheckin());
    // The flag is added to the inherited one. With version "2" rolled back, what remains is
    // version "1", which is not inherited, and the answer turns to false.
    file->m_versions.FetchSCMVersionInfoAt(2)->m_nFlags |= CSCMVersionInfo::kRolledBack;
    EXPECT_FALSE(file->ShouldFileBeBranchedOnCheckin());
    // Plain assignment clears the rolled-back flag again. The false expected below can then come
    // only from the file's own kBranched flag.
    file->m_versions.FetchSCMVersionInfoAt(2)->m_nFlags = CSCMVersionInfo::kInherited;
    file->m_nFlags = CRepositoryFile::kBranched;
    EXPECT_FALSE(file->ShouldFileBeBranchedOnCheckin());
}

// One version of a rollback case: flags, internal version, promote source;
// missing stands for a slot without a record.
struct V
{
    // The flags come first and the rest has defaults, so a row can be as short as {R}. Because
    // "1.x" is the default, {0} is a plain version with content, while {0, ""} is one the case
    // names call empty.
    uint16_t flags;
    const char* internal = "1.x";
    uint32_t promoteSource = 0xFFFFFFFF;
    bool missing = false;
};

// One row of a decision table: the file to build, the expected eRollbackResult as a plain number,
// and the slot, counted from 1, of the version the call should hand out.
struct RollbackCase
{
    const char* name;
    uint32_t fileFlags;
    bool markedForDeletion;
    std::vector<V> versions;
    int result;
    unsigned int versionIndex;  // 0: none handed out
};

// Turns a row into a file. Versions are added in row order, oldest first, so the position in the
// row plus one is both the local version number and the slot that versionIndex refers to.
std::unique_ptr<CRepositoryFile> FileFor(const RollbackCase& c)
{
    auto file = PlainFile();
    file->m_nFlags = c.fileFlags;
    file->m_bMarkedForDeletion = c.markedForDeletion ? 1 : 0;
    int local = 1;
    for (const V& v : c.versions)
    {
        if (v.missing)
        {
            // Puts a null pointer into the list to stand for the absent record. The counter still
            // advances below, so in {kMissing, {R}} the rebased version gets local number 2 and
            // sits in slot 2.
            CSCMVersionInfo* none = nullptr;
            file->m_versions.InsertItemsAt(1, LArray::kLastIndex, &none);
        }
        else
            file->m_versions.AddVersionInfoToList(local, v.internal, 0, CVKDateTime(), v.flags, "", 0xFFFFFFFF,
                                                  v.promoteSource, 1, "");
        ++local;
    }
    return file;
}

constexpr uint16_t I = CSCMVersionInfo::kInherited;
constexpr uint16_t R = CSCMVersionInfo::kRebased;
constexpr uint16_t P = CSCMVersionInfo::kPromoted;
constexpr uint16_t X = CSCMVersionInfo::kRolledBack;
// Only the last member counts, since FileFor() does not look at the others once missing is set.
const V kMissing{0, "", 0xFFFFFFFF, true};

TEST(RepositoryFile, RollbackDecisions)
{
    // Expected results follow a pattern worth keeping when rows are added: 1 and 3 hand out no
    // version, and the other results hand out the rebased one. The search runs from the newest
    // version backwards, so in "missing on the way" it meets the empty slot 2 before it can reach
    // the rebase in slot 1 and gives 1. In "found, not inherited" it passes slot 3, stops at slot
    // 2 and gives 7.
    const RollbackCase rebaseCases[] = {
        {"share", CRepositoryFile::kShare, false, {{R}}, 3, 0},
        {"no versions", 0, false, {}, 1, 0},
        {"deleted, newest rebased", 0, true, {{0}, {R}}, 4, 2},
        {"deleted, newest plain", 0, true, {{0}, {0}}, 3, 0},
        {"newest rebased and first", 0, false, {{R}}, 5, 1},
        {"newest rebased, previous with content", 0, false, {{0}, {R}}, 7, 2},
        {"newest rebased, previous empty", 0, false, {{0, ""}, {R}}, 5, 2},
        {"newest rebased, previous missing", 0, false, {kMissing, {R}}, 1, 0},
        {"no rebase", 0, false, {{0}, {I}}, 3, 0},
        {"missing on the way", 0, false, {{R}, kMissing, {0}}, 1, 0},
        {"found without content", 0, false, {{R, ""}, {0}}, 9, 1},
        {"found, not inherited", 0, false, {{0}, {R}, {0}}, 7, 2},
        {"found inherited, later passed over", 0, false, {{R | I}, {I | X}, {X, ""}}, 6, 1},
        {"found inherited, later missing", 0, false, {{R | I}, kMissing, {0}}, 1, 0},
        {"found inherited, later inherited", 0, false, {{R | I}, {I}}, 9, 1},
        {"found inherited, later with content", 0, false, {{0}, {R | I}, {X, ""}, {0, "1.3"}}, 7, 2},
        // Brought in by the rebase: nothing before it to take the file back
        // to, so only its removal (with force) is offered.
        {"found inherited first, later with content", 0, false, {{R | I}, {X, ""}, {0, "1.3"}}, 6, 1},
        {"found inherited, later empty", 0, false, {{R | I}, {0, ""}}, 9, 1},
    };
    for (const RollbackCase& c : rebaseCases)
    {
        auto file = FileFor(c);
        // A pointer that is neither null nor a real version shows whether the call sets its output
        // even when it has nothing to hand out. It is compared but never followed.
        const CSCMVersionInfo* version = reinterpret_cast<const CSCMVersionInfo*>(1);
        eRollbackResult result = eRollbackResultCannotRollback;
        file->GetRollbackRebaseActionForFile(version, result);
        EXPECT_EQ(result, c.result) << "rebase: " << c.name;
        EXPECT_EQ(version, c.versionIndex == 0 ? nullptr : file->m_versions.FetchSCMVersionInfoAt(c.versionIndex))
            << "rebase: " << c.name;
        // The variant for modifiable versions has to pick the same record as the const one.
        CSCMVersionInfo* modifiable = nullptr;
        file->GetRollbackRebaseActionForFileNonConst(modifiable, result);
        EXPECT_EQ(modifiable, version) << "rebase: " << c.name;
    }

    // The source asked for is 9. A promotion from 8 is ignored and gives 3, as if there were none.
    // Position decides the rest: {P, "1.1", 9} followed by a plain version gives 6, because
    // nothing precedes it, while the same promotion in slot 2 gives 7. Unlike a rebase, a
    // promotion on a deleted file gives 3.
    const RollbackCase promoteCases[] = {
        {"share", CRepositoryFile::kShare, false, {{P, "1.1", 9}}, 3, 0},
        {"deleted", 0, true, {{P, "1.1", 9}}, 3, 0},
        {"no versions", 0, false, {}, 1, 0},
        {"single version promoted here", 0, false, {{P, "1.1", 9}}, 5, 1},
        {"newest promoted here, not inherited", 0, false, {{0}, {P, "1.2", 9}}, 7, 2},
        {"newest promoted here inherited, previous with content", 0, false, {{0}, {P | I, "1.2", 9}}, 7, 2},
        {"newest promoted here inherited, previous empty", 0, false, {{0, ""}, {P | I, "1.2", 9}}, 5, 2},
        {"newest promoted here inherited, previous missing", 0, false, {kMissing, {P | I, "1.2", 9}}, 1, 0},
        {"promoted from another branch only", 0, false, {{P, "1.1", 8}, {0}}, 3, 0},
        {"missing on the way", 0, false, {{P, "1.1", 9}, kMissing, {0}}, 1, 0},
        {"found at the first version", 0, false, {{P, "1.1", 9}, {0}}, 6, 1},
        {"found further up", 0, false, {{0}, {P, "1.2", 9}, {0}}, 7, 2},
    };
    for (const RollbackCase& c : promoteCases)
    {
        auto file = FileFor(c);
        const CSCMVersionInfo* version = reinterpret_cast<const CSCMVersionInfo*>(1);
        eRollbackResult result = eRollbackResultCannotRollback;
        file->GetRollbackPromoteActionForFile(9, version, result);
        EXPECT_EQ(result, c.result) << "promote: " << c.name;
        EXPECT_EQ(version, c.versionIndex == 0 ? nullptr : file->m_versions.FetchSCMVersionInfoAt(c.versionIndex))
            << "promote: " << c.name;
        CSCMVersionInfo* modifiable = nullptr;
        file->GetRollbackPromoteActionForFileNonConst(9, modifiable, result);
        EXPECT_EQ(modifiable, version) << "promote: " << c.name;
    }
}

TEST(RepositoryFile, ShareSynchronisation)
{
    // The base differs from a plain file in size, keyword expansion, version, archive name and
    // custom values, so each copied member is visible in the share.
    auto base = PlainFile();
    base->m_nSize = 99;
    base->m_nKeywordExpansion = 2;
    base->m_currentVersion = "1";
    base->m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 0, CVKDateTime(), 7);
    base->UpdateExtendedInfo("orig.c", CVKDateTime(2021, 5, 6));
    base->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1001, new int32_t(5)));
    base->AddCheckoutInfo(Checkout("ann"));
    base->AddCheckoutInfo(Checkout("bob"));

    auto share = PlainFile();
    share->m_nFlags = CRepositoryFile::kShare;
    EXPECT_TRUE(share->UpdateSharedDataFromBaseFileIfNeeded(*base));
    EXPECT_EQ(share->m_nSize, 99u);
    EXPECT_EQ(share->m_nKeywordExpansion, 2);
    EXPECT_EQ(Text(share->m_currentVersion), "1");
    // The 7 comes from the record of the base's current version "1"; the base's own m_nStateID was
    // never set.
    EXPECT_EQ(share->m_nStateID, 7u);
    EXPECT_EQ(Text(share->GetArchiveName()), "orig.c");
    ASSERT_NE(share->GetCustomFieldValues(), nullptr);
    // The return value tells whether something changed. A second call finds the share up to date
    // and must report false, or callers would take an unchanged file for a modified one.
    EXPECT_FALSE(share->UpdateSharedDataFromBaseFileIfNeeded(*base));

    // "ANN" counts as the base's "ann", so the synchronisation adds only bob and the list ends
    // with two entries, not three.
    share->AddCheckoutInfo(Checkout("ANN"));
    EXPECT_TRUE(share->SyncSharedCheckoutListWithBaseFileIfNeeded(*base));
    ASSERT_EQ(share->GetCheckoutList()->GetCount(), 2u);
    EXPECT_EQ(Text(share->GetCheckoutList()->FetchSCMCheckoutInfoAt(2)->m_userName), "bob");
    EXPECT_FALSE(share->SyncSharedCheckoutListWithBaseFileIfNeeded(*base));

    // A base without check-outs or custom values takes them away from the share too, and both
    // lists become null rather than empty.
    auto plainBase = PlainFile();
    EXPECT_TRUE(share->SyncSharedCheckoutListWithBaseFileIfNeeded(*plainBase));
    EXPECT_EQ(share->GetCheckoutList(), nullptr);
    EXPECT_TRUE(share->UpdateSharedDataFromBaseFileIfNeeded(*plainBase));
    EXPECT_EQ(share->GetCustomFieldValues(), nullptr);
    EXPECT_EQ(Text(share->GetArchiveName()), "orig.c");  // kept: the base has none

    // The variant without the check copies into a file that was never marked as a share.
    auto fresh = PlainFile();
    fresh->UpdateSharedDataFromBaseFile(*base);
    EXPECT_EQ(fresh->m_nSize, 99u);
    EXPECT_EQ(fresh->m_nStateID, 7u);
    ASSERT_NE(fresh->GetCustomFieldValues(), nullptr);
    EXPECT_EQ(fresh->GetCustomFieldValues()->GetCount(), 1u);
}

TEST(RepositoryFile, ValuesForFilterFields)
{
    CRepositoryObj node;
    // The node owns the file after the add; the raw pointer stays usable for as long as the node
    // lives.
    auto* file = PlainFile().release();
    ASSERT_TRUE(node.AddRepositoryFile(file, false));
    file->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1001, new int32_t(5)));
    EXPECT_EQ(file->GetValueForFilterFieldID(2), nullptr);
    file->m_nFlags = CRepositoryFile::kShareBase;
    EXPECT_NE(file->GetValueForFilterFieldID(3), nullptr);
    EXPECT_EQ(file->GetValueForFilterFieldID(4), &file->m_name);
    // The result carries different things depending on the field: for the size the number 10
    // itself is packed into the pointer, for the name it is the address of the member. A caller
    // must know the field before following the pointer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(file->GetValueForFilterFieldID(7)), 10u);
    EXPECT_EQ(file->GetValueForFilterFieldID(12), &node);
    EXPECT_EQ(file->GetValueForFilterFieldID(13), nullptr);
    // Identifiers of custom fields lead to the file's own value record, and 1002, for which it has
    // none, gives null.
    EXPECT_EQ(file->GetValueForFilterFieldID(1001), file->GetCustomFieldValues()->FetchCustomFieldValueAt(1));
    EXPECT_EQ(file->GetValueForFilterFieldID(1002), nullptr);
    EXPECT_EQ(file->GetValueForFilterFieldID(6), nullptr);
}

TEST(RepositoryFileList, SecondaryKeysAndDirections)
{
    CRepositoryFileList list;
    list.m_nPrimaryKey = 3;  // size
    // Direction 2 sorts downwards.
    list.m_nPrimaryDirection = 2;
    const struct
    {
        const char* name;
        uint32_t size;
    } files[] = {{"b.c", 5}, {"a.c", 5}, {"c.c", 9}};
    for (const auto& f : files)
    {
        auto file = PlainFile();
        file->m_name = f.name;
        file->m_nSize = f.size;
        ASSERT_TRUE(list.AddRepositoryFileToList(file.release(), false));
    }
    // Largest first; equal sizes by name (key 1 when there is no secondary).
    EXPECT_EQ(Text(list.FetchRepositoryFileAt(1)->m_name), "c.c");
    EXPECT_EQ(Text(list.FetchRepositoryFileAt(2)->m_name), "a.c");
    EXPECT_EQ(Text(list.FetchRepositoryFileAt(3)->m_name), "b.c");
    // Assigning the member moves nothing by itself, so Sort() has to follow. The tie between the
    // two files of size 5 then turns round and b.c comes before a.c.
    list.m_nSecondaryDirection = 2;
    list.Sort();
    EXPECT_EQ(Text(list.FetchRepositoryFileAt(2)->m_name), "b.c");
}

TEST(RepositoryFileList, LookupsByNameAndArchiveName)
{
    CRepositoryFileList list;
    auto* renamed = PlainFile().release();
    renamed->m_name = "new.c";
    renamed->UpdateExtendedInfo("Old.C", CVKDateTime());
    ASSERT_TRUE(list.AddRepositoryFileToList(renamed, false));
    ASSERT_TRUE(list.AddRepositoryFileToList(PlainFile().release(), false));
    // Stays in its unique_ptr because a refused file is not taken over by the list, and the caller
    // still has to delete it.
    auto duplicate = PlainFile();
    duplicate->m_name = "A.C";
    EXPECT_FALSE(list.AddRepositoryFileToList(duplicate.get(), false));
    EXPECT_EQ(Text(list.FetchRepositoryFileAt(1)->m_name), "a.c");
    unsigned int index = 0;
    // The renamed file is found under its archive name in any case, and not under its present name
    // "new.c". A file without an archive name, such as a.c, is found under its own name instead.
    EXPECT_EQ(list.FindRepositoryFileByArchiveName("old.c", &index), renamed);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(list.FindRepositoryFileByArchiveName("new.c", nullptr), nullptr);
    EXPECT_NE(list.FindRepositoryFileByArchiveName("A.c", nullptr), nullptr);
    list.m_bCaseSensitive = 1;
    EXPECT_EQ(list.FindRepositoryFile(reinterpret_cast<const unsigned char*>("A.c")), nullptr);
}

TEST(RepositoryFileList, BinarySearchAndScanAgree)
{
    // Lists of 10, 11 and 12 files must give the same answers, whichever way the lookup takes.
    for (unsigned int size : {10u, 11u, 12u})
    {
        CRepositoryFileList list;
        for (unsigned int i = 0; i < size; ++i)
        {
            auto file = PlainFile();
            file->m_name = std::string(1, static_cast<char>('a' + i)).append(".c").c_str();
            list.AddRepositoryFileToList(file.release(), false);
        }
        for (unsigned int i = 0; i < size; ++i)
        {
            // Upper-case keys against lower-case names make the lookup ignore case at every
            // position, the first and last included.
            const std::string name = std::string(1, static_cast<char>('A' + i)) + ".C";
            const CRepositoryFile* found = list.FindRepositoryFile(reinterpret_cast<const unsigned char*>(name.c_str()));
            ASSERT_NE(found, nullptr) << size << " " << name;
            EXPECT_EQ(found, list.FetchRepositoryFileAt(i + 1));
        }
        // One key sorts behind the last name and one before the first, so a search that runs off
        // either end is covered.
        EXPECT_EQ(list.FindRepositoryFile(reinterpret_cast<const unsigned char*>("zz")), nullptr);
        EXPECT_EQ(list.FindRepositoryFile(reinterpret_cast<const unsigned char*>("0")), nullptr);
    }
}

TEST(RepositoryFileList, StoredFormAppendsInStoredOrder)
{
    CRepositoryFileList list;
    // Passing true appends without sorting, which leaves b.c ahead of a.c. The stored form has to
    // keep that order.
    auto b = PlainFile();
    b->m_name = "b.c";
    list.AddRepositoryFileToList(b.release(), true);
    list.AddRepositoryFileToList(PlainFile().release(), true);
    list.m_bCaseSensitive = 1;
    CKRReqBuffer buffer;
    ASSERT_TRUE(list.WriteToReqBuffer(buffer));
    const ByteImage image = ByteImage::BodyOf(buffer);
    EXPECT_EQ(image.Prefix(5), ByteImage().i32(2).u8(1));

    // After writing, the position must go back to the start of the body, just behind the header,
    // before the same buffer can be read.
    buffer.m_nPosition = ByteImage::kHeaderSize;
    CRepositoryFileList read;
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(Text(read.FetchRepositoryFileAt(1)->m_name), "b.c");
    EXPECT_EQ(read.m_bCaseSensitive, 1);

    CKRReqBuffer damaged;
    // Claims 5000 files with no bytes behind them. The read must refuse and also empty the list,
    // which still held two files from the read before.
    ByteImage().i32(5000).u8(0).FillBuffer(damaged);
    EXPECT_FALSE(read.ReadFromReqBuffer(damaged));
    EXPECT_EQ(read.GetCount(), 0u);
}

} // namespace
