// Damaged files are reported or rebuilt, never trusted: truncated data,
// memo and index files, flipped header bytes, memo pointers outside the
// memo file, stale and damaged index files, files that are no regular
// files, and a journal that is no journal.
#include "XbaseTestSupport.h"

#include "XbJournal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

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

TEST_F(XbaseDamage, TruncatedDataFilesAreDamage)
{
    // A file shorter than its row count has lost rows, and with them ids a
    // new row could take again: damage, for reading and for writing alike,
    // and the file is left as it is.
    const struct
    {
        size_t length;
        const char* reason;
    } cases[] = {
        {kHeaderLength + 5 * kRecordLength + 20, "holds 5 whole rows, but its header (bytes 4-7) counts 6"},
        {kHeaderLength + 3 * kRecordLength, "holds 3 whole rows, but its header (bytes 4-7) counts 6"},
        {kHeaderLength, "holds 0 whole rows"},
        {kHeaderLength - 1, "shorter than its header"},
        {100, "shorter than its header"},
        {20, "shorter than a table header"},
        {0, "shorter than a table header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string cut = m_krt.substr(0, c.length);
        WriteFile(Path("T.KRT"), cut);
        for (bool readOnly : {true, false}) {
            LogCapture log;
            Kit kit(readOnly);
            EXPECT_EQ(d4open(&kit.code, Path("T.KRT").c_str()), nullptr);
            EXPECT_EQ(kit.code.errorCode, kXbErrData);
            const std::string text = code4errorText(&kit.code);
            EXPECT_EQ(text.rfind("The data file " + Path("T.KRT") + " is damaged: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            EXPECT_TRUE(log.Lines().empty());
        }
        EXPECT_EQ(ReadFile(Path("T.KRT")), cut);
    }
    // The end-of-file mark alone may be missing.
    WriteFile(Path("T.KRT"), m_krt.substr(0, m_krt.size() - 1));
    Kit kit;
    DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(dfile4recCount(d4dataFile(data)), 6);
    d4close(data);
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
        {4, 0x10, kXbErrData},      // 22 rows counted, 6 held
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
        // The reason names the file and where in it the header goes wrong.
        if (data == nullptr) {
            const std::string text = code4errorText(&kit.code);
            EXPECT_EQ(text.rfind("The data file " + Path("T.KRT") + " is damaged: ", 0), 0u) << text;
            EXPECT_NE(text.find("byte"), std::string::npos) << text;
        }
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
    // Row 2 points past the end, row 4 into the header, row 6 at block
    // 0xFFFFFFFF; row 5's memo claims more bytes than the file holds.
    std::string krt = m_krt;
    PutLE32(krt, kHeaderLength + kRecordLength + kNotesOffset, 0x7FFFFFFF);
    PutLE32(krt, kHeaderLength + 3 * kRecordLength + kNotesOffset, 1);
    PutLE32(krt, kHeaderLength + 5 * kRecordLength + kNotesOffset, 0xFFFFFFFF);
    WriteFile(Path("T.KRT"), krt);
    std::string fpt = ReadFile(Path("T.FPT"));
    const uint32_t block5 = static_cast<unsigned char>(krt[kHeaderLength + 4 * kRecordLength + kNotesOffset]);
    fpt[block5 * 64 + 6] = 0x7F;
    WriteFile(Path("T.FPT"), fpt);
    const std::string before = TableBytes(m_dir.path(), "T");

    const struct
    {
        long id;
        const char* reason;  // empty: the memo reads
    } rows[] = {
        {1, ""},
        {2, "the column NOTES of row 2 points at block 2147483647, but the file ends before that block (at block "},
        {4, "the column NOTES of row 4 points at block 1, but that block lies in the file's header (memos start at "
            "block 8)"},
        {5, "but the memo there gives a length of"},
        {6, "the column NOTES of row 6 points at block 4294967295, but the file ends before that block"},
    };
    Kit kit;
    DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
    ASSERT_NE(data, nullptr);
    d4tagSelect(data, d4tag(data, "tRecordId"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_EQ(d4seekDouble(data, row.id), 0);
        const bool bad = *row.reason != '\0';
        // Asked twice: a memo that cannot be read is never taken for an empty one.
        for (int time = 0; time < 2; ++time) {
            error4set(&kit.code, 0);
            EXPECT_EQ(f4memoLen(d4field(data, "Notes")), bad ? 0u : 4u);
            EXPECT_EQ(kit.code.errorCode, bad ? kXbErrData : 0);
            const std::string text = code4errorText(&kit.code);
            if (bad) {
                EXPECT_EQ(text.rfind("The memo file " + Path("T.FPT") + " is damaged: ", 0), 0u) << text;
                EXPECT_NE(text.find(row.reason), std::string::npos) << text;
            }
        }
    }
    // Compressing would have to follow them: refused, nothing changed.
    EXPECT_EQ(d4memoCompress(data), kXbErrData);
    d4close(data);
    EXPECT_EQ(TableBytes(m_dir.path(), "T"), before);

    // A memo file cut short of its next free block is damage for the whole
    // table, as a cut data file is.
    WriteFile(Path("T.KRT"), m_krt);
    for (size_t length : {size_t{512 + 64 + 3}, size_t{512}, fpt.size() - 1}) {
        WriteFile(Path("T.FPT"), fpt.substr(0, length));
        Kit again;
        EXPECT_EQ(d4open(&again.code, Path("T.KRT").c_str()), nullptr) << length;
        EXPECT_EQ(again.code.errorCode, kXbErrData);
        const std::string text = code4errorText(&again.code);
        EXPECT_NE(text.find("The memo file " + Path("T.FPT") + " is damaged: it is " + std::to_string(length) +
                            " bytes long, but its next free block (bytes 0-3)"),
                  std::string::npos)
            << text;
    }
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
                                                      : "held a damaged page or an entry naming no row; it was set "
                                                        "aside as " + Path("T.KRI.bad")),
                          std::string::npos)
                    << log.Lines()[0];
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

// Another program swapped the ids of two rows and kept the change counter:
// the index still names the old rows. A seek, top or bottom never takes a
// row for one holding the key it asked for: on a table open for writing the
// index is set aside and rebuilt and the call finds the right row; on a
// read-only one it is damage.
TEST_F(XbaseDamage, AnIndexAtOddsWithItsRowsIsNeverFollowedIntoTheWrongRow)
{
    const struct
    {
        const char* name;
        uint32_t first, second;  // rows whose ids are swapped
        std::function<int(DATA4*)> move;
        const char* odds;        // what the rebuild says
        uint32_t landsOn;        // the row the call comes to afterwards
    } cases[] = {
        {"seek", 2, 4, [](DATA4* data) { return d4seekDouble(data, 2); }, "row 2 holds the key 4 where the index gives 2",
         4},
        {"bottom", 5, 6, [](DATA4* data) { return d4bottom(data); }, "row 6 holds the key 5 where the index gives 6",
         5},
        {"top", 1, 2, [](DATA4* data) { return d4top(data); }, "row 1 holds the key 2 where the index gives 1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string krt = m_krt;
        krt.replace(kHeaderLength + (c.first - 1) * kRecordLength + 1, 10,
                    m_krt.substr(kHeaderLength + (c.second - 1) * kRecordLength + 1, 10));
        krt.replace(kHeaderLength + (c.second - 1) * kRecordLength + 1, 10,
                    m_krt.substr(kHeaderLength + (c.first - 1) * kRecordLength + 1, 10));
        WriteFile(Path("T.KRT"), krt);
        const std::string kri = ReadFile(Path("T.KRI"));
        std::filesystem::remove(Path("T.KRI.bad"));
        {
            Kit kit(true);
            DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
            ASSERT_NE(data, nullptr);
            d4tagSelect(data, d4tag(data, "tRecordId"));
            EXPECT_EQ(c.move(data), kXbErrData);
            EXPECT_NE(std::string(code4errorText(&kit.code)).find(c.odds), std::string::npos)
                << code4errorText(&kit.code);
            d4close(data);
            EXPECT_FALSE(Exists(Path("T.KRI.bad")));
        }
        LogCapture log;
        Kit kit;
        DATA4* data = OpenTable(kit.code, m_dir.path(), "T");
        ASSERT_NE(data, nullptr);
        d4tagSelect(data, d4tag(data, "tRecordId"));
        ASSERT_EQ(c.move(data), 0);
        EXPECT_EQ(std::string(f4str(d4field(data, "Name"))), "row" + std::to_string(c.landsOn) + std::string(16, ' '));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0], "3 The index file " + Path("T.KRI") + " is at odds with its table: " + c.odds +
                                      "; it was set aside as " + Path("T.KRI.bad") + " and rebuilt from its table.");
        EXPECT_EQ(ReadFile(Path("T.KRI.bad")), kri);
        // A change made there lands in that row and no other.
        f4assign(d4field(data, "Name"), "changed");
        ASSERT_EQ(d4close(data), 0);
        std::string written = krt;
        written.replace(kHeaderLength + (c.landsOn - 1) * kRecordLength + 11, 20, "changed" + std::string(13, ' '));
        EXPECT_EQ(ReadFile(Path("T.KRT")).substr(kHeaderLength), written.substr(kHeaderLength));
        EXPECT_EQ(CanonicalOf(m_dir.path(), "T"), Dbfread(Path("T.KRT")));
        WriteFile(Path("T.KRT"), m_krt);
        WriteFile(Path("T.KRI"), kri);
    }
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
    EXPECT_EQ(code4errorText(&kit.code), "The data file " + Path("T.KRT") + " is damaged: row 2 (at byte " +
                                             std::to_string(kHeaderLength + kRecordLength) +
                                             ") begins with the byte 0x58, where only a deletion flag (' ' live, '*' "
                                             "deleted) may stand.");
    EXPECT_EQ(d4pack(data), kXbErrData);
    EXPECT_NE(std::string(code4errorText(&kit.code)).find("row 2 (at byte"), std::string::npos);
    d4close(data);
    EXPECT_EQ(ReadFile(Path("T.KRT")), krt);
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
