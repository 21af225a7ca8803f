// Saving and retrieving file versions through the archive object manager:
// revision lines, the unchanged test, the choice between a delta and a
// whole copy, new files, the in-memory limit, the size limit, dates, marks
// and the CRC comparison.
#include "ArchiveManagerFixture.h"

#include "DeltaFiles.h"
#include "KRFileFaults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

using namespace archive_test;

namespace {

std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

// A text that grows and changes with each revision.
std::string TextRevision(int n)
{
    std::string text;
    for (int line = 0; line < 40 + 3 * n; ++line)
        text += "line " + std::to_string(line) + (line % 7 == n % 7 ? " changed in " + std::to_string(n) : "") + "\n";
    return text;
}

std::string BinaryRevision(int n)
{
    std::string bytes = RandomBytes(5000, 7);
    bytes.replace(static_cast<size_t>(100 * n), 50, RandomBytes(50, 100 + n));
    bytes += RandomBytes(static_cast<size_t>(30 * n), 200 + n);
    return bytes;
}

// Length of the delta the engine makes of content against base.
unsigned int DeltaLength(const std::string& base, const std::string& content)
{
    CKRMemFile baseFile, newFile, delta;
    baseFile.OpenReadWriteCreate();
    baseFile.Write(base.data(), static_cast<unsigned int>(base.size()));
    baseFile.SeekToBegin();
    newFile.OpenReadWriteCreate();
    newFile.Write(content.data(), static_cast<unsigned int>(content.size()));
    newFile.SeekToBegin();
    delta.OpenReadWriteCreate();
    EXPECT_GE(SCMdiffFiles(baseFile, newFile, delta), 0);
    return delta.GetLength();
}

// Unrelated content whose delta against base has exactly wanted bytes.
std::string ContentWithDeltaLength(const std::string& base, unsigned int wanted)
{
    for (uint32_t seed = 1; seed < 50; ++seed) {
        for (size_t n = wanted - 60; n <= wanted; ++n) {
            const std::string content = RandomBytes(n, 1000 * seed + static_cast<uint32_t>(n));
            if (DeltaLength(base, content) == wanted)
                return content;
        }
    }
    ADD_FAILURE() << "no content gives a delta of " << wanted << " bytes";
    return {};
}

}  // namespace

TEST(ArchiveSave, EveryRevisionOfALineRetrievesByteExact)
{
    struct Case
    {
        const char* name;
        bool compress;
        std::string (*content)(int);
    };
    for (const Case& c : {Case{"text", false, TextRevision}, Case{"text compressed", true, TextRevision},
                          Case{"binary", false, BinaryRevision}, Case{"binary compressed", true, BinaryRevision}}) {
        SCOPED_TRACE(c.name);
        ManagerFixture f(c.compress);
        ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", c.content(0), -1), 0);
        std::string parent = "1.0";
        for (int n = 1; n <= 12; ++n) {
            ASSERT_EQ(f.Save("/A/data", "f.c", parent, c.content(n)), 0) << n;
            parent = "1." + std::to_string(n);
        }
        CKRStringList versions;
        ASSERT_EQ(f.manager->getAvailableVersions(S("/A/data"), S("f.c"), versions), &versions);
        ASSERT_EQ(versions.GetCount(), 13u);
        for (int n = 0; n <= 12; ++n) {
            EXPECT_EQ(Str(*versions.GetStringAt(static_cast<unsigned int>(n + 1))), "1." + std::to_string(n));
            int status = -1;
            EXPECT_EQ(f.Get("/A/data", "f.c", "1." + std::to_string(n), &status), c.content(n)) << n;
            EXPECT_EQ(status, 0);
        }
        // The lock is released after every operation.
        EXPECT_TRUE(Listing(f.dir.Path("lockDir")).empty());
    }
}

TEST(ArchiveSave, UnchangedContentIsRefusedUnlessAllowed)
{
    ManagerFixture f;
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", TextRevision(0), -1), 0);
    const std::string info = f.File("A/data/f.c.info");
    const std::string data = f.File("A/data/f.c");
    EXPECT_EQ(f.Save("/A/data", "f.c", "1.0", TextRevision(0)), -9010);
    EXPECT_EQ(f.File("A/data/f.c.info"), info);
    EXPECT_EQ(f.File("A/data/f.c"), data);
    EXPECT_EQ(Listing(f.dir.Path("A/data")), (std::vector<std::string>{"f.c", "f.c.info"}));
    EXPECT_EQ(f.Save("/A/data", "f.c", "1.0", TextRevision(0), 0, nullptr, "", 1), 0);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.1"), TextRevision(0));
}

TEST(ArchiveSave, ADeltaUpToThreeQuartersOfItsBaseIsKeptOneByteMoreIsAWholeCopy)
{
    ManagerFixture f;
    const std::string base = std::string(1, '\0') + RandomBytes(3999, 3);  // binary, 4000 bytes
    ASSERT_EQ(f.Save("/A/data", "f.bin", "1.0", base, -1), 0);
    const std::string atRatio = ContentWithDeltaLength(base, 3000);
    const std::string above = ContentWithDeltaLength(base, 3001);

    ASSERT_EQ(f.Save("/A/data", "f.bin", "1.0", atRatio), 0);
    auto kept = f.Header("/A/data", "f.bin", "1.1");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Str(kept->m_parentRevisionNum), "1.0");
    EXPECT_EQ(kept->m_deltaSize, 3000u);

    ASSERT_EQ(f.Save("/A/data", "f.bin", "1.1", above), 0);
    auto whole = f.Header("/A/data", "f.bin", "1.2");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Str(whole->m_parentRevisionNum), "1.2") << "a whole copy is its own base";
    EXPECT_EQ(whole->m_deltaSize, above.size());

    // The revision stored whole is the base of its successor.
    const std::string next = above.substr(0, 2000) + "tail";
    ASSERT_EQ(f.Save("/A/data", "f.bin", "1.2", next), 0);
    EXPECT_EQ(Str(f.Header("/A/data", "f.bin", "1.3")->m_parentRevisionNum), "1.2");
    for (const auto& [version, content] : {std::pair{"1.0", base}, {"1.1", atRatio}, {"1.2", above}, {"1.3", next}})
        EXPECT_EQ(f.Get("/A/data", "f.bin", version), content) << version;

    // Bit 1 of the flags asks for a whole copy whatever the delta.
    ASSERT_EQ(f.Save("/A/data", "f.bin", "1.3", next + "x", 2), 0);
    EXPECT_EQ(Str(f.Header("/A/data", "f.bin", "1.4")->m_parentRevisionNum), "1.4");
}

TEST(ArchiveSave, NewFilesAndNamesThatAreTaken)
{
    ManagerFixture f;
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", "first\n", -1), 0);
    EXPECT_EQ(f.Save("/A/data", "f.c", "1.0", "again\n", -1), -9011);
    EXPECT_EQ(f.Get("/A/data", "f.c", "1.0"), "first\n");
    // -2 rebuilds without the test.
    EXPECT_EQ(f.Save("/A/data", "f.c", "1.0", "rebuilt\n", -2), 0);

    // A parent "-1" where a ".link" of the name exists: refused before the
    // lock is asked for (another manager holds it; asking would time out).
    WriteAll(f.dir.Path("B/data/s.c.link"), "/A/data");
    CSCMArchiveObjMgr holder(S(f.dir.Path()), S(""), false, false);
    ASSERT_EQ(holder.getArchiveObjectLock(S("/B/data"), S("s.c")), 0);
    CSCMArchiveObjMgr::SetObjectLockWait(0, 0);
    EXPECT_EQ(f.Save("/B/data", "s.c", "-1", "x\n", -1), -9011);
    EXPECT_EQ(f.Save("/B/data", "s.c", "1.0", "x\n", -1), -9700);
    CSCMArchiveObjMgr::SetObjectLockWait(50, 500);
    EXPECT_FALSE(f.Has("B/data/s.c"));
}

// The original name an info file holds goes into the preamble of a data
// file segment a save starts, when it is valid text; a name that is not
// (damage) stays where it stands. A new file that a later save of the same
// manager starts never takes another file's name.
TEST(ArchiveSave, AnOriginalNameThatIsNotValidTextIsNotCopiedIntoANewSegment)
{
    struct Case
    {
        const char* name;
        std::string original;
        bool copied;
    };
    const Case cases[] = {
        {"valid", "orig name.c", true},
        {"not UTF-8", "orig\xFF\xFE.c", false},
        {"control byte", "orig\x01.c", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerFixture f;
        ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", "first\n", -1), 0);
        const std::string info = f.dir.Path("A/data/f.c.info");
        std::string bytes = ReadAll(info);
        const size_t line = bytes.find('\n') + 1;
        ASSERT_EQ(bytes.substr(0, line), "SCM Version:  0.4\n");
        bytes.insert(line, "Original Name:  " + c.original + "\n");
        ::chmod(info.c_str(), 0600);
        WriteAll(info, bytes);
        // The data file is full (sparse): the next record starts segment 1.
        ASSERT_EQ(::truncate(f.dir.Path("A/data/f.c").c_str(), 0x1FFFFFFF), 0);
        // A retrieval first: the manager has read the name.
        ASSERT_EQ(f.Get("/A/data", "f.c", "1.0"), "first\n");

        ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", "second\n"), 0);
        const std::string preamble = std::string("SCM Version:  0.4\n") +
                                     (c.copied ? "Original Name:  " + c.original + "\n" : std::string()) + '\0';
        const std::string segment = f.File("A/data/f.c.d~1-");
        EXPECT_EQ(segment.substr(0, preamble.size()), preamble);
        EXPECT_EQ(f.Get("/A/data", "f.c", "1.1"), "second\n");

        ASSERT_EQ(f.Save("/A/data", "g.c", "1.0", "new\n", -1), 0);
        EXPECT_EQ(f.File("A/data/g.c.info").find("Original Name"), std::string::npos);
        EXPECT_EQ(f.File("A/data/g.c").rfind(std::string("SCM Version:  0.4\n") + '\0', 0), 0u);
    }
}

TEST(ArchiveSave, ContentUpTo128KiBIsHeldInMemoryLargerGoesThroughTheWorkDirectory)
{
    for (const auto& [size, expected] : {std::pair{0x20000u, 0}, {0x20001u, -9006}}) {
        SCOPED_TRACE(size);
        ManagerFixture f;
        CKRFileFaultsScope faults;
        // No temporary file can be made: not in the work directory, nor
        // in the current directory where temporaries fall back to.
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, f.dir.Path("workDir"));
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, "KRtemp");
        std::string content = RandomBytes(size, 5);
        content[0] = '\0';
        EXPECT_EQ(f.Save("/A/data", "f.bin", "1.0", content, -1), expected);
    }
}

TEST(ArchiveSave, AFileOf2GiBIsTooLargeAndNothingIsWritten)
{
    ManagerFixture f;
    const std::string path = f.dir.Path("huge.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 0x80000000LL), 0);
    ::close(fd);
    LogCapture log;
    CKRFile content(S(path));
    EXPECT_EQ(f.manager->saveFileVersion(S("/A/data"), S("huge.bin"), S("1.0"), content, -1, S("a"), S(""), S(""), 0,
                                         nullptr, false, nullptr),
              -9026);
    EXPECT_TRUE(Listing(f.dir.Path("A/data")).empty());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "2:CSCMArchiveObjMgr::saveFileVersion : File too large for archive."),
              log.lines.end());
}

TEST(ArchiveSave, TheClientDateIsTheArchiveDateUnlessTheCallerSetOne)
{
    ManagerFixture f;
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", "a\n", -1), 0);
    auto first = f.Header("/A/data", "f.c", "1.0");
    EXPECT_EQ(first->m_clientDate, first->m_archiveDate);
    EXPECT_EQ(first->m_actionDate, first->m_archiveDate);
    f.manager->m_clientDate = 63800000000.0;
    ASSERT_EQ(f.Save("/A/data", "f.c", "1.0", "b\n"), 0);
    EXPECT_EQ(f.Header("/A/data", "f.c", "1.1")->m_clientDate, 63800000000.0);
}

TEST(ArchiveSave, MarksFileTypesUpdatesAndCRCComparison)
{
    ManagerFixture f;
    for (short type : {1, 7})
        EXPECT_EQ(f.manager->updateSCMFileType(type), -1) << type;
    EXPECT_EQ(f.manager->getInfoFile()->m_updateMask, 0u);
    EXPECT_EQ(f.manager->updateSCMFileType(5), 0);
    EXPECT_EQ(f.manager->getInfoFile()->m_fileType, 3);

    // The same version twice needs no file.
    EXPECT_TRUE(f.manager->areVersionCRCsIdentical(S("/A/data"), S("none.c"), S("1.3"), S("1.3"), nullptr));

    ManagerFixture g;
    ASSERT_EQ(g.Save("/A/data", "f.c", "1.0", "same\n", -1), 0);
    ASSERT_EQ(g.Save("/A/data", "f.c", "1.0", "same\n", 0, nullptr, "", 1), 0);
    ASSERT_EQ(g.Save("/A/data", "f.c", "1.1", "other\n"), 0);
    bool crlfDiffers = true;
    EXPECT_TRUE(g.manager->areVersionCRCsIdentical(S("/A/data"), S("f.c"), S("1.0"), S("1.1"), &crlfDiffers));
    EXPECT_FALSE(crlfDiffers);
    EXPECT_FALSE(g.manager->areVersionCRCsIdentical(S("/A/data"), S("f.c"), S("1.1"), S("1.2"), nullptr));
    EXPECT_FALSE(g.manager->areVersionCRCsIdentical(S("/A/data"), S("f.c"), S("1.1"), S("9.9"), nullptr));
    // A first revision that cannot be read is not compared with what an
    // earlier read left behind.
    EXPECT_FALSE(g.manager->areVersionCRCsIdentical(S("/A/data"), S("f.c"), S("1.1"), S("1.2"), nullptr));
    EXPECT_FALSE(g.manager->areVersionCRCsIdentical(S("/A/data"), S("f.c"), S("9.9"), S("1.2"), nullptr));

    // A label recorded on an existing revision.
    g.manager->m_clientDate = 63800000100.0;
    g.manager->addLabel(S("REL"));
    ASSERT_EQ(g.manager->updateRevision(S("/A/data"), S("f.c"), S("1.1"), S("bob"), 0), 0);
    CKRString labeled;
    ASSERT_EQ(g.manager->getLabeledVersion(S("/A/data"), S("f.c"), S("REL"), labeled), 0);
    EXPECT_EQ(Str(labeled), "1.1");
}
