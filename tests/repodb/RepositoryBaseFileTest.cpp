// The base file (branch list): exact bytes of version 12, older versions,
// damaged bodies, the remembered CRC and faults during the save.
#include "../serverdb/DbTestSupport.h"
#include "RepoFileImage.h"

#include "RepositoryDatabase.h"
#include "SCMBranch.h"

#include "KRFileFaults.h"

#include <cerrno>

using dbtest::LogCapture;
using dbtest::ReadWhole;
using dbtest::ScratchDir;
using dbtest::WriteWhole;
using repotest::FileOf;

namespace {

// One row of test data that feeds two separate paths: BranchImage turns it into expected bytes and
// FillList into a CSCMBranch. The writer is thus compared with bytes it had no part in making, and
// a new field has to be added to both paths.
struct BranchFields
{
    uint32_t id;
    uint8_t deleted;
    const char* name;
    int16_t type;
    uint32_t owner;
    uint32_t parent;
    const char* rootPath;
    const char* rootBase;
    double created;
    double modified;
    const char* notes;
    uint32_t flags;
};

// Ids 0, 3 and 4 differ from the one-based list positions 1, 2 and 3, so a mix-up of the two
// shows. The third row carries a deletion mark and still counts as a stored branch. None of the
// flags overlaps the runtime bits of the cache state test, which lets the same rows serve as its
// expected result.
const BranchFields kBranches[] = {
    {0, 0, "Main", 1, 0, 0, "", "aaaaaaaa", 63400000000.0, 63400000100.5, "the mainline", 0x20},
    {3, 0, "Work of ann", 0, 17, 0, "/src", "aaaaaaac", 63400000200.0, 63400000300.0, "", 0x10},
    {4, 1, "Old", 2, 0, 3, "/src/lib", "aaaaaaad", 63400000400.0, 63400000500.0, "gone", 0},
};

// One branch in the base file's own order; no flags before version 6.
ByteImage BranchImage(const BranchFields& b, unsigned char version)
{
    ByteImage image;
    // The order of this chain is the file format: fields are found by position alone, so one
    // misplaced call shifts all that follows.
    image.u32(b.id).u8(b.deleted).str(b.name).i16(b.type).u32(b.owner).u32(b.parent).str(b.rootPath)
        .str(b.rootBase).dt(true, b.created).dt(true, b.modified).str(b.notes);
    if (version > 5)
        image.u32(b.flags);
    return image;
}

// A smaller count gives a sound body of the first rows with a stored count to match: BodyImage(12,
// 1) holds "Main" alone. The loop does not check count, so it may not exceed the rows of
// kBranches.
ByteImage BodyImage(unsigned char version, size_t count = std::size(kBranches))
{
    ByteImage body;
    body.u32(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i)
        body.append(BranchImage(kBranches[i], version));
    return body;
}

// Adds the rows in table order, which the tests rely on when they compare FetchSCMBranchAt(i) with
// kBranches[i - 1]. The return type has to stay void because ASSERT_TRUE leaves with a plain
// return, which ends this helper but not the calling test.
void FillList(CSCMBranchList& list)
{
    for (const BranchFields& f : kBranches) {
        auto* branch = new CSCMBranch;
        branch->m_nDBRecordID = f.id;
        branch->m_bMarkedForDeletion = f.deleted;
        branch->m_strName = f.name;
        branch->m_nType = f.type;
        branch->m_nOwner = f.owner;
        branch->m_nParent = f.parent;
        branch->m_strRootPath = f.rootPath;
        branch->m_strRootArchiveBaseName = f.rootBase;
        branch->m_dtCreated.SetBaseDateTimeFromDouble(f.created);
        branch->m_dtModified.SetBaseDateTimeFromDouble(f.modified);
        branch->m_strNotes = f.notes;
        branch->m_nFlags = f.flags;
        ASSERT_TRUE(list.AddSCMBranchToList(branch));
    }
}

}  // namespace

// Writes, reads and writes again, expecting the same bytes both times. A field lost or altered by
// the reader would therefore show in the second comparison even though only two fields are checked
// one by one.
TEST(RepositoryBaseFile, Version12RoundTripsByteExact)
{
    ScratchDir dir;
    const std::string path = dir / "Main_base.rpo";
    CSCMBranchList list;
    FillList(list);
    unsigned int crc = 0;
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), list, crc, false));
    const std::string expected = FileOf(12, 'b', BodyImage(12));
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_EQ(crc, buildCRC32(path.c_str()));

    CSCMBranchList read;
    unsigned int readCrc = 0;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryBaseFile(path.c_str(), read, readCrc, false, false));
    EXPECT_EQ(readCrc, crc);
    ASSERT_EQ(read.GetCount(), std::size(kBranches));
    EXPECT_STREQ(read.FetchSCMBranchAt(2)->m_strName.GetSafeStringPtr(), "Work of ann");
    EXPECT_EQ(read.FetchSCMBranchAt(1)->m_nFlags, 0x20u);
    // The CRC from the read goes back in here as the remembered one; it has to match the file on
    // disk for the overwrite to be accepted.
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), read, readCrc, false));
    EXPECT_EQ(ReadWhole(path), expected);
    // The file just replaced becomes the savepoint. It equals the new file only because nothing
    // was changed between the two writes.
    EXPECT_EQ(ReadWhole(dir / "Main_base.rp~"), expected);
    EXPECT_FALSE(dbtest::Exists(dir / "Main_base.~po"));
}

// Loaded, load failed, some branch failed and being added describe a
// running cache: a stored one would keep an on-demand branch from ever
// being loaded again after a restart.
TEST(RepositoryBaseFile, CacheStateBitsAreNeitherReadNorWritten)
{
    ScratchDir dir;
    const std::string path = dir / "Main_base.rpo";
    // Together 0x2D0000. The rows use only 0x10 and 0x20, so masking these bits out gives back the
    // exact table values.
    constexpr uint32_t kRuntimeBits = 0x10000 | 0x40000 | 0x80000 | 0x200000;
    ByteImage stored;
    stored.u32(std::size(kBranches));
    // The row is copied, since kBranches must keep its plain flags for the comparisons below.
    for (BranchFields f : kBranches) {
        f.flags |= kRuntimeBits;
        stored.append(BranchImage(f, 12));
    }
    WriteWhole(path, FileOf(12, 'b', stored));

    CSCMBranchList list;
    unsigned int crc = 0;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryBaseFile(path.c_str(), list, crc, false, false));
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        EXPECT_EQ(list.FetchSCMBranchAt(i)->m_nFlags, kBranches[i - 1].flags) << i;

    // The read has already dropped the bits, so they are set again in memory; otherwise the write
    // would have nothing to filter and its half of the test would prove nothing.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        list.FetchSCMBranchAt(i)->m_nFlags |= kRuntimeBits;
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), list, crc, false));
    EXPECT_EQ(ReadWhole(path), FileOf(12, 'b', BodyImage(12)));
    EXPECT_EQ(list.FetchSCMBranchAt(2)->m_nFlags, 0x10u | kRuntimeBits);  // memory keeps them
}

// Reads the same old file three times: refused, accepted without a rewrite, and accepted with one.
// The last two arguments of the read choose between these outcomes.
TEST(RepositoryBaseFile, Version5IsReadWithoutFlagsAndRewrittenAs12)
{
    ScratchDir dir;
    const std::string path = dir / "Main_base.rpo";
    const std::string old = FileOf(5, 'b', BodyImage(5));
    LogCapture log;

    WriteWhole(path, old);
    CSCMBranchList list;
    unsigned int crc = 0;
    EXPECT_FALSE(CRepositoryDatabase::ReadRepositoryBaseFile(path.c_str(), list, crc, false, false));
    EXPECT_TRUE(log.Has(1, "Old DB file format - " + path));

    EXPECT_TRUE(CRepositoryDatabase::ReadRepositoryBaseFile(path.c_str(), list, crc, true, true));
    EXPECT_EQ(ReadWhole(path), old);  // no rewrite asked

    // The list still holds the branches of the read before, so the count of three below also shows
    // that a read replaces the contents and does not append to them.
    EXPECT_TRUE(CRepositoryDatabase::ReadRepositoryBaseFile(path.c_str(), list, crc, true, false));
    ASSERT_EQ(list.GetCount(), std::size(kBranches));
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        EXPECT_EQ(list.FetchSCMBranchAt(i)->m_nFlags, 0u);
    ByteImage withZeroFlags;
    withZeroFlags.u32(3);
    for (BranchFields f : kBranches) {
        f.flags = 0;
        withZeroFlags.append(BranchImage(f, 12));
    }
    EXPECT_EQ(ReadWhole(path), FileOf(12, 'b', withZeroFlags));
    EXPECT_EQ(ReadWhole(dir / "Main_base.rp~"), old);
    // After the conversion the CRC handed back is that of the new file, not of the old bytes that
    // were read, so a later write can pass the check.
    EXPECT_EQ(crc, buildCRC32(path.c_str()));
}

TEST(RepositoryBaseFile, DamagedBodyIsAProblemAndIsNotWrittenBack)
{
    ScratchDir dir;
    const std::string path = dir / "Main_base.rpo";
    const std::string whole = FileOf(12, 'b', BodyImage(12));
    // Ten bytes from the end lie inside the third branch: 4 bytes of flags, the 4 of "gone" and 2
    // of the length before it. The first two branches stay whole, hence the count of 2 below.
    const std::string damaged = whole.substr(0, whole.size() - 10);
    WriteWhole(path, damaged);

    LogCapture log;
    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(dir.path().c_str(), nullptr));
    CSCMBranchList list;
    EXPECT_FALSE(db.ReadBranchList(list, false));
    EXPECT_EQ(list.GetCount(), 2u);  // the branches before the damage
    EXPECT_TRUE(log.Has(5, path + "  had a problem.")) << log.Dump();
    EXPECT_TRUE(log.Has(1, "An unexpected error occurred in CRepositoryDatabase::ReadRepositoryBaseFile - " + path));

    // The failed read is remembered by the database object. Writing the two surviving branches
    // would lose the third for good, so the write is refused before the file or a savepoint is
    // touched.
    EXPECT_FALSE(db.WriteBranchList(list));
    EXPECT_EQ(ReadWhole(path), damaged);
    EXPECT_FALSE(dbtest::Exists(dir / "Main_base.rp~"));

    // A huge stored count is damage too, found before anything is read.
    std::string huge = whole;
    // The count follows the version, the letter and the 11 header bytes, so it starts at offset 2
    // + 11 = 13. Stored low byte first, FF FF FF 0F reads as 0x0FFFFFFF, or 268435455 branches.
    huge[13] = '\xFF';
    huge[14] = '\xFF';
    huge[15] = '\xFF';
    huge[16] = '\x0F';
    WriteWhole(path, huge);
    log.Clear();
    EXPECT_FALSE(db.ReadBranchList(list, false));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(log.Count(5), 1);

    // Once the file reads soundly again, the list can be written.
    WriteWhole(path, whole);
    EXPECT_TRUE(db.ReadBranchList(list, false));
    EXPECT_TRUE(db.WriteBranchList(list));
}

// Follows the remembered CRC through a chain of saves: each accepted write renews it, so the next
// one passes, until someone else replaces the file.
TEST(RepositoryBaseFile, ChangedFileIsNotOverwritten)
{
    ScratchDir dir;
    const std::string path = dir / "Main_base.rpo";
    CSCMBranchList list;
    FillList(list);
    unsigned int crc = 0;
    LogCapture log;
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), list, crc, false));
    EXPECT_EQ(log.Count(3), 0);  // no savepoint to make, nothing to say
    EXPECT_FALSE(dbtest::Exists(dir / "Main_base.rp~"));

    CRepositoryDatabase db;
    ASSERT_TRUE(db.Initialize(dir.path().c_str(), nullptr));
    CSCMBranchList read;
    ASSERT_TRUE(db.ReadBranchList(read, false));
    ASSERT_TRUE(db.WriteBranchList(read));
    const std::string first = ReadWhole(path);
    read.FetchSCMBranchAt(1)->m_strNotes = "second";
    ASSERT_TRUE(db.WriteBranchList(read));
    EXPECT_EQ(ReadWhole(dir / "Main_base.rp~"), first);

    // A well-formed version 12 file with one branch: only its CRC tells it from the expected one,
    // so the refusal cannot come from a format check.
    const std::string foreign = FileOf(12, 'b', BodyImage(12, 1));
    WriteWhole(path, foreign);
    const std::string savepoint = ReadWhole(dir / "Main_base.rp~");
    EXPECT_FALSE(db.WriteBranchList(read));
    EXPECT_TRUE(log.Has(1, "Repository Database file error: CRC has changed. - " + path)) << log.Dump();
    EXPECT_EQ(ReadWhole(path), foreign);
    // An unchanged savepoint shows that the CRC is compared before the old savepoint is given up.
    EXPECT_EQ(ReadWhole(dir / "Main_base.rp~"), savepoint);
    EXPECT_FALSE(dbtest::Exists(dir / "Main_base.~po"));

    // Another version on disk is refused unless old formats are allowed.
    const std::string old = FileOf(5, 'b', BodyImage(5));
    WriteWhole(path, old);
    // Both calls below start with no remembered CRC, so the last argument alone decides between
    // refusal and success.
    unsigned int none = 0;
    EXPECT_FALSE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), read, none, false));
    EXPECT_TRUE(log.Has(1, "Old DB file format - " + path));
    EXPECT_EQ(ReadWhole(path), old);
    EXPECT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), read, none, true));
}

// The first save gives each case a file to protect and a matching CRC, so the second save gets
// past the CRC check and fails at the planned step.
TEST(RepositoryBaseFile, FaultAtEachStepOfTheSaveKeepsTheOldFile)
{
    struct Case
    {
        const char* name;
        CKRFileFaults::Operation operation;
        // Name of the file whose operation fails. For the rename this is the final name, not the
        // temporary one.
        const char* target;
        unsigned int nth;
    };
    const Case cases[] = {
        {"temporary cannot be created", CKRFileFaults::kOpenForWrite, "Main_base.~po", 1},
        {"temporary write fails", CKRFileFaults::kWrite, "Main_base.~po", 1},
        {"temporary sync fails", CKRFileFaults::kSync, "Main_base.~po", 1},
        {"rename into place fails", CKRFileFaults::kRename, "Main_base.rpo", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir / "Main_base.rpo";
        CSCMBranchList list;
        FillList(list);
        unsigned int crc = 0;
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), list, crc, false));
        const std::string old = ReadWhole(path);
        list.FetchSCMBranchAt(1)->m_strNotes = "changed";

        // Created after the first save, so the error counted below belongs to the failed one.
        LogCapture log;
        CKRFileFaultsScope faults;
        CKRFileFaults::FailNth(c.operation, c.nth, EIO, dir / c.target);
        EXPECT_FALSE(CRepositoryDatabase::WriteRepositoryBaseFile(path.c_str(), list, crc, false));
        // Faults are switched off before the checks look at the files, so the checks see the real
        // state of the directory.
        CKRFileFaults::Reset();
        EXPECT_EQ(ReadWhole(path), old);
        EXPECT_FALSE(dbtest::Exists(dir / "Main_base.~po"));
        EXPECT_GE(log.Count(1), 1) << log.Dump();
    }
}
