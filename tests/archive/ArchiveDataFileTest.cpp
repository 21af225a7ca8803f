// The archive data file: segment preamble and records, the record finder,
// the lister of every segment, the measuring scan, and stored content that
// holds marker lines of its own.
#include "ArchiveTestUtil.h"

#include "AdvDynamicArray.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "KRSubFile.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>

using namespace archive_test;

namespace {

// Expected checksums come from zlib with a starting value of 0, so the tests check the archive's
// CRC fields against a calculation of their own.
uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct Record
{
    std::string revision;
    std::string stored;
    uint32_t declaredSize = UINT32_MAX;  // "Delta Size" written; all ones: the stored size
    std::string comment = "c";
};

// Appends records to the segment at path; returns each record's offset.
std::vector<uint32_t> AppendRecords(const std::string& path, const std::vector<Record>& records,
                                    const std::string& originalName = "")
{
    CSCMArchiveInfoFile info;
    info.m_originalName = S(originalName);
    CSCMArchiveDataFile data(&info);
    std::vector<uint32_t> offsets;
    CKRFile segment(S(path));
    EXPECT_TRUE(segment.OpenReadWriteAppend());
    for (const Record& r : records) {
        // The length before the append is where this record will start, except in an empty
        // segment, where the append writes the preamble first.
        const uint32_t before = segment.GetLength();
        info.m_newRevisionNum = S(r.revision);
        info.m_parentRevisionNum = S("-1");
        // The declared size may be false, but the CRC and file size below are still taken from the
        // real stored bytes. A test can therefore damage the size alone and leave the rest of the
        // header true.
        info.m_deltaSize = r.declaredSize == UINT32_MAX ? static_cast<uint32_t>(r.stored.size()) : r.declaredSize;
        info.m_deltaCRC = Crc(r.stored);
        info.m_fileSize = static_cast<uint32_t>(r.stored.size());
        info.setComment(S(r.comment));
        CKRMemFile stored;
        stored.OpenReadWriteCreate();
        stored.Write(r.stored.data(), static_cast<unsigned int>(r.stored.size()));
        // Writing leaves the position behind the last byte, so the stream is rewound for the
        // append to read from the first stored byte.
        stored.SeekToBegin();
        unsigned int count = 0;
        EXPECT_EQ(data.appendRecord(segment, stored, count), 0);
        EXPECT_EQ(count, r.stored.size());
        // For an empty segment the value pushed here is just a placeholder, since the start of the
        // record behind the preamble is not known yet; it is replaced once the file has been read
        // back.
        offsets.push_back(before == 0 ? static_cast<uint32_t>(segment.GetLength() - r.stored.size()) : before);
    }
    segment.Close();
    // The first record's offset is its opening marker, after the preamble.
    const std::string bytes = ReadAll(path);
    // The search runs from the start of the file, so the first offset is right only when the
    // segment was empty before the call. Without an original name the preamble is 18 characters
    // and a NUL, which puts the first marker at offset 19.
    if (!offsets.empty() && bytes.size() > 0)
        offsets[0] = static_cast<uint32_t>(bytes.find("/*/*/*/*/*/DH 1"));
    return offsets;
}

// A whole record of revision with stored, as it stands in a segment.
std::string RecordText(const std::string& revision, const std::string& stored)
{
    // Header, stored bytes and trailer are joined without a preamble, and the declared size
    // matches the stored bytes. Embedded in another record's content, the result has the same
    // framing as a genuine record, which is what the decoy tests rely on.
    CSCMArchiveInfoFile info;
    info.m_newRevisionNum = S(revision);
    info.m_parentRevisionNum = S("-1");
    info.m_deltaSize = static_cast<uint32_t>(stored.size());
    info.setComment(S("forged"));
    std::string text;
    CSCMArchiveDataFile::appendRecordHeader(text, info);
    text += stored;
    CSCMArchiveDataFile::appendRecordTrailer(text, S(revision));
    return text;
}

std::string Random(size_t n, uint32_t seed)
{
    // A linear congruential generator modulo 2^32 makes the bytes repeatable for a given seed. The
    // top byte is taken because the low bits of such a generator repeat quickly. Seed 1 becomes
    // 1103527590, whose top byte is 65, the letter A. Newlines and NULs can occur, so the result
    // must be handled as binary data.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// Which fields are filled depends on the output: memory and disk outputs fill bytes, a sub-file
// output fills the two window fields, and the others stay empty or zero.
struct Found
{
    int result;
    std::string bytes;
    unsigned int length;
    unsigned int crc;
    unsigned int windowOffset;  // of a sub-file output
    unsigned int windowLength;
};

// Chooses the type of the object that Find hands to parseFile, since the search treats a sub-file
// differently from outputs that receive a copy.
enum class Output { kMemory, kDisk, kSubFile };

Found Find(const std::string& path, const std::string& revision, Output kind, const ScratchDir& dir)
{
    CSCMArchiveInfoFile info;
    CSCMArchiveDataFile data(&info);
    // The revision to look for is state of the data object, not an argument of parseFile, so it
    // has to be set before the search.
    data.setRevisionNum(S(revision));
    CKRFile archive(S(path));
    EXPECT_TRUE(archive.OpenReadOnly());
    Found found{};
    if (kind == Output::kMemory) {
        CKRMemFile out;
        out.OpenReadWriteCreate();
        found.result = data.parseFile(archive, out, found.length, found.crc);
        // A null pointer must not reach assign, so an empty literal takes its place when the
        // memory file has no contents. The explicit length keeps NULs inside the stored bytes.
        found.bytes.assign(out.GetContents() != nullptr ? out.GetContents() : "", out.GetLength());
    } else if (kind == Output::kDisk) {
        CKRFile out(S(dir.Path("out")));
        EXPECT_TRUE(out.OpenReadWriteCreate());
        found.result = data.parseFile(archive, out, found.length, found.crc);
        // The output is closed before it is read back by its path, so that the comparison sees the
        // finished file.
        out.Close();
        found.bytes = ReadAll(dir.Path("out"));
    } else {
        CKRSubFile window;
        found.result = data.parseFile(archive, window, found.length, found.crc);
        // Just the position and length are kept, because the window and the archive it refers to
        // are locals that end with this call. Callers cut the bytes out of the segment themselves.
        found.windowOffset = window.m_windowOffset;
        found.windowLength = window.m_windowLength;
    }
    return found;
}

}  // namespace

TEST(ArchiveDataFile, PreambleEndsWithANulAndTheFirstRecordIsFound)
{
    ScratchDir dir;
    for (const std::string name : {"", "x"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path("seg" + name);
        AppendRecords(path, {{"1", "first content"}}, name);
        const std::string bytes = ReadAll(path);
        const std::string preamble = "SCM Version:  0.4\n" + (name.empty() ? "" : "Original Name:  " + name + "\n");
        EXPECT_EQ(bytes.substr(0, preamble.size() + 1), preamble + std::string(1, '\0'));
        // The 27 characters are the whole opening marker line with its newline. Comparing at one
        // past the preamble proves that exactly one NUL separates the two.
        EXPECT_EQ(bytes.compare(preamble.size() + 1, 27, "/*/*/*/*/*/DH 1/*/*/*/*/*/\n"), 0);
        const std::string trailer = "#$#$#$#$#$#DF 1#$#$#$#$#$#\nCurrent Version:  1\n$#$#$#$#$#$DF 2$#$#$#$#$#$\n";
        EXPECT_EQ(bytes.substr(bytes.size() - trailer.size()), trailer);
        const Found found = Find(path, "1", Output::kMemory, dir);
        EXPECT_EQ(found.result, 0);
        EXPECT_EQ(found.bytes, "first content");
        EXPECT_EQ(found.crc, Crc("first content"));
    }
}

TEST(ArchiveDataFile, SearchPassesOverRecordsByTheirDeltaSize)
{
    // Record 1's content holds a complete record of revision 2: a scanner
    // that read stored bytes would deliver it instead of the real one.
    for (size_t padding : {size_t(100), size_t(50000)}) {
        SCOPED_TRACE(padding);
        ScratchDir dir;
        // The newline before the forged record puts its marker at the start of a line, where a
        // real one stands after a trailer. The random bytes on both sides place it at different
        // depths: about 100 bytes in for the first round, about 50000 for the second.
        const std::string decoy = Random(padding, 1) + "\n" + RecordText("2", "decoy bytes") + Random(padding, 2);
        const std::string real = Random(3000, 3);
        const std::string path = dir.Path("f.c");
        const std::vector<uint32_t> offsets = AppendRecords(path, {{"1", decoy}, {"2", real}, {"3", "three"}});
        for (Output kind : {Output::kMemory, Output::kDisk}) {
            const Found found = Find(path, "2", kind, dir);
            EXPECT_EQ(found.result, 0);
            EXPECT_EQ(found.bytes, real);
            EXPECT_EQ(found.length, real.size());
            EXPECT_EQ(found.crc, Crc(real));
        }
        EXPECT_EQ(Find(path, "3", Output::kMemory, dir).bytes, "three");
        // No record carries revision 9, so the search runs through all three records and reports
        // -9014.
        EXPECT_EQ(Find(path, "9", Output::kMemory, dir).result, -9014);

        // Into a sub-file nothing is copied: it becomes a window on the bytes.
        const Found window = Find(path, "2", Output::kSubFile, dir);
        ASSERT_EQ(window.result, 0);
        EXPECT_EQ(window.length, real.size());
        EXPECT_EQ(window.crc, Crc(real));  // the header's "Delta CRC"
        EXPECT_EQ(ReadAll(path).substr(window.windowOffset, window.windowLength), real);
        // The window must start strictly behind the record's offset, because the header lies
        // between the opening marker and the stored bytes.
        EXPECT_GT(window.windowOffset, offsets[1]);
    }
}

TEST(ArchiveDataFile, DamagedSizesNeverReachPastTheFile)
{
    ScratchDir dir;
    const std::string path = dir.Path("f.c");
    // The header claims 4294967280 bytes where ten are stored, close enough to the 32-bit limit
    // that adding an offset to it could wrap.
    AppendRecords(path, {{"1", "0123456789", 0xFFFFFFF0u}});
    // Into memory: the bytes present, not a buffer of the stored size.
    Found found = Find(path, "1", Output::kMemory, dir);
    EXPECT_EQ(found.result, 0);
    // Behind the header stand the ten stored bytes and a 74-byte trailer, 84 in all. The bound of
    // 200 therefore allows delivery up to the end of the file but not the declared size.
    EXPECT_LT(found.length, 200u);
    EXPECT_EQ(found.bytes.substr(0, 10), "0123456789");

    // A file cut inside the stored bytes delivers what is there.
    AppendRecords(dir.Path("g.c"), {{"1", "0123456789"}});
    const std::string whole = ReadAll(dir.Path("g.c"));
    WriteAll(dir.Path("g.c"), whole.substr(0, whole.find("56789")));
    found = Find(dir.Path("g.c"), "1", Output::kDisk, dir);
    EXPECT_EQ(found.result, 0);
    EXPECT_EQ(found.bytes, "01234");
    EXPECT_EQ(found.length, 5u);

    const Found window = Find(path, "1", Output::kSubFile, dir);
    ASSERT_EQ(window.result, 0);
    // The sum is formed in 64 bits so that a huge window length cannot wrap round and pass for the
    // file's size.
    EXPECT_EQ(uint64_t(window.windowOffset) + window.windowLength, ReadAll(path).size());

    CKRFile archive(S(path));
    ASSERT_TRUE(archive.OpenReadOnly());
    CKRSubFile subFile;
    unsigned int length = 0;
    unsigned int crc = 0;
    // A data file constructed without an info object has nowhere to take its record values from,
    // and parseFile answers -9415.
    CSCMArchiveDataFile unbound;
    EXPECT_EQ(unbound.parseFile(archive, subFile, length, crc), -9415);
}

TEST(ArchiveDataFile, ListerCoversEverySegmentAndSkipsMarkerLinesInContent)
{
    ScratchDir dir;
    const std::string base = dir.Path("f.c");
    const std::string tricky = "x\n" + RecordText("7", "inner") + "y";
    const std::vector<uint32_t> first = AppendRecords(base, {{"1", "one"}, {"2", tricky}});
    const std::vector<uint32_t> second = AppendRecords(base + ".d~1-", {{"3", std::string(40000, 'z')}});
    // The base name is segment 0 and ".d~1-" is segment 1. The lister stops at the first gap in
    // the numbering, so revision 5 must not appear in the results.
    AppendRecords(base + ".d~3-", {{"5", "not reached"}});  // segment 2 is missing

    CKRStringList versions;
    CAdvDynamicArray offsets(4), segments(4), sizes(4), crcs(4);
    ASSERT_EQ(CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(base), &versions, &offsets, &segments, &sizes, &crcs), 0);
    ASSERT_EQ(versions.GetCount(), 3u);
    const std::vector<std::string> revisions = {"1", "2", "3"};
    // Offsets count from the start of the record's own segment, so an offset identifies a record
    // only together with the segment number at the same position.
    const std::vector<uint32_t> expectedOffsets = {first[0], first[1], second[0]};
    const std::vector<uint32_t> expectedSegments = {0, 0, 1};
    const std::vector<uint32_t> expectedSizes = {3, static_cast<uint32_t>(tricky.size()), 40000};
    const std::vector<uint32_t> expectedCRCs = {Crc("one"), Crc(tricky), Crc(std::string(40000, 'z'))};
    // The string list and the arrays are read from position 1, while the expected vectors start at
    // 0, hence the i - 1 below.
    for (unsigned int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        uint32_t offset = 0, segment = 0, size = 0, crc = 0;
        EXPECT_EQ(Str(*versions.GetStringAt(i)), revisions[i - 1]);
        ASSERT_TRUE(offsets.FetchItemAt(i, &offset) && segments.FetchItemAt(i, &segment) && sizes.FetchItemAt(i, &size) &&
                    crcs.FetchItemAt(i, &crc));
        EXPECT_EQ(offset, expectedOffsets[i - 1]);
        EXPECT_EQ(segment, expectedSegments[i - 1]);
        EXPECT_EQ(size, expectedSizes[i - 1]);
        EXPECT_EQ(crc, expectedCRCs[i - 1]);
    }
    // The arrays are optional and may be null. A missing base segment gives -9400 rather than an
    // empty list with result 0.
    EXPECT_EQ(CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(dir.Path("none")), &versions, nullptr, nullptr, nullptr,
                                                                nullptr),
              -9400);

    CSCMArchiveInfoFile info;
    CSCMArchiveDataFile data(&info);
    ASSERT_EQ(data.getAvailableRevisions(S("f.c"), S(dir.Path() + "/")), 0);
    ASSERT_NE(data.getVersionList(), nullptr);
    EXPECT_EQ(data.getVersionList()->GetCount(), 3u);

    LogCapture log;
    info.setParentRevisionNum(S("-1"));  // a file being added
    EXPECT_EQ(data.getAvailableRevisions(S("new.c"), S(dir.Path() + "/")), -9400);
    EXPECT_TRUE(log.lines.empty());
    // With a real parent revision the archive ought to exist. The result is the same -9400, but
    // this time one line is logged, whereas the call for an added file logged none.
    info.setParentRevisionNum(S("1.1"));
    EXPECT_EQ(data.getAvailableRevisions(S("new.c"), S(dir.Path() + "/")), -9400);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(ArchiveDataFile, MeasuringScanReadsTheStoredBytesUpToTheTrailer)
{
    ScratchDir dir;
    const std::string path = dir.Path("f.c");
    const std::string twelve = "0123456789AB";
    // Record 2 declares 10 bytes but stores 12, while its CRC covers all 12. Record 1 holds a
    // decoy of revision 2, so the scan must also pass over that before it measures the real one.
    AppendRecords(path, {{"1", "x\n" + RecordText("2", "decoy") + "y"}, {"2", twelve, 10}, {"3", "three"}});
    unsigned int headerSize = 0, headerCRC = 0, actualSize = 0, actualCRC = 0;
    ASSERT_EQ(CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(path), S("2"), headerSize, headerCRC,
                                                                              actualSize, actualCRC),
              0);
    // The first pair of outputs repeats what the header says, and the second pair is measured from
    // the stored bytes; a difference between them, here 10 against 12, exposes the wrong size.
    EXPECT_EQ(headerSize, 10u);
    EXPECT_EQ(headerCRC, Crc(twelve));
    EXPECT_EQ(actualSize, 12u);
    EXPECT_EQ(actualCRC, Crc(twelve));

    // Record 3 is still found behind the record with the wrong size.
    ASSERT_EQ(CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(path), S("3"), headerSize, headerCRC,
                                                                              actualSize, actualCRC),
              0);
    EXPECT_EQ(actualSize, 5u);

    // The sevens are sentinels. An unknown revision still gives result 0, so a caller can tell
    // that nothing was measured only by values it set beforehand.
    unsigned int untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(path), S("9"), untouched[0], untouched[1],
                                                                              untouched[2], untouched[3]),
              0);
    EXPECT_EQ(untouched[2], 7u);
    EXPECT_EQ(CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(dir.Path("none")), S("2"), headerSize,
                                                                              headerCRC, actualSize, actualCRC),
              -9500);

    // The repair of the size rewrites the real header only, not the decoy
    // inside record 1's content.
    const std::string before = ReadAll(path);
    // Old and new value both have two digits, so the file keeps its length and later records keep
    // their offsets.
    ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(path), S("2"), S("Delta Size:  "), S("12"), false), 0);
    std::string expected = before;
    // The first match is the real header of record 2: the decoy declares 5 bytes, and record 1
    // declares the size of its much longer content.
    const size_t line = expected.find("Delta Size:  10\n");
    expected.replace(line, 16, "Delta Size:  12\n");
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(Find(path, "2", Output::kMemory, dir).bytes, twelve);
}

TEST(ArchiveDataFile, HeaderCommentLineIsCutTo4107Characters)
{
    for (size_t length : {size_t(4090), size_t(4200)}) {
        ScratchDir dir;
        Record record{"1", "s"};
        record.comment = std::string(length, 'c');
        AppendRecords(dir.Path("f.c"), {record});
        const std::string bytes = ReadAll(dir.Path("f.c"));
        const size_t start = bytes.find("Comments:  ");
        const size_t end = bytes.find('\n', start);
        // The label "Comments:  " takes 11 characters. A comment of 4090 gives a line of 4101,
        // which is kept whole; one of 4200 would give 4211 and is cut to 4107, leaving 4096
        // characters of comment. The newline is not counted.
        EXPECT_EQ(end - start, std::min<size_t>(length + 11, 4107));
    }
}

TEST(ArchiveDataFile, TruncatedAndDamagedSegmentsAreSurvived)
{
    ScratchDir dir;
    const std::string path = dir.Path("f.c");
    AppendRecords(path, {{"1", "one"}, {"2", "x\n" + RecordText("3", "in") + "y"}, {"3", "three"}});
    const std::string good = ReadAll(path);
    std::vector<std::string> variants;
    // The first cut is at 0, so an empty segment is among the variants.
    for (size_t cut = 0; cut < good.size(); cut += 7)
        variants.push_back(good.substr(0, cut));
    // A newline can split a marker or header line, and a 9 can change a digit of a size or
    // revision. Both replace a byte without moving the others.
    for (size_t at = 0; at < good.size(); at += 11) {
        for (char c : {'\n', '9'}) {
            std::string damaged = good;
            damaged[at] = c;
            variants.push_back(damaged);
        }
    }
    // Damage may leave the record readable or hide it, so several results are accepted; the test
    // demands a defined result and bounded output, not a particular one.
    const std::vector<int> allowed = {0, -9014, -9413};
    for (const std::string& bytes : variants) {
        WriteAll(path, bytes);
        for (const char* revision : {"1", "3"}) {
            const Found found = Find(path, revision, Output::kMemory, dir);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), found.result), allowed.end());
            EXPECT_LE(found.bytes.size(), bytes.size());
        }
        CKRStringList versions;
        CAdvDynamicArray sizes(4);
        EXPECT_EQ(CSCMArchiveDataFile::getListsOfVersionsAndOffsets(S(path), &versions, nullptr, nullptr, &sizes, nullptr), 0);
        // Besides the three real records, the one embedded in record 2's content may surface when
        // damage breaks the framing around it, which makes four the most that can be listed.
        EXPECT_LE(versions.GetCount(), 4u);
        unsigned int a = 0, b = 0, c = 0, d = 0;
        EXPECT_EQ(CSCMArchiveDataFile::parseHeaderAndActualDeltaValuesForRevision(S(path), S("2"), a, b, c, d), 0);
        // The outputs start at 0, so the bound also holds for variants in which revision 2 is not
        // found and nothing is written to them.
        EXPECT_LE(c, bytes.size());
    }
}
