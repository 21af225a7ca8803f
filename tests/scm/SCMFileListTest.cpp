/*
 * Checks file list entries, the list that sorts, searches, merges and thins them out, and the tree
 * that carries repository entries. Helpers allocate entries with new and pass them to a list or a
 * tree node, which then owns them; tests keep raw pointers to compare identity or to read members
 * later. Stored forms are checked against byte images laid out by hand, and list contents through
 * the order of paths or names. Positions in lists and trees count from 1.
 */
#include "SCMFileList.h"

#include "ByteImage.h"
#include "DamagedInput.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMRepositoryTreeObj.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Entry = CSCMFileListObj;

std::string Text(const CKRString& s)
{
    // The length is passed along, so a string with a zero byte inside is compared whole and not
    // cut at that byte.
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

ByteImage Written(const Entry& entry)
{
    CKRReqBuffer buffer;
    entry.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Serves both the file list and the custom field value list, which share the name and shape of
// their write method.
template <class T>
ByteImage WrittenList(const T& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// The caller passes the result on to AddCheckoutInfo. The fixed version "3" is what the entry is
// later expected to show as its checked-out version.
CSCMCheckoutInfo* Checkout(const char* user, const char* location, bool exclusive)
{
    auto* info = new CSCMCheckoutInfo;
    info->m_userName = user;
    info->m_location = location;
    info->m_computer = "pc";
    info->m_version = "3";
    info->m_nFlags = exclusive ? CSCMCheckoutInfo::kExclusive : 0;
    return info;
}

Entry* File(const char* path, const char* name, uint32_t flags = 0)
{
    auto* entry = new Entry;
    entry->m_strPath = path;
    entry->m_strName = name;
    entry->m_nFlags = flags;
    return entry;
}

// Repositories and files are the same entry type; the flag alone tells them apart.
Entry* Repository(const char* path, const char* name)
{
    return File(path, name, Entry::kRepository);
}

// A share entry of the file a.c at path, checked out to location, with or
// without a check-out working directory.
Entry* Share(const char* path, const char* location, bool workDir, const char* base = "Main/lib/a.c")
{
    Entry* entry = File(path, "a.c", Entry::kShared);
    entry->m_strCheckoutLocation = location;
    entry->SetSharedBaseName(base);
    // Without the call the working directory is absent, which is not the same as an empty one: the
    // stored form has a presence byte for it, and the duplicate rule depends on it.
    if (workDir)
        entry->SetCheckoutWorkDir("/work");
    return entry;
}

std::vector<std::string> Paths(const CSCMFileList& list)
{
    std::vector<std::string> paths;
    // Positions run from 1 up to and including the count; position 0 holds nothing.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        paths.push_back(Text(list.FetchSCMFileListObjAt(i)->m_strPath));
    return paths;
}

std::vector<std::string> Names(const CSCMFileList& list)
{
    std::vector<std::string> names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names.push_back(Text(list.FetchSCMFileListObjAt(i)->m_strName));
    return names;
}

TEST(SCMFileListObj, CheckoutShownForAUser)
{
    struct Case
    {
        const char* what;
        bool firstExclusive;
        const char* user;
        const char* shown;
        uint32_t flags;
    };
    // 0x100 stands for checked out, 0x400 for more than one check-out and 0x200 for an exclusive
    // one. In the last case 0x400 stays off although the file has two check-outs: the exclusive
    // one hides the rest.
    const Case cases[] = {
        {"the user's own, ignoring case", false, "ANN", "ann", 0x100 | 0x400},
        {"another user: the first", false, "carol", "bob", 0x100 | 0x400},
        {"empty user: the first", false, "", "bob", 0x100 | 0x400},
        {"exclusive first for everybody", true, "*", "bob", 0x100 | 0x200},
    };
    for (const Case& c : cases)
    {
        CRepositoryFile file;
        file.m_name = "a.c";
        // The order matters: bob is added first, so he is the one shown when the user asked for
        // has no check-out or the name is empty.
        file.AddCheckoutInfo(Checkout("bob", "/home/bob", c.firstExclusive));
        file.AddCheckoutInfo(Checkout("ann", "/home/ann", false));
        Entry entry(&file, "Main/src", c.user);
        EXPECT_EQ(Text(entry.m_strCheckoutUser), c.shown) << c.what;
        EXPECT_EQ(Text(entry.m_strCheckoutLocation), "/home/" + std::string(c.shown)) << c.what;
        EXPECT_EQ(Text(entry.m_strCheckedOutVersion), "3") << c.what;
        EXPECT_EQ(entry.m_nFlags, c.flags) << c.what;
    }

    // With a single check-out the 0x400 bit is off, leaving 0x100.
    CRepositoryFile single;
    single.AddCheckoutInfo(Checkout("bob", "/b", false));
    EXPECT_EQ(Entry(&single, "Main", "bob").m_nFlags, 0x100u);
    CRepositoryFile none;
    // A file without check-outs gets neither flags nor a user, whoever is asked for.
    Entry unchecked(&none, "Main", "bob");
    EXPECT_EQ(unchecked.m_nFlags, 0u);
    EXPECT_TRUE(unchecked.m_strCheckoutUser.IsEmpty());
}

TEST(SCMFileListObj, FileEntry)
{
    CRepositoryFile file;
    file.m_name = "a.c";
    // The file's share flag turns up in the entry under the entry's own constant, kShared, so the
    // two sets of flags must not be mixed.
    file.m_nFlags = CRepositoryFile::kBranched | CRepositoryFile::kShare;
    file.m_nFileType = -3;
    file.m_nSize = 99;
    file.m_currentVersion = "2";
    // The CRC of the entry is looked up by the current version's name. With "2" current it is 22,
    // the number recorded with that version, and not 11.
    file.m_versions.AddNonInheritedSimpleVersionInfo("1", "1.1", 11, CVKDateTime(), 1);
    file.m_versions.AddNonInheritedSimpleVersionInfo("2", "1.2", 22, CVKDateTime(), 2);
    file.m_nStateID = 6;  // a share keeps its own state
    file.AddToSharedFileList("Main/lib/a.c");
    file.AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1000, new int32_t(5)));
    file.UpdateExtendedInfo("a_old.c", CVKDateTime());
    file.m_bMarkedForDeletion = 1;

    Entry entry(&file, "Main/src", "");
    // The deletion mark is a separate member of the file but a bit in the entry's flags.
    EXPECT_EQ(entry.m_nFlags, Entry::kBranched | Entry::kShared | Entry::kMarkedForDeletion);
    EXPECT_EQ(entry.m_nFileType, -3);
    EXPECT_EQ(entry.m_nSize, 99u);
    EXPECT_EQ(entry.m_nVersionCRC, 22u);
    EXPECT_EQ(entry.m_nState, 6u);
    EXPECT_EQ(Text(entry.m_strArchiveName), "a_old.c");
    ASSERT_NE(entry.GetSharedBaseName(), nullptr);
    EXPECT_EQ(Text(*entry.GetSharedBaseName()), "Main/lib/a.c");
    ASSERT_NE(entry.GetCustomFieldValues(), nullptr);
    // The entry has its own list of values, so it does not depend on the file's list staying
    // alive.
    EXPECT_NE(entry.GetCustomFieldValues(), file.GetCustomFieldValues());

    // The filter fields.
    EXPECT_EQ(entry.GetValueForFilterFieldID(1), reinterpret_cast<const void*>(1));
    EXPECT_EQ(entry.GetValueForFilterFieldID(3), nullptr);
    EXPECT_EQ(entry.GetValueForFilterFieldID(4), &entry.m_strName);
    // Numbers come as the repository file record gives them.
    for (unsigned int field : {5u, 7u, 11u})
        EXPECT_EQ(entry.GetValueForFilterFieldID(field), file.GetValueForFilterFieldID(field)) << field;
    // The size 99 is the pointer's value, so following it would read address 99.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.GetValueForFilterFieldID(7)), 99u);
    // IDs from 1000 on are searched in the custom values. 1000 is there and gives that very
    // object; 1001 is not and gives null.
    EXPECT_EQ(entry.GetValueForFilterFieldID(1000), entry.GetCustomFieldValues()->FetchCustomFieldValueAt(1));
    EXPECT_EQ(entry.GetValueForFilterFieldID(1001), nullptr);
    EXPECT_EQ(entry.GetValueForFilterFieldID(6), nullptr);

    // A current version without its version record keeps the CRC 0.
    file.m_currentVersion = "3";
    EXPECT_EQ(Entry(&file, "Main/src", "").m_nVersionCRC, 0u);
}

TEST(SCMFileListObj, RepositoryEntry)
{
    auto root = std::make_unique<CRepositoryObj>();
    root->m_name = "Main";
    root->m_archiveBaseName = "m0001";
    auto* sub = new CRepositoryObj;
    sub->m_name = "src";
    sub->m_nWorkflowKind = 2;
    sub->m_nWorkflowID = 4;
    // The sub-repository and the file are passed to their parents as raw pointers; the test itself
    // keeps hold of the root alone.
    ASSERT_TRUE(root->AddSubRepositoryObj(sub, false));
    auto* file = new CRepositoryFile;
    file->m_name = "a.c";
    ASSERT_TRUE(sub->AddRepositoryFile(file, false));

    Entry top(root.get(), "Main");
    // The root has a sub-repository but no file of its own, so kHasFiles is missing. The inner
    // repository is the other way round.
    EXPECT_EQ(top.m_nFlags, Entry::kRepository | Entry::kHasSubRepositories | Entry::kRoot);
    EXPECT_EQ(Text(top.m_strArchiveName), "m0001");
    Entry inner(sub, "Main/src");
    EXPECT_EQ(inner.m_nFlags, Entry::kRepository | Entry::kHasFiles);
    // For a repository the state is its workflow ID, here 4, not the workflow kind 2.
    EXPECT_EQ(inner.m_nState, 4u);
    // Children marked for deletion no longer count: the inner repository loses kHasFiles and the
    // root loses kHasSubRepositories. The marked repository itself still gives an entry, now with
    // the deletion flag.
    file->m_bMarkedForDeletion = 1;
    sub->m_bMarkedForDeletion = 1;
    EXPECT_EQ(Entry(sub, "Main/src").m_nFlags, Entry::kRepository | Entry::kMarkedForDeletion);
    EXPECT_EQ(Entry(root.get(), "Main").m_nFlags, Entry::kRepository | Entry::kRoot);
}

TEST(SCMFileListObj, FormWithOptionalMembers)
{
    Entry entry;
    entry.m_nFlags = 0x1100;
    entry.m_strPath = "Main";
    entry.m_strName = "a.c";
    entry.m_nFileType = -1;
    entry.SetSharedBaseName("old");
    // Setting the name again replaces the first one; the image below holds the second value alone.
    entry.SetSharedBaseName("Main/lib/a.c");
    entry.m_nState = 3;
    // The part every entry writes, in stored order. After it come three presence bytes, for the
    // working directory, the shared base name and the custom values, each followed by its data
    // when it is 1, and the state closes the entry.
    const ByteImage plain = ByteImage()
                                .u32(0x1100).str("Main").str("a.c").str("").i16(-1).u32(0).dtUnset().str("").u32(0)
                                .str("").str("").str("").str("").dtUnset();
    // The image is copied before bytes are added, so the common part can be used again for the
    // next forms.
    EXPECT_EQ(Written(entry), ByteImage(plain).u8(0).u8(1).str("Main/lib/a.c").u8(0).u32(3));
    // A default entry has empty strings and no optional members, so it is the shortest form an
    // entry can take; a new stored member means changing this constant too.
    EXPECT_EQ(Written(Entry()).size(), Entry::kMinStoredBytes);

    CSCMCustomFieldValueList values;
    values.AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, 1000, new CKRString("x")));
    const ByteImage withValues = ByteImage(plain).u8(1).str("/w").u8(0).u8(1).append(WrittenList(values)).u32(3);

    // Reading replaces the optional members: the shared base name goes.
    CKRReqBuffer buffer;
    withValues.FillBuffer(buffer);
    ASSERT_TRUE(entry.ReadMembersFromReqBuffer(buffer));
    EXPECT_EQ(entry.GetSharedBaseName(), nullptr);
    ASSERT_NE(entry.GetCheckoutWorkDir(), nullptr);
    EXPECT_EQ(Text(*entry.GetCheckoutWorkDir()), "/w");
    EXPECT_EQ(Written(entry), withValues);
    // The clone is compared through its bytes, which covers the optional members along with the
    // fixed ones.
    std::unique_ptr<Entry> clone(entry.Clone());
    EXPECT_EQ(Written(*clone), withValues);

    // Custom field values that cannot be read whole are reported.
    ByteImage(plain).u8(0).u8(0).u8(1).u32(1).i32(9).u32(1).i32(0).u32(5).u32(3).FillBuffer(buffer);
    EXPECT_FALSE(entry.ReadMembersFromReqBuffer(buffer));
}

TEST(SCMFileList, OrderPutsPathFirstAndRepositoriesBeforeFiles)
{
    CSCMFileList list;
    // Direction 2 turns around the order inside a path but not the paths themselves: Main/a still
    // comes before Main/b, while its entries read c.c, a.c, zz. The repository, which comes first
    // when ascending, moves behind the files.
    list.m_nSortDirection = 2;
    // The second argument places the entry by the sort settings and the third refuses duplicates.
    // The settings must be made before the first sorted insertion, as each one relies on the order
    // already there.
    list.AddSCMFileListObjToList(File("Main/b", "x.c"), true, false);
    list.AddSCMFileListObjToList(File("Main/a", "a.c"), true, false);
    list.AddSCMFileListObjToList(Repository("Main/a", "zz"), true, false);
    list.AddSCMFileListObjToList(File("Main/a", "c.c"), true, false);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"Main/a", "Main/a", "Main/a", "Main/b"}));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.c", "a.c", "zz", "x.c"}));

    CSCMFileList ascending;
    ascending.m_nPrimarySortKey = 8;  // state, then the name
    Entry* second = File("Main", "b.c");
    // The state decides before the name: b.c has state 1 and ends up after c.c, whose state is 0.
    // The repository z leads in spite of its name.
    second->m_nState = 1;
    ascending.AddSCMFileListObjToList(second, true, false);
    ascending.AddSCMFileListObjToList(File("Main", "c.c"), true, false);
    ascending.AddSCMFileListObjToList(File("Main", "a.c"), true, false);
    ascending.AddSCMFileListObjToList(Repository("Main", "z"), true, false);
    EXPECT_EQ(Names(ascending), (std::vector<std::string>{"z", "a.c", "c.c", "b.c"}));
}

TEST(SCMFileList, LookupsAndDuplicates)
{
    CSCMFileList list;
    Entry* readme = File("Main/Doc", "Readme.TXT");
    readme->m_strArchiveName = "Readme.TXT";
    ASSERT_TRUE(list.AddSCMFileListObjToList(readme, false, true));
    // A repository may have the same path and name as a file, as the two are not duplicates of
    // each other; the counts below confirm it.
    list.AddSCMFileListObjToList(Repository("Main/Doc", "readme.txt"), false, true);

    // The path and the name are matched without regard to case, and with true as the last argument
    // the file is returned although a repository has the same name.
    EXPECT_EQ(list.FindSCMFileListObj("main/doc", "readme.txt", true), readme);
    // The archive name is matched exactly even in a list that ignores case, while the path still
    // matches as "main/doc".
    EXPECT_EQ(list.FindSCMFileListObjByArchiveName("main/doc", "readme.txt", true), nullptr);
    EXPECT_EQ(list.FindSCMFileListObjByArchiveName("main/doc", "Readme.TXT", true), readme);
    EXPECT_NE(list.FindSCMFileListObj("Main/Doc", "README.txt", false), nullptr);

    Entry* twin = File("MAIN/DOC", "README.TXT");
    // A refused entry is neither kept nor deleted, so the same pointer can be added again on the
    // next line with the duplicate check off.
    EXPECT_FALSE(list.AddSCMFileListObjToList(twin, false, true));
    EXPECT_TRUE(list.AddSCMFileListObjToList(twin, false, false));
    EXPECT_FALSE(list.AddSCMFileListObjToList(nullptr, true, false));
    // Two files, the first one and its twin, and one repository; the refused null entry is not
    // counted.
    EXPECT_EQ(list.GetFileCount(), 2u);
    EXPECT_EQ(list.GetSubListCount(), 1u);

    // The setting works on the entries already present. Both file names, Readme.TXT and
    // README.TXT, now differ from the one searched for.
    list.m_bCaseSensitive = true;
    EXPECT_EQ(list.FindSCMFileListObj("Main/Doc", "readme.txt", true), nullptr);
}

TEST(SCMFileList, FormKeepsTheCaseSettingButNotTheSortSettings)
{
    CSCMFileList list;
    list.m_bCaseSensitive = true;
    list.m_nSortDirection = 2;
    list.m_nPrimarySortKey = 3;
    list.AddSCMFileListObjToList(File("Main", "a.c"), false, false);
    list.AddSCMFileListObjToList(Repository("Main", "src"), false, false);
    const ByteImage image = WrittenList(list);
    // Five bytes are the 32-bit count, 2, and one byte for the case setting. No sort setting
    // follows them; the entries do.
    EXPECT_EQ(image.Prefix(5), ByteImage().i32(2).u8(1));

    std::unique_ptr<CSCMFileList> clone(list.Clone());
    EXPECT_TRUE(clone->m_bCaseSensitive);
    // The clone goes back to the default direction and key, so it has to be given the sort
    // settings again before entries are added in order.
    EXPECT_EQ(clone->m_nSortDirection, 1);
    EXPECT_EQ(clone->m_nPrimarySortKey, 1);
    EXPECT_EQ(WrittenList(*clone), image);

    // The reader adds to what the list holds.
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(clone->ReadFromReqBuffer(buffer));
    EXPECT_EQ(clone->GetCount(), 4u);

    CKRReqBuffer absent;
    // Writing no list counts as success and leaves the absent marker. Reading that marker returns
    // false, so false does not have to mean damaged data.
    EXPECT_TRUE(CSCMFileList::WriteToReqBuffer(nullptr, absent));
    EXPECT_EQ(ByteImage::BodyOf(absent), ByteImage().absent());
    // Writing left the position at the end; reading starts right behind the header.
    absent.m_nPosition = ByteImage::kHeaderSize;
    EXPECT_FALSE(clone->ReadFromReqBuffer(absent));

    auto read = [](CKRReqBuffer& b) {
        CSCMFileList damaged;
        damaged.ReadFromReqBuffer(b);
        // Thinning out runs on whatever part of the list could be read, so it too has to cope with
        // half-filled lists and odd values.
        damaged.CleanListOfDuplicateShares(true);
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

TEST(SCMFileList, MergeExpandedList)
{
    CSCMFileList list;
    list.AddSCMFileListObjToList(File("Main", "a.c"), true, false);
    list.AddSCMFileListObjToList(File("Main", "c.c"), true, false);
    CSCMFileList expanded;
    // The path and name match Main/a.c when case is ignored, so this entry replaces the old one
    // and does not join it.
    Entry* newer = File("MAIN", "A.C");
    newer->m_nSize = 7;
    expanded.AddSCMFileListObjToList(newer, false, false);
    expanded.AddSCMFileListObjToList(Repository("Main", "b"), false, false);
    expanded.AddSCMFileListObjToList(File("Main", "b.c"), false, false);

    EXPECT_FALSE(list.MergeExpandedFileList(nullptr));
    ASSERT_TRUE(list.MergeExpandedFileList(&expanded));
    // A.C has taken the place of a.c and b.c was put in at its sorted position. The repository "b"
    // is not taken over.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.C", "b.c", "c.c"}));
    EXPECT_EQ(list.FetchSCMFileListObjAt(1)->m_nSize, 7u);
    // The merge puts in copies and leaves the expanded list with its three entries, so the two
    // lists can be destroyed separately.
    EXPECT_NE(list.FetchSCMFileListObjAt(1), newer);
    EXPECT_EQ(expanded.GetCount(), 3u);
}

TEST(SCMFileList, DuplicateShares)
{
    struct Case
    {
        const char* what;
        std::vector<Entry*> entries;
        std::vector<std::string> kept;  // paths left
    };
    std::vector<Case> cases;
    // Among duplicates, the first one in list order without a working directory is kept and the
    // others go, before or after it. If all have a working directory there is none to keep, so
    // nothing is removed.
    cases.push_back({"A and B with working directories, C without: only C",
                     {Share("Main/a", "/x", true), Share("Main/b", "/x", true), Share("Main/c", "/x", false)},
                     {"Main/c"}});
    cases.push_back({"A without a working directory: only A",
                     {Share("Main/a", "/x", false), Share("Main/b", "/x", true), Share("Main/c", "/x", false)},
                     {"Main/a"}});
    cases.push_back({"every duplicate with a working directory: all stay",
                     {Share("Main/a", "/x", true), Share("Main/b", "/x", true)},
                     {"Main/a", "Main/b"}});
    // Main/b is the first without a working directory. Main/a before it goes, and so do Main/c
    // with one and Main/d without.
    cases.push_back({"after the kept one, every duplicate goes",
                     {Share("Main/a", "/x", true), Share("Main/b", "/x", false), Share("Main/c", "/x", true),
                      Share("Main/d", "/x", false)},
                     {"Main/b"}});
    // Duplicates need the same location and the same shared base; a difference in either keeps
    // both entries.
    cases.push_back({"other locations and other bases are no duplicates",
                     {Share("Main/a", "/x", false), Share("Main/b", "/y", false),
                      Share("Main/c", "/x", false, "Main/other/a.c")},
                     {"Main/a", "Main/b", "Main/c"}});
    {
        // The base itself (no shared base name, flag 0x2000) and a share of it.
        Entry* base = File("Main/lib", "a.c", Entry::kShared | Entry::kShareBase);
        base->m_strCheckoutLocation = "/x";
        cases.push_back({"the base and its share", {base, Share("Main/b", "/x", false)}, {"Main/lib"}});
    }
    {
        // The name and the location match, but without the share flag the entry is not compared
        // with shares at all.
        Entry* plain = File("Main/b", "a.c");
        plain->m_strCheckoutLocation = "/x";
        cases.push_back({"a file that takes no part in a share", {Share("Main/a", "/x", false), plain},
                         {"Main/a", "Main/b"}});
    }
    for (Case& c : cases)
    {
        CSCMFileList list;
        // Entries are added unsorted, so the list order is the order written in the case, and
        // which entry is kept depends on that order.
        for (Entry* entry : c.entries)
            list.AddSCMFileListObjToList(entry, false, false);
        list.CleanListOfDuplicateShares(true);
        EXPECT_EQ(Paths(list), c.kept) << c.what;
    }

    // Removed entries stay the caller's when they are not to be deleted.
    CSCMFileList list;
    Entry* first = Share("Main/a", "/x", false);
    Entry* second = Share("Main/b", "/x", false);
    list.AddSCMFileListObjToList(first, false, false);
    list.AddSCMFileListObjToList(second, false, false);
    list.CleanListOfDuplicateShares(false);
    EXPECT_EQ(list.GetCount(), 1u);
    // Both lack a working directory, so the first is kept and still belongs to the list. Just the
    // second has to be freed here.
    delete second;
}

TEST(SCMFileList, DuplicateSharesAfterAFoundEntry)
{
    CSCMFileList list;
    // The found entry has a working directory. The full clean-up would drop it in favour of
    // Main/c; here the caller has chosen it, so it stays and its duplicates go.
    Entry* found = Share("Main/a", "/x", true);
    list.AddSCMFileListObjToList(File("Main", "other.c"), false, false);
    list.AddSCMFileListObjToList(found, false, false);
    list.AddSCMFileListObjToList(Share("Main/b", "/x", true), false, false);
    list.AddSCMFileListObjToList(Share("Main/c", "/x", false), false, false);
    list.AddSCMFileListObjToList(Share("Main/d", "/y", false), false, false);

    // Started at the found entry itself, the walk passes over it.
    list.CleanListOfDuplicateSharesAfterFound(2, found, true);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"Main", "Main/a", "Main/d"}));
    // A start beyond the end, 9 in a list of 3, or a null entry leaves the list as it is.
    list.CleanListOfDuplicateSharesAfterFound(9, found, true);
    list.CleanListOfDuplicateSharesAfterFound(1, nullptr, true);
    EXPECT_EQ(list.GetCount(), 3u);
}

// --- repository tree transfer ---

Entry* Named(const char* name)
{
    return Repository("", name);
}

TEST(SCMRepositoryTreeObj, FormOfATree)
{
    CSCMRepositoryTreeObj root(Named("root"));
    auto* first = new CSCMRepositoryTreeObj(Named("one"));
    auto* second = new CSCMRepositoryTreeObj(Named("two"));
    // The grandchild is attached before its parent joins the root; the node keeps its children
    // when it is added itself.
    second->AddChild(new CSCMRepositoryTreeObj(Named("grandchild")));
    ASSERT_TRUE(root.AddChild(first));
    ASSERT_TRUE(root.AddChild(second));
    EXPECT_FALSE(root.AddChild(nullptr));

    CKRReqBuffer buffer;
    ASSERT_TRUE(root.WriteToReqBuffer(buffer));
    const ByteImage image = ByteImage::BodyOf(buffer);
    // A node is its entry, the number of its children, then those children written the same way.
    // The grandchild therefore follows directly after its parent's count of 1.
    const ByteImage expected = ByteImage()
                                   .append(Written(*root.GetData())).u32(2)
                                   .append(Written(*first->GetData())).u32(0)
                                   .append(Written(*second->GetData())).u32(1)
                                   .append(Written(*second->FetchChildAt(1)->GetData())).u32(0);
    EXPECT_EQ(image, expected);

    // The node starts with an entry of its own to show that reading replaces it.
    CSCMRepositoryTreeObj read(Named("replaced"));
    // The buffer was just written, so its position has to go back to the first byte behind the
    // header.
    buffer.m_nPosition = ByteImage::kHeaderSize;
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    ASSERT_EQ(read.GetChildCount(), 2u);
    EXPECT_EQ(Text(read.FetchChildAt(2)->FetchChildAt(1)->GetData()->m_strName), "grandchild");
    CKRReqBuffer again;
    read.WriteToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), image);

    auto damaged = [](CKRReqBuffer& b) {
        CSCMRepositoryTreeObj node;
        node.ReadFromReqBuffer(b);
    };
    ReadEveryTruncation(image, damaged);
    ReadEveryFlippedByte(image, damaged);
}

TEST(SCMRepositoryTreeObj, NodeWithoutDataIsWrittenWithADefaultEntry)
{
    CSCMRepositoryTreeObj root;
    // Reserving room does not create children: the count is 1 after one addition, and position 2
    // gives null although there is room for it.
    root.PreAllocForChildren(2);
    root.AddChild(new CSCMRepositoryTreeObj(Named("one")));
    ASSERT_EQ(root.GetChildCount(), 1u);
    EXPECT_EQ(root.FetchChildAt(0), nullptr);
    EXPECT_EQ(root.FetchChildAt(2), nullptr);
    EXPECT_EQ(CSCMRepositoryTreeObj().FetchChildAt(1), nullptr);

    CKRReqBuffer buffer;
    root.WriteToReqBuffer(buffer);
    // The form has no way to mark a missing entry, so a default one stands in for it. After
    // reading, such a node can't be told from one that held a default entry.
    EXPECT_EQ(ByteImage::BodyOf(buffer),
              ByteImage().append(Written(Entry())).u32(1).append(Written(*root.FetchChildAt(1)->GetData())).u32(0));
}

TEST(SCMRepositoryTreeObj, DeepTreesAreRefused)
{
    ByteImage image;
    const ByteImage entry = Written(Entry());
    // Each of the 300 levels announces exactly one child and the last entry announces none, so the
    // image is well formed and is refused for its depth alone.
    for (int level = 0; level < 300; ++level)
        image.append(entry).u32(1);
    image.append(entry).u32(0);
    for (bool strict : {false, true})
    {
        CKRReqBuffer buffer;
        image.FillBuffer(buffer);
        // A strict buffer reports the failure by throwing an int, any other by returning false; a
        // caller has to be ready for the kind of buffer it passes.
        buffer.m_bStrict = strict;
        CSCMRepositoryTreeObj root;
        if (strict)
        {
            EXPECT_THROW(root.ReadFromReqBuffer(buffer), int);
        }
        else
        {
            EXPECT_FALSE(root.ReadFromReqBuffer(buffer));
        }
    }
}

TEST(SCMRepositoryTreeObj, EmptyingCanKeepTheEntries)
{
    auto* kept = Named("kept");
    auto* child = Named("child");
    {
        CSCMRepositoryTreeObj root(kept);
        root.AddChild(new CSCMRepositoryTreeObj(child));
        // The nodes go but the entries are let go unharmed, those of child nodes included. The
        // caller then owns them.
        root.EmptyTreeAndSaveData();
        EXPECT_EQ(root.GetData(), nullptr);
        EXPECT_EQ(root.GetChildCount(), 0u);
    }
    // The root is already destroyed here, so these reads would touch freed memory if the tree had
    // kept its hold on the entries.
    EXPECT_EQ(Text(kept->m_strName), "kept");
    EXPECT_EQ(Text(child->m_strName), "child");
    delete kept;
    delete child;
}

} // namespace
