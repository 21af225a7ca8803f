// What the table layer and the user directory rely on, on damaged tables as
// on sound ones: a row appended from a deleted row is live, every scan ends,
// numbers are read whole, a journal reaches only its table's files and never
// makes one longer, links are never followed, another program's index is set
// aside and rebuilt, an index at odds with its rows (keys changed, a leaf
// naming a row twice or missing one) is rebuilt by a forward scan, which
// meets every row once, a key held twice in a unique tag fails every
// forward scan and seek, duplicate keys in a stale index are damage, pack keeps
// the data file (and the locks on it), pack and memo compress with nothing
// to drop write nothing, a single change syncs each file once, and a writing
// open removes what a crash left behind. One table of cases; a commit over
// three tables cut off by a crash and read in a moved folder is a row of the
// crash table (XbaseCrashTest.cpp).
#include "XbaseTestSupport.h"

#include "KRFileFaults.h"
#include "XbDiskFile.h"
#include "XbJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

using namespace xbtest;

namespace {

// Layout of the test table T (XbaseTestSupport's columns).
constexpr size_t kHeaderLength = 488;
constexpr size_t kRecordLength = 54;
constexpr size_t kNotesOffset = 50;
constexpr size_t kPage = 4096;

long Id(DATA4* data)
{
    return f4long(d4field(data, "idRecord"));
}

std::string NameOf(DATA4* data)
{
    std::string name = f4str(d4field(data, "Name"));
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

void Fixture(const std::string& dir, const std::string& name = "T")
{
    Kit kit;
    DATA4* data = CreateFixture(kit.code, dir, name);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(d4close(data), 0);
}

// The fixture in the folder "db" under root, so that files outside the
// table's folder can be watched; the folder's path.
std::string FixtureBelow(const std::string& root)
{
    const std::string dir = root + "/db";
    std::filesystem::create_directory(dir);
    Fixture(dir);
    return dir;
}

// Table name with rows 1..rows ("row<id>", amount id % 100), no memos.
void BigTable(const std::string& dir, const std::string& name, long rows)
{
    Kit kit;
    DATA4* data = CreateTable(kit.code, dir, name);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(code4tranStart(&kit.code), 0);
    for (long id = 1; id <= rows; ++id)
        ASSERT_EQ(AppendRow(data, Row{id, "row" + std::to_string(id), id % 100, 'Y', "", ""}), 0);
    ASSERT_EQ(code4tranCommit(&kit.code), 0);
    ASSERT_EQ(d4close(data), 0);
}

void PutNumber(std::string& krt, uint32_t record, size_t offset, long value)
{
    std::string text = std::to_string(value);
    text.insert(0, 10 - text.size(), ' ');
    krt.replace(kHeaderLength + (record - 1) * kRecordLength + offset, 10, text);
}

// The layer's scan: top, then while not at the end: read, skip. Stops after
// limit rows so that a scan that never ends fails instead of hanging.
struct Walked
{
    std::vector<std::string> names;
    int failure = 0;  // the last negative result
    bool ended = false;
};

Walked Walk(DATA4* data, const char* tag, bool backward = false, size_t limit = 30000)
{
    d4tagSelect(data, tag == nullptr ? nullptr : d4tag(data, tag));
    Walked walked;
    auto note = [&walked](int result) {
        if (result < 0)
            walked.failure = result;
        return result;
    };
    note(backward ? d4bottom(data) : d4top(data));
    // As the layer scans: only the end of the table stops it.
    bool before = false;
    while (!d4eof(data) && !before && walked.names.size() < limit) {
        walked.names.push_back(NameOf(data));
        before = note(d4skip(data, backward ? -1 : 1)) == kXbBof;
    }
    walked.ended = d4eof(data) || before;
    return walked;
}

size_t Distinct(const std::vector<std::string>& names)
{
    return std::set<std::string>(names.begin(), names.end()).size();
}

// The page of an index file holding the leaf of a tag with the given key.
size_t LeafWith(const std::string& kri, int tag, double key)
{
    for (size_t page = 1; page < kri.size() / kPage; ++page) {
        const auto* p = reinterpret_cast<const uint8_t*>(kri.data() + page * kPage);
        const uint32_t count = p[2] | p[3] << 8;
        if (p[0] != 1 || p[1] != tag || count == 0)
            continue;
        double first, last;
        std::memcpy(&first, p + 16, 8);
        std::memcpy(&last, p + 16 + 12 * (count - 1), 8);
        if (first <= key && key <= last)
            return page;
    }
    return 0;
}

std::vector<std::string> NamesIn(const std::string& dir)
{
    std::vector<std::string> names = xb::NamesIn(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct UseCase
{
    const char* name;
    std::function<void(const std::string& dir)> run;
};

// gtest shows a case by its name.
void PrintTo(const UseCase& useCase, std::ostream* out)
{
    *out << useCase.name;
}

const UseCase kCases[] = {
    {"a row appended while the cursor stands on a deleted row is live",
     [](const std::string& dir) {
         Fixture(dir);
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         d4tagSelect(data, d4tag(data, "tRecordId"));
         ASSERT_EQ(d4seekDouble(data, 3), 0);
         ASSERT_TRUE(d4deleted(data));
         ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'Y', "", "new"}), 0);
         EXPECT_FALSE(d4deleted(data));
         // d4appendStart, then a d4blank on the deleted row's copy.
         ASSERT_EQ(d4seekDouble(data, 3), 0);
         ASSERT_EQ(d4appendStart(data, 1), 0);
         d4blank(data);
         f4assignLong(d4field(data, "idRecord"), 8, -1, false);
         ASSERT_EQ(d4append(data), 0);
         EXPECT_FALSE(d4deleted(data));
         ASSERT_EQ(d4close(data), 0);
         const std::string read = Dbfread(dir + "/T.KRT");
         EXPECT_EQ(read, CanonicalOf(dir, "T"));
         EXPECT_NE(read.find("L|" + std::string("37")), std::string::npos) << read;  // id 7 live
         EXPECT_NE(read.find("L|" + std::string("38")), std::string::npos) << read;  // id 8 live
         // The next start's pack keeps them.
         ASSERT_NE(data = OpenTable(kit.code, dir, "T"), nullptr);
         ASSERT_EQ(d4pack(data), 0);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 7);
         d4close(data);
     }},
    {"a damaged leaf page: the scan of 10,000 rows ends; open for writing the index is rebuilt",
     [](const std::string& dir) {
         BigTable(dir, "B", 10000);
         const std::string krt = ReadFile(dir + "/B.KRT");
         std::string kri = ReadFile(dir + "/B.KRI");
         const size_t leaf = LeafWith(kri, 0, 5000);
         ASSERT_NE(leaf, 0u);
         kri[leaf * kPage + 100] = static_cast<char>(~kri[leaf * kPage + 100]);
         WriteFile(dir + "/B.KRI", kri);
         for (bool readOnly : {true, false}) {
             SCOPED_TRACE(readOnly ? "read-only" : "read-write");
             LogCapture log;
             Kit kit(readOnly);
             DATA4* data = OpenTable(kit.code, dir, "B");
             ASSERT_NE(data, nullptr);
             const Walked walked = Walk(data, "tRecordId");
             EXPECT_TRUE(walked.ended);
             if (readOnly) {
                 EXPECT_EQ(walked.failure, kXbErrData);
                 EXPECT_EQ(kit.code.errorCode, kXbErrData);
                 EXPECT_GT(walked.names.size(), 0u);
                 EXPECT_LT(walked.names.size(), 10000u);
             } else {
                 EXPECT_EQ(walked.failure, 0);
                 EXPECT_EQ(walked.names.size(), 10000u);
                 EXPECT_EQ(Distinct(walked.names), 10000u);
                 ASSERT_EQ(log.Lines().size(), 1u);
                 EXPECT_NE(log.Lines()[0].find("held a damaged page or an entry naming no row; it was set aside as " +
                                               dir + "/B.KRI.bad and rebuilt from its table."),
                           std::string::npos)
                     << log.Lines()[0];
                 EXPECT_EQ(ReadFile(dir + "/B.KRI.bad"), kri);
             }
             d4close(data);
         }
         // A write whose key leads through the damaged page rebuilds it too
         // (the unique tag is checked before the write sets a key in it).
         WriteFile(dir + "/B.KRT", krt);
         WriteFile(dir + "/B.KRI", kri);
         LogCapture log;
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "B");
         ASSERT_NE(data, nullptr);
         ASSERT_EQ(d4top(data), 0);
         ASSERT_EQ(d4skip(data, 4998), 0);
         ASSERT_EQ(Id(data), 4999);
         f4assignLong(d4field(data, "idRecord"), 20000, -1, false);
         EXPECT_EQ(d4flush(data), 0);
         ASSERT_EQ(log.Lines().size(), 1u);
         EXPECT_NE(log.Lines()[0].find("held a damaged page or an entry naming no row; it was set aside as"),
                   std::string::npos)
             << log.Lines()[0];
         d4tagSelect(data, d4tag(data, "tRecordId"));
         EXPECT_EQ(d4seekDouble(data, 20000), 0);
         EXPECT_EQ(Walk(data, "tAmount").names.size(), 10000u);
         d4close(data);
     }},
    {"keys changed by another tool: a forward scan of 10,000 rows rebuilds the index and meets each row once",
     [](const std::string& dir) {
         BigTable(dir, "B", 10000);
         std::string krt = ReadFile(dir + "/B.KRT");
         PutNumber(krt, 100, 1, 99999);   // id 100 now reads 99999
         PutNumber(krt, 5000, 31, 3);     // amount 0 now reads 3
         WriteFile(dir + "/B.KRT", krt);
         const std::string kri = ReadFile(dir + "/B.KRI");
         for (bool readOnly : {true, false}) {
             SCOPED_TRACE(readOnly ? "read-only" : "read-write");
             WriteFile(dir + "/B.KRI", kri);
             LogCapture log;
             Kit kit(readOnly);
             DATA4* data = OpenTable(kit.code, dir, "B");
             ASSERT_NE(data, nullptr);
             // A backward scan is not checked: it steps on from the entry
             // it came by and still meets each row once.
             for (const char* tag : {"tRecordId", "tAmount"}) {
                 SCOPED_TRACE(tag);
                 const Walked backward = Walk(data, tag, true);
                 EXPECT_TRUE(backward.ended);
                 EXPECT_EQ(Distinct(backward.names), 10000u);
             }
             Walked walked = Walk(data, "tRecordId");
             EXPECT_TRUE(walked.ended);
             const std::string odds = "The index file " + dir +
                                      "/B.KRI is at odds with its table: row 100 holds the key 99999 where the index "
                                      "gives 100";
             if (readOnly) {
                 // Never past a row that does not hold its entry's key.
                 EXPECT_EQ(walked.failure, kXbErrData);
                 EXPECT_EQ(walked.names.size(), 99u);
                 EXPECT_EQ(std::string(code4errorText(&kit.code)), odds + ".");
                 EXPECT_TRUE(log.Lines().empty());
             } else {
                 // Rebuilt on the way; the row comes where its key now
                 // puts it, every row once.
                 EXPECT_EQ(walked.failure, 0);
                 EXPECT_EQ(walked.names.size(), 10000u);
                 EXPECT_EQ(Distinct(walked.names), 10000u);
                 EXPECT_EQ(walked.names.back(), "row100");
                 ASSERT_EQ(log.Lines().size(), 1u);
                 EXPECT_EQ(log.Lines()[0], "3 " + odds + "; it was set aside as " + dir +
                                               "/B.KRI.bad and rebuilt from its table.");
                 EXPECT_TRUE(ReadFile(dir + "/B.KRI.bad") == kri);
                 walked = Walk(data, "tAmount");
                 EXPECT_EQ(Distinct(walked.names), 10000u);
                 EXPECT_EQ(log.Lines().size(), 1u);
             }
             d4close(data);
         }
     }},
    {"a key held twice in a unique tag fails every forward scan and every seek in it, naming both rows",
     [](const std::string& dir) {
         BigTable(dir, "B", 10000);
         std::string krt = ReadFile(dir + "/B.KRT");
         PutNumber(krt, 9000, 1, 1);   // id 9000 now reads 1
         PutNumber(krt, 5000, 31, 3);  // amount 0 now reads 3
         WriteFile(dir + "/B.KRT", krt);
         const std::string twice = "rows 1 and 9000 of " + dir + "/B.KRT both hold the key 1 in its unique tag "
                                                                 "TRECORDID";
         for (bool readOnly : {true, false}) {
             SCOPED_TRACE(readOnly ? "read-only" : "read-write");
             Kit kit(readOnly);
             DATA4* data = OpenTable(kit.code, dir, "B");
             ASSERT_NE(data, nullptr);
             const std::string odds = "The index file " + dir +
                                      "/B.KRI is at odds with its table: row 9000 holds the key 1 where the index "
                                      "gives 9000";
             for (const char* tag : {"tRecordId", "tAmount"}) {
                 SCOPED_TRACE(tag);
                 const Walked walked = Walk(data, tag);
                 EXPECT_TRUE(walked.ended);
                 EXPECT_EQ(walked.failure, kXbErrData);
                 EXPECT_LT(walked.names.size(), 10000u);
                 if (std::string(tag) == "tRecordId") {
                     EXPECT_EQ(walked.names.size(), 8999u);
                     EXPECT_EQ(std::string(code4errorText(&kit.code)),
                               readOnly ? odds + "." : odds + ", and it cannot be rebuilt: " + twice + ".");
                 }
             }
             // No seek in the unique tag on a table open for writing finds
             // either row; read-only, a seek still never takes a row that
             // does not hold the key.
             d4tagSelect(data, d4tag(data, "tRecordId"));
             if (readOnly) {
                 EXPECT_EQ(d4seekDouble(data, 1), 0);
                 EXPECT_EQ(NameOf(data), "row1");
             } else {
                 EXPECT_EQ(d4seekDouble(data, 1), kXbErrData);
                 EXPECT_NE(std::string(code4errorText(&kit.code)).find(twice), std::string::npos)
                     << code4errorText(&kit.code);
             }
             d4tagSelect(data, d4tag(data, "tAmount"));
             size_t zeros = 0;
             int result = d4seekDouble(data, 0);
             for (; result == 0 && zeros < 1000; result = d4seekNextDouble(data, 0))
                 ++zeros;
             EXPECT_EQ(zeros, 49u);
             EXPECT_EQ(result, kXbErrData);
             EXPECT_NE(std::string(code4errorText(&kit.code)).find("at odds with its table: row 5000 holds the key 3 "
                                                                   "where the index gives 0"),
                       std::string::npos)
                 << code4errorText(&kit.code);
             d4close(data);
         }
         EXPECT_FALSE(Exists(dir + "/B.KRI.bad"));
     }},
    {"an index leaf naming a row twice, a deleted row for a live one, or missing a row: rebuilt by a forward scan",
     [](const std::string& dir) {
         // Sound checksums: another program wrote the leaf (zlib's CRC-32
         // seals it again). Row 3 of the fixture is deleted.
         Fixture(dir);
         const std::string krt = ReadFile(dir + "/T.KRT");
         const std::string good = ReadFile(dir + "/T.KRI");
         const size_t leaf = LeafWith(good, 0, 5) * kPage;
         ASSERT_NE(leaf, 0u);
         auto entry = [](double key, uint32_t record) {
             std::string bytes(12, '\0');
             std::memcpy(&bytes[0], &key, 8);
             for (int i = 0; i < 4; ++i)
                 bytes[8 + i] = static_cast<char>(record >> (8 * i));
             return bytes;
         };
         const struct
         {
             const char* name;
             std::string entry5;  // what takes the place of the entry (5, row 5); "" drops it
             std::string odds;
             const char* order;   // of the rows a scan meets, rebuilt on the way
         } cases[] = {
             {"row 2 twice", entry(5, 2), "row 2 holds the key 2 where the index gives 5", "123456"},
             {"deleted row 3 for row 5", entry(5, 3), "row 3 holds the key 3 where the index gives 5", "123456"},
             // Found at the end: the rows not met follow.
             {"row 4 twice, the same entry", entry(4, 4), "the index names no entry for row 5", "123465"},
             {"row 5 missing", "", "the index names no entry for row 5", "123465"},
         };
         for (const auto& c : cases) {
             std::string kri = good;
             const size_t at = leaf + 16 + 12 * 4;  // keys 1..6 in slots 0..5
             ASSERT_TRUE(kri.substr(at, 12) == entry(5, 5));
             if (c.entry5.empty()) {
                 kri.replace(at, 24, kri.substr(at + 12, 12) + std::string(12, '\0'));
                 kri[leaf + 2] = 5;
             } else {
                 kri.replace(at, 12, c.entry5);
             }
             kri.replace(leaf + 12, 4, std::string(4, '\0'));
             const uint32_t crc = static_cast<uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(kri.data() + leaf), static_cast<uInt>(kPage)));
             for (int i = 0; i < 4; ++i)
                 kri[leaf + 12 + i] = static_cast<char>(crc >> (8 * i));
             for (bool readOnly : {true, false}) {
                 SCOPED_TRACE(std::string(c.name) + (readOnly ? ", read-only" : ", read-write"));
                 WriteFile(dir + "/T.KRT", krt);
                 WriteFile(dir + "/T.KRI", kri);
                 std::filesystem::remove(dir + "/T.KRI.bad");
                 LogCapture log;
                 Kit kit(readOnly);
                 DATA4* data = OpenTable(kit.code, dir, "T");
                 ASSERT_NE(data, nullptr);
                 const Walked walked = Walk(data, "tRecordId");
                 const std::string odds = "The index file " + dir + "/T.KRI is at odds with its table: " + c.odds;
                 EXPECT_TRUE(walked.ended);
                 if (readOnly) {
                     EXPECT_EQ(walked.failure, kXbErrData);
                     EXPECT_EQ(std::string(code4errorText(&kit.code)), odds + ".");
                     EXPECT_FALSE(Exists(dir + "/T.KRI.bad"));
                 } else {
                     EXPECT_EQ(walked.failure, 0);
                     std::string order;
                     for (const std::string& name : walked.names)
                         order += name.substr(3);
                     EXPECT_EQ(order, c.order);
                     ASSERT_EQ(log.Lines().size(), 1u);
                     EXPECT_EQ(log.Lines()[0], "3 " + odds + "; it was set aside as " + dir +
                                                   "/T.KRI.bad and rebuilt from its table.");
                     EXPECT_TRUE(ReadFile(dir + "/T.KRI.bad") == kri);
                 }
                 d4close(data);
                 EXPECT_EQ(ReadFile(dir + "/T.KRI") == kri, readOnly);
             }
             // A key only the rows know is never added a second time: the
             // unique tag is checked against the rows before an append sets it.
             WriteFile(dir + "/T.KRT", krt);
             WriteFile(dir + "/T.KRI", kri);
             LogCapture log;
             Kit kit;
             DATA4* data = OpenTable(kit.code, dir, "T");
             ASSERT_NE(data, nullptr);
             EXPECT_EQ(AppendRow(data, Row{5, "again", 5, 'Y', "", ""}), kXbErrUnique);
             EXPECT_EQ(log.Lines(), std::vector<std::string>{"3 The index file " + dir +
                                                             "/T.KRI is at odds with its table: " + c.odds +
                                                             "; it was set aside as " + dir +
                                                             "/T.KRI.bad and rebuilt from its table."});
             d4close(data);
             EXPECT_EQ(CanonicalOf(dir, "T"), Dbfread(dir + "/T.KRT"));
             EXPECT_TRUE(ReadFile(dir + "/T.KRT").substr(kHeaderLength) == krt.substr(kHeaderLength));
         }
     }},
    {"N10 columns read their whole value: 0, 4294967295, and -1 as the 32-bit writer stored it",
     [](const std::string& dir) {
         Kit kit;
         DATA4* data = CreateTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         const long values[] = {0, 4294967295L, -1};
         for (long id = 1; id <= 3; ++id)
             ASSERT_EQ(AppendRow(data, Row{id, "n", values[id - 1], ' ', "", ""}), 0);
         ASSERT_EQ(d4close(data), 0);
         EXPECT_NE(ReadFile(dir + "/T.KRT").find("4294967295"), std::string::npos);
         Kit reader(true);
         ASSERT_NE(data = OpenTable(reader.code, dir, "T"), nullptr);
         FIELD4* amount = d4field(data, "Amount");
         for (long id = 1; id <= 3; ++id) {
             d4tagSelect(data, d4tag(data, "tRecordId"));
             ASSERT_EQ(d4seekDouble(data, id), 0);
             EXPECT_EQ(f4long(amount), values[id - 1]);
         }
         // The layer's rule for unsigned 32-bit ids: the low 32 bits.
         EXPECT_EQ(static_cast<uint32_t>(f4long(amount)), 0xFFFFFFFFu);
         ASSERT_EQ(d4seekDouble(data, 2), 0);
         EXPECT_EQ(static_cast<uint32_t>(f4long(amount)), 0xFFFFFFFFu);
         EXPECT_EQ(f4int(amount), 2147483647);
         EXPECT_EQ(Dbfread(dir + "/T.KRT"), Canonical(data));
         d4close(data);
     }},
    {"a crafted journal writes only inside the lengths it recorded and never grows a file",
     [](const std::string& root) {
         const std::string dir = FixtureBelow(root);
         WriteFile(dir + "/victim.txt", "keep me");
         WriteFile(root + "/outside.txt", "keep me too");
         const std::string krt = ReadFile(dir + "/T.KRT");
         const std::string fpt = ReadFile(dir + "/T.FPT");
         const std::string kri = ReadFile(dir + "/T.KRI");
         {
             CXbJournal journal(dir + "/T.KRJ");
             // A memo claiming 1.6 GB far out in the memo file, a page at
             // the 2 GB edge, and row 1 pointing at that memo.
             journal.NoteFile("T.FPT", static_cast<uint32_t>(fpt.size()));
             const uint8_t memoHead[8] = {0, 0, 0, 1, 0x60, 0, 0, 0};
             journal.NotePage("T.FPT", 0x10000000, memoHead, 8);
             const std::string tail(256, 'x');
             journal.NotePage("T.FPT", 0x7FFFFF00, reinterpret_cast<const uint8_t*>(tail.data()), 256);
             journal.NoteFile("T.KRT", static_cast<uint32_t>(krt.size()));
             const uint8_t pointer[4] = {0x00, 0x00, 0x40, 0x00};  // block 0x400000: byte 0x10000000
             journal.NotePage("T.KRT", kHeaderLength + kNotesOffset, pointer, 4);
             // Past the recorded length of the data file; a length that
             // would grow the index file to 2 GB.
             journal.NotePage("T.KRT", static_cast<uint32_t>(krt.size() - 10),
                              reinterpret_cast<const uint8_t*>(tail.data()), 256);
             journal.NoteFile("T.KRI", 0x7FFFFFFF);
             // Files that are none of the table's.
             journal.NoteFile("victim.txt", 0);
             journal.NotePage("victim.txt", 0, reinterpret_cast<const uint8_t*>("XXXX"), 4);
             journal.NoteWholeFile("victim.txt", "overwritten");
             journal.NoteWholeFile("../outside.txt", "overwritten");
             std::string error;
             ASSERT_TRUE(journal.Flush(error)) << error;
         }
         // The open plays the journal back; memory stays bounded while
         // every row and memo is read.
         const pid_t child = fork();
         if (child == 0) {
             struct rusage before {};
             getrusage(RUSAGE_SELF, &before);
             Kit kit;
             DATA4* data = OpenTable(kit.code, dir, "T");
             if (data == nullptr)
                 _exit(2);
             for (int result = d4top(data); result == 0; result = d4skip(data, 1))
                 f4memoLen(d4field(data, "Notes"));
             d4close(data);
             struct rusage after {};
             getrusage(RUSAGE_SELF, &after);
             _exit(after.ru_maxrss - before.ru_maxrss < 256 * 1024 ? 0 : 3);
         }
         int status = 0;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status));
         EXPECT_EQ(WEXITSTATUS(status), 0);
         EXPECT_EQ(ReadFile(dir + "/victim.txt"), "keep me");
         EXPECT_EQ(ReadFile(root + "/outside.txt"), "keep me too");
         EXPECT_EQ(ReadFile(dir + "/T.FPT"), fpt);
         EXPECT_EQ(ReadFile(dir + "/T.KRI"), kri);
         EXPECT_EQ(ReadFile(dir + "/T.KRT").size(), krt.size());
         // What lay inside the data file was put back: row 1 points outside
         // the memo file, which is reported, never followed.
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(d4top(data), 0);
         EXPECT_EQ(f4memoLen(d4field(data, "Notes")), 0u);
         EXPECT_EQ(kit.code.errorCode, kXbErrData);
         EXPECT_EQ(d4skip(data, 1), 0);
         EXPECT_STREQ(f4str(d4field(data, "Notes")), "memo");
         d4close(data);
     }},
    {"links are never followed: a linked journal, data, index or log file",
     [](const std::string& root) {
         const std::string dir = FixtureBelow(root);
         const std::string krt = ReadFile(dir + "/T.KRT");
         {
             // A live journal of T outside the folder, linked in as T.KRJ.
             CXbJournal journal(root + "/outside.KRJ");
             journal.NoteFile("T.KRT", static_cast<uint32_t>(krt.size()));
             journal.NotePage("T.KRT", 1, reinterpret_cast<const uint8_t*>("\x7B"), 1);
             std::string error;
             ASSERT_TRUE(journal.Flush(error)) << error;
         }
         const std::string outside = ReadFile(root + "/outside.KRJ");
         ASSERT_EQ(symlink((root + "/outside.KRJ").c_str(), (dir + "/T.KRJ").c_str()), 0);
         for (bool readOnly : {true, false}) {
             Kit kit(readOnly);
             DATA4* data = OpenTable(kit.code, dir, "T");
             ASSERT_NE(data, nullptr);
             if (!readOnly) {
                 for (long id = 7; id <= 9; ++id)
                     ASSERT_EQ(AppendRow(data, Row{id, "new", id, 'Y', "", "memo"}), 0);
             }
             d4close(data);
             EXPECT_EQ(ReadFile(root + "/outside.KRJ"), outside);
             EXPECT_EQ(ReadFile(dir + "/T.KRT")[1], krt[1]);  // never played back
         }
         EXPECT_FALSE(Exists(dir + "/T.KRJ"));  // the link is gone, what it named stays

         // Linked data, index and log files are refused; what they name stays.
         ASSERT_EQ(symlink((dir + "/T.KRT").c_str(), (dir + "/L.KRT").c_str()), 0);
         Kit kit;
         EXPECT_EQ(d4open(&kit.code, (dir + "/L.KRT").c_str()), nullptr);
         EXPECT_EQ(kit.code.errorCode, kXbErrOpen);
         CopyTable(dir, "T", dir, "M");
         std::filesystem::remove(dir + "/M.KRI");
         ASSERT_EQ(symlink((dir + "/T.KRI").c_str(), (dir + "/M.KRI").c_str()), 0);
         const std::string tBytes = TableBytes(dir, "T");
         DATA4* data = d4open(&kit.code, (dir + "/M.KRT").c_str());
         ASSERT_NE(data, nullptr);
         EXPECT_EQ(i4open(data, (dir + "/M.KRI").c_str(), kTags), nullptr);
         EXPECT_EQ(kit.code.errorCode, kXbErrOpen);
         d4close(data);
         EXPECT_EQ(TableBytes(dir, "T"), tBytes);
         WriteFile(root + "/precious.log", "precious");
         ASSERT_EQ(symlink((root + "/precious.log").c_str(), (dir + "/SCMACTIVE.LOG").c_str()), 0);
         kit.code.safety = 0;
         EXPECT_NE(code4logCreate(&kit.code, (dir + "/SCMACTIVE.LOG").c_str(), nullptr), 0);
         EXPECT_EQ(ReadFile(root + "/precious.log"), "precious");
     }},
    {"an index file that is not the kit's is set aside as .bad and rebuilt from the table",
     [](const std::string& dir) {
         Fixture(dir);
         std::string foreign = "another program's index";
         foreign.resize(1536, '\x01');
         WriteFile(dir + "/T.KRI", foreign);
         const std::string rows = CanonicalOf(dir, "T");
         {
             // Without the tags it was made with the kit cannot rebuild it.
             Kit kit;
             DATA4* data = d4open(&kit.code, (dir + "/T.KRT").c_str());
             ASSERT_NE(data, nullptr);
             EXPECT_EQ(i4open(data, (dir + "/T.KRI").c_str()), nullptr);
             EXPECT_EQ(kit.code.errorCode, kXbErrData);
             d4close(data);
         }
         for (bool readOnly : {true, false}) {
             SCOPED_TRACE(readOnly ? "read-only" : "read-write");
             LogCapture log;
             Kit kit(readOnly);
             DATA4* data = OpenTable(kit.code, dir, "T");
             ASSERT_NE(data, nullptr);
             ASSERT_EQ(log.Lines().size(), 1u);
             EXPECT_NE(log.Lines()[0].find(readOnly ? "rebuilt from its table in memory" : "set aside as"),
                       std::string::npos);
             d4tagSelect(data, d4tag(data, "tAmount"));
             EXPECT_EQ(d4seekDouble(data, 30), 0);
             EXPECT_EQ(Id(data), 5);
             d4close(data);
             EXPECT_EQ(ReadFile(dir + "/T.KRI") == foreign, readOnly);
             EXPECT_EQ(Exists(dir + "/T.KRI.bad"), !readOnly);
         }
         EXPECT_EQ(ReadFile(dir + "/T.KRI.bad"), foreign);
         LogCapture log;
         EXPECT_EQ(CanonicalOf(dir, "T"), rows);
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         EXPECT_TRUE(log.Lines().empty());
         d4close(data);
     }},
    {"duplicate keys found while rebuilding a stale index are damage (-200)",
     [](const std::string& dir) {
         Fixture(dir);
         std::string krt = ReadFile(dir + "/T.KRT");
         PutNumber(krt, 2, 1, 1);  // two rows with id 1 ...
         ++krt[20];                // ... and an index that no longer matches
         WriteFile(dir + "/T.KRT", krt);
         for (bool readOnly : {true, false}) {
             LogCapture quiet;
             Kit kit(readOnly);
             DATA4* data = d4open(&kit.code, (dir + "/T.KRT").c_str());
             ASSERT_NE(data, nullptr);
             EXPECT_EQ(i4open(data, (dir + "/T.KRI").c_str(), kTags), nullptr);
             EXPECT_EQ(kit.code.errorCode, kXbErrData);
             d4close(data);
         }
     }},
    {"pack keeps the data file, so the ownership probe's lock on it stays",
     [](const std::string& dir) {
         Fixture(dir);
         const std::string path = dir + "/T.KRT";
         // The table layer's probe: a write lock over the first 10^9 bytes
         // on a descriptor of its own, held while the table is open.
         const int probe = open(path.c_str(), O_RDWR);
         ASSERT_GE(probe, 0);
         struct flock lock {};
         lock.l_type = F_WRLCK;
         lock.l_whence = SEEK_SET;
         lock.l_len = 1000000000;
         ASSERT_EQ(fcntl(probe, F_SETLK, &lock), 0);
         struct stat before {};
         ASSERT_EQ(stat(path.c_str(), &before), 0);
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         ASSERT_EQ(d4pack(data), 0);
         EXPECT_EQ(dfile4recCount(d4dataFile(data)), 5);
         ASSERT_EQ(d4memoCompress(data), 0);
         struct stat after {};
         ASSERT_EQ(stat(path.c_str(), &after), 0);
         EXPECT_EQ(after.st_ino, before.st_ino);
         // Another process's probe fails.
         const pid_t child = fork();
         if (child == 0) {
             const int fd = open(path.c_str(), O_RDWR);
             _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) != 0 ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         d4close(data);
         close(probe);
         EXPECT_EQ(Dbfread(path), CanonicalOf(dir, "T"));
     }},
    {"pack and memo compress with nothing to drop write nothing",
     [](const std::string& dir) {
         {
             Kit kit;
             DATA4* data = CreateTable(kit.code, dir, "T");
             ASSERT_NE(data, nullptr);
             const size_t memoSizes[] = {0, 1, 56, 57, 300};
             for (long id = 1; id <= 5; ++id)
                 ASSERT_EQ(AppendRow(data, Row{id, "n", id, 'Y', "", std::string(memoSizes[id - 1], 'm')}), 0);
             ASSERT_EQ(d4close(data), 0);
         }
         const std::string bytes = TableBytes(dir, "T");
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         {
             CKRFileFaultsScope faults;
             for (auto operation : {CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kRename,
                                    CKRFileFaults::kOpenForWrite, CKRFileFaults::kUnlink})
                 CKRFileFaults::FailAlways(operation, EIO, dir);
             EXPECT_EQ(d4pack(data), 0);
             EXPECT_EQ(d4memoCompress(data), 0);
         }
         EXPECT_EQ(TableBytes(dir, "T"), bytes);
         // A memo that grew left its old blocks unused: now there is
         // something to drop.
         d4tagSelect(data, d4tag(data, "tRecordId"));
         ASSERT_EQ(d4seekDouble(data, 2), 0);
         f4memoAssignN(d4field(data, "Notes"), std::string(200, 'g').data(), 200);
         ASSERT_EQ(d4flush(data), 0);
         const size_t grown = ReadFile(dir + "/T.FPT").size();
         ASSERT_EQ(d4memoCompress(data), 0);
         EXPECT_EQ(ReadFile(dir + "/T.FPT").size(), grown - 64);
         d4close(data);
         EXPECT_EQ(Dbfread(dir + "/T.KRT"), CanonicalOf(dir, "T"));
     }},
    {"a change outside a transaction syncs once per file it changed",
     [](const std::string& dir) {
         Fixture(dir);
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         ASSERT_EQ(AppendRow(data, Row{7, "seven", 7, 'Y', "", ""}), 0);  // the journal file made
         {
             // An append: journal, data and index file.
             CKRFileFaultsScope faults;
             CKRFileFaults::FailNth(CKRFileFaults::kSync, 4, EIO, dir);
             EXPECT_EQ(AppendRow(data, Row{8, "eight", 8, 'Y', "", ""}), 0);
             EXPECT_NE(AppendRow(data, Row{9, "nine", 9, 'Y', "", ""}), 0);
         }
         {
             // With a memo: the memo file too.
             CKRFileFaultsScope faults;
             CKRFileFaults::FailNth(CKRFileFaults::kSync, 5, EIO, dir);
             EXPECT_EQ(AppendRow(data, Row{10, "ten", 10, 'Y', "", "a memo"}), 0);
             EXPECT_NE(AppendRow(data, Row{11, "eleven", 11, 'Y', "", "a memo"}), 0);
         }
         ASSERT_EQ(AppendRow(data, Row{9, "nine", 9, 'Y', "", ""}), 0);
         d4close(data);
         EXPECT_EQ(Dbfread(dir + "/T.KRT"), CanonicalOf(dir, "T"));
     }},
    {"a writing open removes what a crash left behind, and only that",
     [](const std::string& dir) {
         Fixture(dir);
         Fixture(dir, "U");
         const std::string krt = ReadFile(dir + "/T.KRT");
         // Temporaries of the replace routine, a spent journal holding old
         // rows, a master journal no journal names, and U's live journal
         // naming its master.
         WriteFile(dir + "/T.KRT.~Ab12Cd", krt);
         WriteFile(dir + "/T.FPT.~Xy98Zz", "old memo");
         WriteFile(dir + "/T.KRI.~Qq11Ww", "old index");
         std::string error;
         {
             CXbJournal spent(dir + "/T.KRJ");
             spent.NoteFile("T.KRT", static_cast<uint32_t>(krt.size()));
             spent.NotePage("T.KRT", 0, reinterpret_cast<const uint8_t*>(krt.data()), static_cast<uint32_t>(krt.size()));
             ASSERT_TRUE(spent.Flush(error)) << error;
             ASSERT_TRUE(spent.MarkCommitted(true, error)) << error;
         }
         {
             CXbMasterJournal orphan;
             ASSERT_TRUE(orphan.Create(dir, "T", {dir + "/T.KRJ"}, 0, error)) << error;
             WriteFile(dir + "/T-Orphan.KRM", ReadFile(orphan.Path()));
             orphan.Release();
         }
         std::string named;
         {
             CXbMasterJournal master;
             ASSERT_TRUE(master.Create(dir, "U", {dir + "/U.KRJ"}, 0, error)) << error;
             CXbJournal journal(dir + "/U.KRJ");
             journal.NoteFile("U.KRT", static_cast<uint32_t>(krt.size()));
             ASSERT_TRUE(journal.SetMaster(xb::BaseName(master.Path()), master.Nonce(), error)) << error;
             ASSERT_TRUE(journal.Flush(error)) << error;
             named = xb::BaseName(master.Path());
             master.Release();
         }
         WriteFile(dir + "/T.KRT.~short", "not ours");
         WriteFile(dir + "/notes.txt", "not ours");
         const std::vector<std::string> before = NamesIn(dir);
         {
             Kit reader(true);
             DATA4* data = OpenTable(reader.code, dir, "T");
             ASSERT_NE(data, nullptr);
             d4close(data);
         }
         EXPECT_EQ(NamesIn(dir), before);
         Kit kit;
         DATA4* data = OpenTable(kit.code, dir, "T");
         ASSERT_NE(data, nullptr);
         d4close(data);
         std::vector<std::string> left = {"T.FPT", "T.KRI", "T.KRT", "T.KRT.~short", named,
                                          "U.FPT", "U.KRI", "U.KRJ", "U.KRT", "notes.txt"};
         std::sort(left.begin(), left.end());
         EXPECT_EQ(NamesIn(dir), left);
         // U's writing open plays its journal back, and its master goes.
         ASSERT_NE(data = OpenTable(kit.code, dir, "U"), nullptr);
         d4close(data);
         EXPECT_FALSE(Exists(dir + "/" + named));
         EXPECT_FALSE(Exists(dir + "/U.KRJ"));
     }},
};

}  // namespace

class XbaseLayerUse : public ::testing::TestWithParam<UseCase>
{
};

TEST_P(XbaseLayerUse, Holds)
{
    ScratchDir dir;
    GetParam().run(dir.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, XbaseLayerUse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UseCase>& info) {
                             // The first words of the case, as an identifier.
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0' && name.size() < 48; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return std::to_string(info.index) + "_" + name;
                         });
