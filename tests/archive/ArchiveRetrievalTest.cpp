// Retrieving revisions from archives built with the archive's own writers:
// whole and delta revisions, compressed or not, in memory and on disk,
// across segments; then damaged archives, each with the code that names
// its damage.
#include "ArchiveBuilder.h"
#include "ArchiveTestUtil.h"

#include "KRMemFile.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>

using namespace archive_test;
using archive_build::CArchiveBuilder;

namespace {

// The same seed gives the same bytes on every run, as the standard fixes the output of mt19937.
// Contents from different seeds have next to nothing in common, which makes a delta between them
// large.
std::string RandomBytes(size_t length, unsigned int seed)
{
    std::mt19937 rng(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// A text of lines, each revision changing a few of them.
std::string Lines(size_t lines, unsigned int revision)
{
    // Revision r marks the lines whose index leaves the same remainder as r when divided by 37.
    // For 2000 lines and revision 1 these are 1, 38, 75 and so on up to 1999, 55 lines in all, so
    // neighbouring revisions differ in a small part of the text.
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i);
        if (i % 37 == revision % 37)
            text += " changed in " + std::to_string(revision);
        text += "\n";
    }
    return text;
}

// The revisions of a builder test: content and whether it is stored whole.
struct Step
{
    std::string content;
    // True asks for a full copy even where a delta would do. The first step of a list can pass
    // false, since there is no earlier revision to make a delta against.
    bool whole;
};

// Builds an archive by saving the steps in order; revisions[i] is the number the builder gave to
// step i, so tests can address revisions by index.
struct Fixture
{
    // Declared before the builder so that it is destroyed after it: the folder outlives the object
    // that works in it.
    ScratchDir dir;
    std::unique_ptr<CArchiveBuilder> builder;
    std::vector<std::string> revisions;

    Fixture(const std::vector<Step>& steps, int type, int level)
    {
        builder = std::make_unique<CArchiveBuilder>(dir.Path() + "/", "f.bin", type, level, dir.Path("workDir") + "/");
        for (const Step& step : steps) {
            std::string revision;
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor. The number is pushed even after a failure, which
            // keeps the indexes in step with the steps.
            EXPECT_EQ(builder->Save(step.content, step.whole, &revision), 0);
            revisions.push_back(revision);
        }
    }
    // Without a status pointer a failed retrieval fails the test here; with one, the code is
    // handed to the caller to judge. The content is returned in both cases.
    std::string Get(size_t index, int* status = nullptr)
    {
        std::string content;
        const int result = builder->Retrieve(revisions[index], content);
        if (status != nullptr)
            *status = result;
        else
            EXPECT_EQ(result, 0) << revisions[index];
        return content;
    }
};

}  // namespace

TEST(ArchiveRetrieval, WholeAndDeltaRevisionsComeBackByteExact)
{
    LogCapture quiet;
    const std::string big = RandomBytes(100000, 1);
    std::string bigChanged = big;
    // The replacement is exactly 20 bytes long, so the size stays at 100000 and only the content
    // differs.
    bigChanged.replace(5000, 20, "twenty changed bytes");
    const struct Case
    {
        const char* name;
        int type;
        int level;
        std::vector<Step> steps;
    } cases[] = {
        {"binary, uncompressed", kFileTypeBinary, 0,
         {{RandomBytes(5000, 2), false}, {RandomBytes(4000, 3), false}, {RandomBytes(6000, 4), false}}},
        {"binary, compressed", kFileTypeBinary, 6,
         {{std::string(30000, 'a'), false}, {std::string(29000, 'a') + "tail", false}, {std::string(100, 'b'), true},
          {std::string(120, 'b'), false}}},
        {"text with a whole copy in the middle", kFileTypeASCII, 6,
         {{Lines(2000, 0), false}, {Lines(2000, 1), false}, {Lines(1990, 2), true}, {Lines(1990, 3), false}}},
        {"large delta held in a temporary file", kFileTypeBinary, 0, {{big, false}, {RandomBytes(100000, 5), false}}},
        {"empty revision", kFileTypeBinary, 0, {{"", false}, {"now something", false}, {"", false}}},
        {"small change of a large file", kFileTypeBinary, 0, {{big, false}, {bigChanged, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.steps, c.type, c.level);
        // Reading starts after the last save, so each revision must also have survived the saves
        // that followed it. Comparing inside EXPECT_TRUE keeps large binary contents out of a
        // failure message.
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_TRUE(f.Get(i) == c.steps[i].content) << f.revisions[i];
        // Nothing is left in the work directory.
        EXPECT_TRUE(Listing(f.dir.Path("workDir")).empty());
    }
}

TEST(ArchiveRetrieval, DiskOutputOfALargeWholeRevisionIsTheRenamedExtract)
{
    LogCapture quiet;
    const std::string content = RandomBytes(70000, 7);
    Fixture f({{content, false}}, kFileTypeBinary, 0);
    const std::string out = f.dir.Path("out.bin");
    // The target already exists with other bytes, so the retrieval has to replace it completely
    // rather than create it.
    WriteAll(out, "old output");
    CKRFile output(S(out));
    unsigned int crc = 0;
    ASSERT_EQ(f.builder->Retrieve(f.revisions[0], output, crc), 0);
    EXPECT_TRUE(ReadAll(out) == content);
    EXPECT_EQ(crc, archive_build::Crc32(content));
    EXPECT_TRUE(Listing(f.dir.Path("workDir")).empty());  // no ".b" extract left
}

TEST(ArchiveRetrieval, BaseInSegmentZeroAndDeltaInSegmentOne)
{
    LogCapture quiet;
    const std::string base = RandomBytes(3000, 8);
    std::string changed = base;
    // One changed byte in 3000 keeps the delta small, so the second revision still depends on the
    // base in segment 0.
    changed[100] ^= 0x55;
    ScratchDir dir;
    CArchiveBuilder builder(dir.Path() + "/", "s.bin", kFileTypeBinary, 0, dir.Path("workDir") + "/");
    std::string first, second;
    ASSERT_EQ(builder.Save(base, false, &first), 0);
    // Segment 0 is full: the next record goes to segment 1.
    chmod(builder.DataPath().c_str(), 0600);
    // Growing the file to 512 MiB adds zero bytes after the first record without touching it, so
    // the base stays readable while the segment counts as full.
    ASSERT_EQ(truncate(builder.DataPath().c_str(), 0x20000000), 0);
    ASSERT_EQ(builder.Save(changed, false, &second), 0);
    ASSERT_TRUE(Exists(builder.DataPath() + ".d~1-"));
    EXPECT_EQ(builder.Info().m_versionIndex, 1u);
    std::string content;
    // Needs both segments: the delta comes from segment 1 and its base from segment 0. The
    // retrieval after it goes back to segment 0 alone, so nothing of this one may linger.
    ASSERT_EQ(builder.Retrieve(second, content), 0);
    EXPECT_TRUE(content == changed);
    ASSERT_EQ(builder.Retrieve(first, content), 0);
    EXPECT_TRUE(content == base);
}

TEST(ArchiveRetrieval, WrongVersionOffsetsAreCorrectedByScanningFromTheStart)
{
    LogCapture quiet;
    const std::string base = RandomBytes(2000, 9);
    const std::string changed = base + "more";
    const std::string whole = RandomBytes(10, 10);
    Fixture f({{base, false}, {changed, false}, {whole, true}}, kFileTypeBinary, 0);
    const std::string info = f.builder->InfoPath();
    const size_t length = ReadAll(f.builder->DataPath()).size();
    // Offsets before the record, inside the file past it, and past its end,
    // of a delta and of a revision stored whole.
    for (const std::string& offset : {std::string("1"), std::to_string(length - 10), std::string("999999999")}) {
        SCOPED_TRACE(offset);
        // Both headers are rewritten in each round, so no round depends on what the one before
        // left in them. The base at index 0 keeps its true offset.
        for (size_t index : {1u, 2u}) {
            ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(info), S(f.revisions[index]), S("Version Offset:  "),
                                                                   S(offset), false), 0);
        }
        EXPECT_TRUE(f.Get(1) == changed);
        EXPECT_TRUE(f.Get(2) == whole);
    }
}

TEST(ArchiveRetrieval, DamageIsNamedByItsCode)
{
    LogCapture quiet;
    const std::string base = RandomBytes(4000, 11);
    std::string second = base;
    // Four bytes replace four, so this revision stays at 4000 bytes; the wrong size of 3999 used
    // below is off by just one.
    second.replace(1000, 4, "edit");
    std::string third = base;
    // Only 2000 bytes remain after position 2000, so the count of 3000 is clamped to them, and
    // 3000 random bytes take their place. The third revision is therefore 5000 bytes long.
    third.replace(2000, 3000, RandomBytes(3000, 12));
    const std::vector<Step> steps = {{base, false}, {second, false}, {third, false}};

    // Where the stored bytes of a revision's record begin, and their count.
    const auto storedBytes = [](Fixture& f, size_t index, size_t& start, size_t& size) {
        const std::string bytes = ReadAll(f.builder->DataPath());
        // The line end belongs to the search text: without it, 1.1 would also match the header of
        // 1.10.
        const size_t header = bytes.find("Current Version:  " + f.revisions[index] + "\n");
        const size_t close = bytes.find("*/*/*/*/*/*DH 2*/*/*/*/*/*\n", header);
        // The line that closes the header is 27 bytes long: two runs of 11 marker characters, the
        // 4 characters "DH 2" and the line end. The stored bytes begin right after it and run up
        // to the trailer's first marker.
        start = close + 27;
        size = bytes.find("#$#$#$#$#$#DF 1", start) - start;
    };
    const struct Case
    {
        const char* damage;
        // Index of the revision to retrieve after the damage. It also bounds the final check: for
        // 2, the revisions at 0 and 1 must still come back. That check is skipped for -9400, where
        // the whole data file is gone.
        size_t revision;
        int expected;
        std::function<void(Fixture&)> apply;
    } cases[] = {
        {"data file cut one byte into the last delta", 2, -9409,
         [&](Fixture& f) {
             size_t start = 0, size = 0;
             storedBytes(f, 2, start, size);
             chmod(f.builder->DataPath().c_str(), 0600);
             // Keeps everything up to the last stored byte of the delta and drops that byte along
             // with the trailer.
             ASSERT_EQ(truncate(f.builder->DataPath().c_str(), static_cast<off_t>(start + size - 1)), 0);
         }},
        {"one bit of a delta flipped", 1, -9408,
         [&](Fixture& f) {
             size_t start = 0, size = 0;
             storedBytes(f, 1, start, size);
             std::string bytes = ReadAll(f.builder->DataPath());
             // Flipping a bit leaves every length as it was, so the damage has to be noticed from
             // the content of the stored bytes.
             bytes[start + size / 2] ^= 0x10;
             chmod(f.builder->DataPath().c_str(), 0600);
             WriteAll(f.builder->DataPath(), bytes);
         }},
        {"File Size of the header wrong", 1, -9411,
         [&](Fixture& f) {
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.builder->InfoPath()), S(f.revisions[1]),
                                                                    S("File Size:  "), S("3999"), false), 0);
         }},
        {"File CRC of the header wrong", 1, -9410,
         [&](Fixture& f) {
             // The stored bytes are untouched and the size is right, so only the comparison of the
             // rebuilt content with the recorded CRC can fail.
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.builder->InfoPath()), S(f.revisions[1]),
                                                                    S("File CRC:  "), S("12345"), false), 0);
         }},
        {"data file missing", 0, -9400, [&](Fixture& f) { unlink(f.builder->DataPath().c_str()); }},
        {"base record missing", 1, -9014,
         [&](Fixture& f) {
             // No revision 1.9 exists, so the delta itself is intact but the search for its base
             // finds nothing.
             ASSERT_EQ(CSCMArchiveObj::updateHeaderValueForRevision(S(f.builder->InfoPath()), S(f.revisions[1]),
                                                                    S("Parent Version:  "), S("1.9"), false), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // A fresh archive for each case keeps one kind of damage from adding to the next.
        Fixture f(steps, kFileTypeBinary, 0);
        c.apply(f);
        CKRMemFile output;
        // A recognisable starting value, so that a write to the out-parameter would show.
        unsigned int crc = 777;
        EXPECT_EQ(f.builder->Retrieve(f.revisions[c.revision], output, crc), c.expected);
        if (c.expected == -9411 || c.expected == -9410) {
            EXPECT_EQ(crc, 777u);  // the CRC out-parameter is left alone
        }
        // The other revisions still come back.
        for (size_t i = 0; i < c.revision && c.expected != -9400; ++i)
            EXPECT_TRUE(f.Get(i) == steps[i].content);
    }
}

TEST(ArchiveRetrieval, BaseOnlyGivesTheBaseContentAndTextIsExpanded)
{
    LogCapture quiet;
    const std::string base = "id $Revision$\n" + Lines(50, 0);
    const std::string next = "id $Revision$\n" + Lines(50, 1);
    Fixture f({{base, false}, {next, false}}, kFileTypeASCII, 0);
    // Retrieved text gets its keywords expanded; the CRC is the delivered one.
    CKRMemFile output;
    unsigned int crc = 0;
    ASSERT_EQ(f.builder->Retrieve(f.revisions[1], output, crc), 0);
    const std::string delivered(output.GetContents(), output.GetLength());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // expanded keyword is 5 bytes longer than the stored one, so the CRC below cannot be that of
    // the stored text.
    EXPECT_EQ(delivered.rfind("id $Revision: 1.2$\n", 0), 0u);
    EXPECT_EQ(crc, archive_build::Crc32(delivered));

    // Base-only: the stored content of the base record, not expanded.
    CSCMArchiveInfoFile& info = f.builder->Info();
    CSCMArchiveDataFile& data = f.builder->Data();
    info.setRevisionNum(S(f.revisions[1]));
    info.m_newRevisionNum.Empty();
    // The info file has to look up the revision first: the data file object works from what this
    // call found when it retrieves below.
    ASSERT_EQ(info.getRevision(S("f.bin"), S(""), S(f.dir.Path() + "/")), 0);
    CKRMemFile baseOut;
    // The last argument asks for the base only. Although 1.2 is selected, the result is the
    // content of 1.0 with "$Revision$" still unexpanded.
    ASSERT_EQ(data.getRevision(S("f.bin"), S(f.dir.Path("workDir") + "/"), S(f.dir.Path() + "/"), baseOut, crc, true), 0);
    EXPECT_TRUE(std::string(baseOut.GetContents(), baseOut.GetLength()) == base);

    // Made on its own rather than taken from a builder, this object has no info file to work from
    // and answers -9415.
    CSCMArchiveDataFile unbound;
    EXPECT_EQ(unbound.getRevision(S("f.bin"), S(""), S(f.dir.Path() + "/"), baseOut, crc, false), -9415);
}
