// The mainline list file: bytes, order, refusals, and the recovering
// reader in every analysis mode; the analyzer reads it through
// ReadMainlineList in tests/analyzer.
#include "ServerFileFixtures.h"

#include "DbRepository.h"
#include "SCMServerDatabase.h"

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace serverdbtest;

namespace {

// One row of a test list. The two trailing flags default to false, so a row like {1, "Main",
// "Main", 1, true} can stop at the active flag.
struct Entry
{
    uint32_t id;
    std::string name;
    std::string path;
    int16_t order;
    bool active;
    bool second = false;
    bool deleted = false;
};

// Empties the list first, so a list that already holds entries ends up with exactly the given
// rows. Nothing is sorted or left out here; ordering and the dropping of deleted entries are left
// to the code under test.
void Fill(CDbRepositoryList& list, const std::vector<Entry>& entries)
{
    list.EmptyListAndDeleteContents();
    for (const Entry& e : entries) {
        auto* entry = new CDbRepository;
        entry->m_nDBRecordID = e.id;
        entry->m_strName = S(e.name);
        entry->m_strPath = S(e.path);
        entry->m_nOrder = e.order;
        entry->m_bActive = e.active ? 1 : 0;
        entry->m_bSecondFlag = e.second ? 1 : 0;
        entry->m_bMarkedForDeletion = e.deleted ? 1 : 0;
        list.InsertItemsAt(1, LArray::kLastIndex, &entry);  // in the given order, unsorted
    }
}

// Goes through the static writer with a CRC of 0 and the last argument false, which is the form
// that refuses to replace a file of another version. The result is passed back because some tests
// expect that refusal.
bool WriteEntries(const std::string& path, const std::vector<Entry>& entries)
{
    CDbRepositoryList list;
    Fill(list, entries);
    unsigned int crc = 0;
    return CSCMServerDatabase::WriteDbRepositoryListFile(S(path), list, crc, false);
}

// "name=path order flags;" per entry, in list order.
std::string Describe(const CDbRepositoryList& list)
{
    // List positions count from 1. The Web row of kThree becomes "Web=/data/web 2 s;": no " a",
    // because it is inactive. The record ID is not part of the text, so a test that cares about
    // IDs has to look at the bytes.
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CDbRepository* e = list.FetchDbRepositoryAt(i);
        text += std::string(e->m_strName.GetSafeStringPtr()) + "=" + e->m_strPath.GetSafeStringPtr() + " " +
                std::to_string(e->m_nOrder) + (e->m_bActive ? " a" : "") + (e->m_bSecondFlag ? " s" : "") + ";";
    }
    return text;
}

// Returns the text of the list even when the read fails, because the damage tests check which
// entries were kept. The outcome goes to ok, which may be left null.
std::string ReadEntries(const std::string& path, bool* ok = nullptr)
{
    CDbRepositoryList list;
    unsigned int crc = 0;
    const bool read = CSCMServerDatabase::ReadDbRepositoryListFile(S(path), list, crc, false);
    if (ok != nullptr)
        *ok = read;
    return Describe(list);
}

// Orders rise from 1 to 3, so file order and read order agree. The rows differ in flags and Web
// has a path unlike its name, so a mixed-up field shows in the described text.
const std::vector<Entry> kThree = {{1, "Main", "Main", 1, true}, {2, "Web", "/data/web", 2, false, true},
                                   {3, "Old", "Old", 3, true}};

}  // namespace

// An empty list still gives 17 bytes: a frame of 13, then the four bytes of the count. The other
// tests rely on that 13 when they index or cut the file.
TEST(MainlineList, EmptyListIsTheFrameAndACountOfZero)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteEntries(dir / "SCMREPOS.SDB", {}));
    EXPECT_EQ(ReadWhole(dir / "SCMREPOS.SDB"), dbtest::Bytes({0x01, 'R', 0x67, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0}));
    bool ok = false;
    EXPECT_EQ(ReadEntries(dir / "SCMREPOS.SDB", &ok), "");
    EXPECT_TRUE(ok);
}

TEST(MainlineList, EntryBytesAndReadBack)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteEntries(dir / "SCMREPOS.SDB", {{7, "Main", " Main ", -2, true, true}}));
    // Skipping the 13 frame bytes leaves the count 1, the ID 7, each text behind a four-byte
    // length, the order -2 as FE FF with the low byte first, and one byte 0x03 for the active and
    // second flags together. The stored path still has its blanks, hence length 6.
    const std::string body = ReadWhole(dir / "SCMREPOS.SDB").substr(13);
    EXPECT_EQ(body, dbtest::Bytes({1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 'M', 'a', 'i', 'n', 6, 0, 0, 0, ' ', 'M', 'a',
                                   'i', 'n', ' ', 0xFE, 0xFF, 0x03}));
    EXPECT_EQ(ReadEntries(dir / "SCMREPOS.SDB"), "Main=Main -2 a s;") << "the path is read without its blanks";
}

// Entries come back in order-field order; equal orders keep the file's
// order; deleted entries are neither written nor counted.
TEST(MainlineList, StableOrderAndDeletedEntriesLeftOut)
{
    ScratchDir dir;
    // The written orders are 3, 1, 3, 2, 1 without the deleted row. Sorting gives b and e (1), d
    // (2), a and c (3), each tie in file order. The deleted row has order 0, so it would come
    // first if it were kept.
    ASSERT_TRUE(WriteEntries(dir / "SCMREPOS.SDB", {{1, "a", "a", 3, true},
                                                    {2, "b", "b", 1, true},
                                                    {3, "gone", "gone", 0, true, false, true},
                                                    {4, "c", "c", 3, false},
                                                    {5, "d", "d", 2, true},
                                                    {6, "e", "e", 1, true}}));
    // Byte 13 is the low byte of the count: six rows went in, one is marked deleted, five remain.
    EXPECT_EQ(static_cast<unsigned char>(ReadWhole(dir / "SCMREPOS.SDB")[13]), 5u);
    EXPECT_EQ(ReadEntries(dir / "SCMREPOS.SDB"), "b=b 1 a;e=e 1 a;d=d 2 a;a=a 3 a;c=c 3;");
}

TEST(MainlineList, VersionTwoIsRefusedOnReadAndWrite)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteEntries(dir / "SCMREPOS.SDB", kThree));
    std::string bytes = ReadWhole(dir / "SCMREPOS.SDB");
    // The first byte is the version; the rest of the file stays valid, so the refusal can only
    // come from the version.
    bytes[0] = 2;
    WriteWhole(dir / "SCMREPOS.SDB", bytes);
    LogCapture log;
    // Starts as true so that a false afterwards must have come from the read.
    bool ok = true;
    ReadEntries(dir / "SCMREPOS.SDB", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Has(2, "Invalid DB file format - SCMREPOS.SDB")) << log.Dump();
    EXPECT_FALSE(WriteEntries(dir / "SCMREPOS.SDB", kThree));
    EXPECT_TRUE(log.Has(2, "Old DB file format - " + (dir / "SCMREPOS.SDB"))) << log.Dump();
    // The refused write must leave the file byte for byte as it was.
    EXPECT_EQ(ReadWhole(dir / "SCMREPOS.SDB"), bytes);
    CDbRepositoryList list;
    Fill(list, kThree);
    unsigned int crc = 0;
    // The same write with the last argument true goes through, so that argument is what lifts the
    // version check.
    EXPECT_TRUE(CSCMServerDatabase::WriteDbRepositoryListFile(S(dir / "SCMREPOS.SDB"), list, crc, true));
}

// Every cut of the file is read without harm; the entries before the cut
// stay in the list.
TEST(MainlineList, EveryTruncationIsReadSafely)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteEntries(dir / "full", kThree));
    const std::string full = ReadWhole(dir / "full");
    // An entry takes 15 bytes plus its name and path, so the file has 13 + 4 + 23 + 27 + 21 = 88
    // bytes and the cuts run from 0 to 87. The full length is left out because it would read
    // successfully.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        WriteWhole(dir / "SCMREPOS.SDB", full.substr(0, cut));
        LogCapture quiet;
        bool ok = true;
        const std::string read = ReadEntries(dir / "SCMREPOS.SDB", &ok);
        EXPECT_FALSE(ok) << cut;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text read is a beginning of the full text; an empty text passes too. At cut 87 only
        // the last flags byte is gone, and an entry kept half-read as "Old=Old 3;" would fail
        // here.
        EXPECT_EQ(std::string("Main=Main 1 a;Web=/data/web 2 s;Old=Old 3 a;").rfind(read, 0), 0u) << read;
    }
    // A count no file of this size can hold is damage; the whole entries
    // before the end are kept for a repair.
    std::string huge = full;
    // The count sits in bytes 13 to 16, low byte first. Changing the first and last of them turns
    // 3 into 0x7F0000FF, about 2.1 billion entries, while the three real entries stay whole.
    huge[13] = '\xFF';
    huge[16] = '\x7F';
    WriteWhole(dir / "SCMREPOS.SDB", huge);
    LogCapture log;
    bool ok = true;
    EXPECT_EQ(ReadEntries(dir / "SCMREPOS.SDB", &ok), "Main=Main 1 a;Web=/data/web 2 s;Old=Old 3 a;");
    EXPECT_FALSE(ok);
}

// The recovering reader in analysis modes 1 and 2, with and without a
// savepoint: texts, result, list and what is on disk.
TEST(MainlineList, RecoveryInEachModeWithAndWithoutSavepoint)
{
    struct Case
    {
        int mode;
        bool savepoint;
        bool result;
        const char* text;
        const char* list;
    };
    // Mode 1 only announces what would happen and mode 2 does it. With a savepoint both return the
    // full list; without one only the entries in front of the cut are left, and mode 1 then
    // returns false while mode 2, having rebuilt the file, returns true.
    const Case cases[] = {
        {1, true, true, "Data will be recovered from last internal savepoint.", "Main=Main 1 a;Web=/data/web 2 s;Old=Old 3 a;"},
        {2, true, true, "Data recovered from last internal savepoint.", "Main=Main 1 a;Web=/data/web 2 s;Old=Old 3 a;"},
        {1, false, false, "File will be reintialized with any data recovered from corrupt file.", "Main=Main 1 a;"},
        {2, false, true, "Reintializing with any data recovered from corrupt file.", "Main=Main 1 a;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.savepoint ? " with" : " without") << " savepoint");
        ScratchDir dir;
        const std::string file = dir / "SCMREPOS.SDB";
        ASSERT_TRUE(WriteEntries(file, kThree));
        const std::string good = ReadWhole(file);
        // The frame (13), the count (4) and the first entry (15 + 4 + 4 = 23) add up to 40 bytes,
        // so Main is the one entry that can be recovered.
        const std::string damaged = good.substr(0, 40);  // ends inside the second entry
        WriteWhole(file, damaged);
        if (c.savepoint)
            WriteWhole(file + "~", good);
        // Taken after the damaged file and the savepoint are in place, so any later difference was
        // made by the read under test.
        const serverdbtest::Manifest before = serverdbtest::ManifestOf(dir.path());

        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        CDbRepositoryList list;
        LogCapture log;
        EXPECT_EQ(db.ReadDbRepositoryList(list, c.mode), c.result);
        EXPECT_TRUE(log.Has(5, file + "  had a problem.")) << log.Dump();
        EXPECT_TRUE(log.Has(1, c.text)) << log.Dump();
        EXPECT_EQ(Describe(list), c.list);
        if (c.mode == 1) {
            EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), before) << "analysis wrote a file";
            continue;
        }
        // Reads the file again from disk, since the list in memory would look right even if
        // nothing had been written.
        EXPECT_EQ(ReadEntries(file), c.list) << "the repair wrote the list back";
        EXPECT_EQ(ReadWhole(file + ".bad"), damaged) << "the damaged file is kept";
    }
}

TEST(MainlineList, ModeZeroReportsNothingAndAnUnreadableFileIsNeverRewritten)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CDbRepositoryList list;
    {
        // Just the version and the letter, far short of the 13 frame bytes, so the file is damaged
        // but not of a wrong kind.
        WriteWhole(dir / "SCMREPOS.SDB", "\x01R");
        LogCapture log;
        EXPECT_FALSE(db.ReadDbRepositoryList(list, 0));
        // The recovery test above finds its problem line under 5 and its recovery text under 1, so
        // both must stay empty in mode 0.
        EXPECT_EQ(log.Count(5) + log.Count(1), 0) << log.Dump();
        EXPECT_FALSE(dbtest::Exists(dir / "SCMREPOS.SDB.bad"));
    }
    // A file that cannot be opened is reported, never replaced.
    ::unlink((dir / "SCMREPOS.SDB").c_str());
    // The old file is unlinked first because mkfifo fails on a name that exists. A FIFO is present
    // but is no regular file, and a plain blocking open for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "SCMREPOS.SDB").c_str(), 0600), 0);
    LogCapture log;
    EXPECT_FALSE(db.ReadDbRepositoryList(list, 2));
    struct stat status {};
    // lstat looks at the name itself, so a repair that had put a regular file in its place would
    // show here.
    ASSERT_EQ(::lstat((dir / "SCMREPOS.SDB").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // Counted as a problem the run leaves unresolved, never as damage.
    EXPECT_TRUE(log.Has(6, "Cannot read " + (dir / "SCMREPOS.SDB") + ": Not a regular file. It is left as it is."))
        << log.Dump();
    EXPECT_EQ(log.Count(5), 0) << log.Dump();
}

TEST(MainlineList, MainlineDirectoryOfAStoredPath)
{
    struct Case
    {
        const char* stored;
        const char* directory;
    };
    // Outer blanks are cut off first. A bare name goes under SCMRepos, a path with a slash is
    // taken as it is, and both get a closing slash. Empty, "." and ".." name no mainline directory
    // and give an empty result, while "..." is an ordinary name.
    const Case cases[] = {
        {" Main ", "/srv/db/SCMRepos/Main/"},
        {"/data/main", "/data/main/"},
        {"../elsewhere/main", "../elsewhere/main/"},  // a stored path is taken as the server takes it
        {"", ""},
        {"  ", ""},
        {".", ""},
        {"..", ""},
        {" .. ", ""},
        {"...", "/srv/db/SCMRepos/.../"},
    };
    for (const Case& c : cases) {
        // Starts with text so that the rows expecting an empty result prove the function clears
        // its output.
        CKRString out("left over");
        CSCMServerDatabase::BuildFullRepositoryPath("/srv/db", true, c.stored, out);
        EXPECT_STREQ(out.GetSafeStringPtr(), c.directory) << "'" << c.stored << "'";
    }
}
