// Damaged files are reported or rebuilt, never trusted: truncated data,
// memo and index files, flipped header bytes, memo pointers outside the
// memo file, stale and damaged index files, files that are no regular
// files, and a journal that is no journal.
#include "XbaseTestSupport.h"

#include "XbJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace xbtest;

namespace {

constexpr size_t kHeaderLength = 488;
constexpr size_t kRecordLength = 54;
constexpr size_t kNotesOffset = 50;

class XbaseDamage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Kit kit;
        DATA4* data = CreateFixture(kit.code, m_dir.path(), "T");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(d4close(data), 0);
        m_krt = ReadFile(m_dir / "T.KRT");
    }

    std::string Path(const char* name) const { return m_dir / name; }

    void PutLE32(std::string& bytes, size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }

    ScratchDir m_dir;
    std::string m_krt;
};

long Id(DATA4* data)
{
    return f4long(d4field(data, "idRecord"));
}

}  // namespace

TEST_F(XbaseDamage, TruncatedDataFiles)
{
    // Cut inside the last row: the rows the file holds are read, and said so.
    {
        WriteFile(Path("T.KRT"), m_krt.substr(0, kHeaderLength + 5 * kRecordLength + 20));
        LogCapture log;
        Kit kit;
        DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(dfile4recCount(d4dataFile(data)), 5);
        ASSERT_EQ(log.Lines().size(), 2u);  // the cut count, and the index of six rows rebuilt
        EXPECT_NE(log.Lines()[0].find("holds 5 whole rows but its header counts 6"), std::string::npos);
        EXPECT_EQ(log.Lines()[0][0], '3');
        d4tagSelect(data, d4tag(data, "tRecordId"));
        EXPECT_EQ(d4seekDouble(data, 6), kXbEof);
        EXPECT_EQ(d4bottom(data), 0);
        EXPECT_EQ(Id(data), 5);
        // The next write completes the file again.
        ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'Y', "", ""}), 0);
        d4close(data);
        EXPECT_EQ(ReadFile(Path("T.KRT")).size(), kHeaderLength + 6 * kRecordLength + 1);
    }
    // Cut inside the header, or empty: damage.
    for (size_t length : {size_t{0}, size_t{20}, size_t{100}, kHeaderLength - 1}) {
        WriteFile(Path("T.KRT"), m_krt.substr(0, length));
        Kit kit;
        EXPECT_EQ(d4open(&kit.code, Path("T.KRT").c_str()), nullptr) << length;
        EXPECT_EQ(kit.code.errorCode, kXbErrData) << length;
    }
}

TEST_F(XbaseDamage, FlippedHeaderBytes)
{
    const struct
    {
        size_t offset;
        int mask;
        int result;
    } cases[] = {
        {0, 0x01, kXbErrData},      // version
        {1, 0xFF, 0},               // date of the last change: harmless
        {4, 0x10, 0},               // 22 rows counted, 6 held: 6 read
        {4, 0x04, kXbErrData},      // 2 rows counted, 6 held
        {8, 0x20, kXbErrData},      // header length
        {10, 0x01, kXbErrData},     // record length
        {28, 0x02, kXbErrData},     // memo flag
        {32, 0x80, kXbErrData},     // first column's name
        {32 + 12, 0x01, kXbErrData},  // its offset
        {32 + 16, 0x01, kXbErrData},  // its width
        {32 + 32 + 11, 0x20, kXbErrData},  // "NAME" of type 'c'
        {224, 0xFF, kXbErrData},    // the descriptors' terminator
    };
    LogCapture quiet;
    for (const auto& c : cases) {
        std::string bytes = m_krt;
        bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ c.mask);
        WriteFile(Path("T.KRT"), bytes);
        Kit kit;
        DATA4* data = d4open(&kit.code, Path("T.KRT").c_str());
        EXPECT_EQ(data == nullptr ? kit.code.errorCode : 0, c.result) << c.offset;
        if (data != nullptr) {
            EXPECT_EQ(dfile4recCount(d4dataFile(data)), 6);
            d4close(data);
        }
    }
    // No single flipped byte of the header makes the kit crash or read past
    // the file: each opens (every row then read) or is reported.
    for (size_t offset = 0; offset < kHeaderLength; ++offset) {
        std::string bytes = m_krt;
        bytes[offset] = static_cast<char>(~bytes[offset]);
        WriteFile(Path("T.KRT"), bytes);
        Kit kit(true);
        DATA4* data = d4open(&kit.code, Path("T.KRT").c_str());
        if (data == nullptr) {
            EXPECT_LT(kit.code.errorCode, 0) << offset;
            continue;
        }
        for (int result = d4top(data); result == 0; result = d4skip(data, 1))
            f4str(d4field(data, "Notes"));
        d4close(data);
    }
}

TEST_F(XbaseDamage, MemoPointersOutsideTheMemoFile)
{
    // Row 2 points past the end, row 4 into the header; row 5's memo claims
    // more bytes than the file holds.
    std::string krt = m_krt;
    PutLE32(krt, kHeaderLength + kRecordLength + kNotesOffset, 0x7FFFFFFF);
    PutLE32(krt, kHeaderLength + 3 * kRecordLength + kNotesOffset, 1);
    WriteFile(Path("T.KRT"), krt);
    std::string fpt = ReadFile(Path("T.FPT"));
    const uint32_t block5 = static_cast<unsigned char>(krt[kHeaderLength + 4 * kRecordLength + kNotesOffset]);
    fpt[block5 * 64 + 6] = 0x7F;
    WriteFile(Path("T.FPT"), fpt);
    const std::string before = TableBytes(m_dir.path(), "T");

    Kit kit;
    DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
    ASSERT_NE(data, nullptr);
    d4tagSelect(data, d4tag(data, "tRecordId"));
    for (long id : {1, 2, 4, 5, 6}) {
        ASSERT_EQ(d4seekDouble(data, id), 0);
        kit.code.errorCode = 0;
        const bool bad = id == 2 || id == 4 || id == 5;
        EXPECT_EQ(f4memoLen(d4field(data, "Notes")), bad ? 0u : 4u) << id;
        EXPECT_EQ(kit.code.errorCode, bad ? kXbErrData : 0) << id;
    }
    // Compressing would have to follow them: refused, nothing changed.
    EXPECT_EQ(d4memoCompress(data), kXbErrData);
    d4close(data);
    EXPECT_EQ(TableBytes(m_dir.path(), "T"), before);

    // A memo file cut short is damage for the memos it cut.
    WriteFile(Path("T.KRT"), m_krt);
    WriteFile(Path("T.FPT"), fpt.substr(0, 512 + 64 + 3));
    Kit again;
    ASSERT_NE(data = OpenTable(again.code, m_dir.path(), "T"), nullptr);
    EXPECT_EQ(d4top(data), 0);
    EXPECT_STREQ(f4str(d4field(data, "Notes")), "memo");
    EXPECT_EQ(d4skip(data, 1), 0);
    EXPECT_STREQ(f4str(d4field(data, "Notes")), "");
    EXPECT_EQ(again.code.errorCode, kXbErrData);
    d4close(data);
}

TEST_F(XbaseDamage, StaleAndDamagedIndexFiles)
{
    const std::string stale = ReadFile(Path("T.KRI"));
    {
        Kit kit;
        DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'Y', "", ""}), 0);
        ASSERT_EQ(AppendRow(data, Row{8, "eight", 8, 'Y', "", ""}), 0);
        d4close(data);
    }
    const std::string current = ReadFile(Path("T.KRI"));

    // An older index file and one cut short are rebuilt at open (read-only
    // in memory, the file kept); an index with a damaged page is rebuilt
    // when a seek meets it on a table open for writing, and reported (the
    // cursor then at the end) on a read-only one. Each rebuild says so.
    std::string damaged = current;
    damaged[4096 + 100] = static_cast<char>(~damaged[4096 + 100]);
    const struct
    {
        std::string bytes;
        bool stale;
    } cases[] = {{stale, true}, {current.substr(0, current.size() / 2), true}, {damaged, false}};
    for (const auto& c : cases) {
        for (bool readOnly : {true, false}) {
            WriteFile(Path("T.KRI"), c.bytes);
            LogCapture log;
            Kit kit(readOnly);
            DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
            ASSERT_NE(data, nullptr);
            const bool reported = !c.stale && readOnly;
            d4tagSelect(data, d4tag(data, "tRecordId"));
            EXPECT_EQ(d4seekDouble(data, 8), reported ? kXbErrData : 0);
            EXPECT_EQ(d4eof(data) != 0, reported);
            ASSERT_EQ(log.Lines().size(), reported ? 0u : 1u);
            if (!reported) {
                EXPECT_NE(log.Lines()[0].find(c.stale ? "did not match its data file and was rebuilt"
                                                      : "held a damaged page and was rebuilt"),
                          std::string::npos);
                EXPECT_EQ(Id(data), 8);
            }
            d4close(data);
            EXPECT_EQ(ReadFile(Path("T.KRI")) == c.bytes, readOnly);
        }
    }
    Kit kit;
    DATA4* data = nullptr;

    // A damaged header leaves the tags unknown: reported, file kept.
    std::string bytes = ReadFile(Path("T.KRI"));
    bytes[32] = 'x';
    WriteFile(Path("T.KRI"), bytes);
    ASSERT_NE(data = d4open(&kit.code, Path("T.KRT").c_str()), nullptr);
    EXPECT_EQ(i4open(data, Path("T.KRI").c_str()), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrData);
    d4close(data);
    EXPECT_EQ(ReadFile(Path("T.KRI")), bytes);
}

TEST_F(XbaseDamage, OnlyRegularFilesAreOpened)
{
    Kit kit;
    std::filesystem::rename(Path("T.KRT"), Path("real.KRT"));
    ASSERT_EQ(mkfifo(Path("T.KRT").c_str(), 0600), 0);
    EXPECT_EQ(d4open(&kit.code, Path("T.KRT").c_str()), nullptr);  // returns at once, never blocks
    EXPECT_EQ(kit.code.errorCode, kXbErrOpen);
    std::filesystem::remove(Path("T.KRT"));
    EXPECT_EQ(d4open(&kit.code, Path("T.KRT").c_str()), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrNotFound);
    std::filesystem::rename(Path("real.KRT"), Path("T.KRT"));

    DATA4* data = d4open(&kit.code, Path("T.KRT").c_str());
    ASSERT_NE(data, nullptr);
    std::filesystem::remove(Path("T.KRI"));
    EXPECT_EQ(i4open(data, Path("T.KRI").c_str()), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrNotFound);
    std::filesystem::create_directory(Path("T.KRI"));
    EXPECT_EQ(i4open(data, Path("T.KRI").c_str()), nullptr);
    EXPECT_EQ(kit.code.errorCode, kXbErrOpen);
    d4close(data);
}

TEST_F(XbaseDamage, RowsAndJournalsThatAreNotWhatTheyClaim)
{
    // A row whose deletion flag is neither blank nor '*'.
    std::string krt = m_krt;
    krt[kHeaderLength + kRecordLength] = 'X';
    WriteFile(Path("T.KRT"), krt);
    Kit kit;
    DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(d4top(data), 0);
    EXPECT_EQ(d4skip(data, 1), kXbErrData);
    d4close(data);
    WriteFile(Path("T.KRT"), m_krt);

    // A journal of garbage, or one cut inside its header, plays nothing back.
    const std::string before = TableBytes(m_dir.path(), "T");
    for (const std::string& journal : {std::string(5000, '\x5A'), std::string("KRJ1\x01\x00", 6)}) {
        WriteFile(Path("T.KRJ"), journal);
        Kit again;
        ASSERT_NE(data = OpenTable(again.code, m_dir.path(), "T"), nullptr);
        EXPECT_EQ(Canonical(data), Dbfread(Path("T.KRT")));
        d4close(data);
        EXPECT_EQ(TableBytes(m_dir.path(), "T"), before);
    }
}

TEST_F(XbaseDamage, AJournalReachesOnlyItsTablesFiles)
{
    // A live journal that names a file beside the table which is none of
    // its files, and one that names another file as its master: playing
    // them back writes and removes neither file.
    WriteFile(Path("victim.txt"), "keep me");
    WriteFile(Path("other.bin"), "keep me too");
    {
        CXbJournal journal(Path("T.KRJ"));
        journal.NoteFile("victim.txt", 0);
        journal.NotePage("victim.txt", 0, reinterpret_cast<const uint8_t*>("XXXX"), 4);
        journal.NoteFile("T.KRT", static_cast<uint32_t>(m_krt.size()));
        journal.NotePage("T.KRT", 1, reinterpret_cast<const uint8_t*>("\x7B"), 1);  // year of the last change
        std::string error;
        ASSERT_TRUE(journal.Flush(error)) << error;
    }
    Kit kit;
    DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
    ASSERT_NE(data, nullptr);
    d4close(data);
    EXPECT_EQ(ReadFile(Path("victim.txt")), "keep me");
    EXPECT_EQ(ReadFile(Path("T.KRT"))[1], '\x7B');  // the table's own file was restored

    {
        CXbJournal journal(Path("T.KRJ"));
        journal.NoteFile("T.KRT", static_cast<uint32_t>(m_krt.size()));
        std::string error;
        ASSERT_TRUE(journal.Flush(error)) << error;
        ASSERT_TRUE(journal.SetMaster(Path("other.bin"), 12345, error)) << error;
    }
    ASSERT_NE(data = OpenTable(kit.code, m_dir.path(), "T"), nullptr);
    d4close(data);
    EXPECT_EQ(ReadFile(Path("other.bin")), "keep me too");
}
