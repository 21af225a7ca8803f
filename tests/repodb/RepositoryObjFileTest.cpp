// Repository object files: exact bytes of version 8, an older version with
// its defaults, the remembered CRC, and writing, rolling back and removing
// objects of a tree.
#include "../serverdb/DbTestSupport.h"
#include "RepoFileImage.h"

#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"
#include "RepositoryObjFileImages.h"

#include "KRFileFaults.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomFieldValue.h"
#include "SCMVersionInfo.h"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using dbtest::LogCapture;
using dbtest::ReadWhole;
using dbtest::ScratchDir;
using dbtest::WriteWhole;
using repotest::FileOf;

namespace {

constexpr double kDate1 = 63400000000.0;
constexpr double kDate2 = 63400000100.25;
constexpr double kDate3 = 63400000200.5;

// The repository "src" of branch 0 with one shared base file carrying a
// version, a check-out, a share path, rename information and a custom
// value, and one sub-repository entry.
void FillObj(CRepositoryObj& obj)
{
    obj.m_nDBRecordID = 0;
    obj.m_name = "src";
    obj.m_archiveBaseName = "aaaaaaab";
    obj.m_comment = "source";
    obj.m_nFlags = CRepositoryObj::kCaseSensitive;
    obj.m_nUseParentIntegration = 0;
    obj.m_integration.m_nFirstSetting = 2;
    obj.m_integration.m_databaseName = "KRDB";
    obj.m_integration.m_nLastSetting = 7;
    obj.m_renameDate.SetBaseDateTimeFromDouble(kDate1);
    obj.m_nWorkflowKind = 2;
    obj.m_nWorkflowID = 5;

    auto* file = new CRepositoryFile;
    file->m_nDBRecordID = 7;
    file->m_nFlags = CRepositoryFile::kShareBase;
    file->m_name = "a.c";
    file->m_currentVersion = "3";
    file->m_modifiedDate.SetBaseDateTimeFromDouble(kDate1);
    file->m_checkinDate.SetBaseDateTimeFromDouble(kDate2);
    file->m_nSize = 120;
    file->m_nFileType = 2;
    auto* version = new CSCMVersionInfo;
    version->m_nLocalVersion = 3;
    version->m_nContentCRC = 0xDEADBEEF;
    version->m_internalVersion = "1.3";
    version->m_date.SetBaseDateTimeFromDouble(kDate2);
    version->m_nFlags = 0x21;
    version->m_nSourceBranch = 2;
    version->m_nStateID = 4;
    file->m_versions.AddSCMVersionInfoToList(version);
    auto* checkout = new CSCMCheckoutInfo;
    checkout->m_version = "3";
    checkout->m_userName = "ann";
    checkout->m_checkoutDate.SetBaseDateTimeFromDouble(kDate3);
    checkout->m_location = "C:/w";
    checkout->m_computer = "PC1";
    checkout->m_requestText = "req";
    checkout->m_nFlags = CSCMCheckoutInfo::kKind1;
    checkout->m_nRelatedBranchID = 9;
    checkout->m_relatedVersion = "1";
    file->AddCheckoutInfo(checkout);
    file->AddToSharedFileList("/other/a.c");
    CVKDateTime renamed;
    renamed.SetBaseDateTimeFromDouble(kDate3);
    file->SetExtendedInfo(new CRepositoryFileExtendedInfo("a_old.c", renamed));
    file->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, 1000, new int32_t(42)));
    obj.AddRepositoryFile(file, false);

    auto* sub = new CRepositoryObj;
    sub->m_nDBRecordID = 8;
    sub->m_name = "lib";
    sub->m_archiveBaseName = "aaaaaaac";
    obj.AddSubRepositoryObj(sub, false);
}

// The custom values FillObj gives its file, in the repository form.
ByteImage OneIntegerValue()
{
    return ByteImage().u32(1).i32(2).u32(1000).i32(42);
}

ByteImage Version8Body(const ByteImage& customValues = OneIntegerValue())
{
    ByteImage b;
    b.u32(0).u8(0).str("src").u32(0).str("aaaaaaab").str("source").u32(1).u8(0);
    b.u8(2).str("KRDB").u32(7);
    b.dt(true, kDate1).u8(2).u32(5);
    b.u32(1);  // files
    b.u32(7).u8(0).u32(4).str("a.c").str("3").dt(true, kDate1).dt(true, kDate2).u32(120).i16(2).i16(0);
    b.u32(1).u32(3).u32(0xDEADBEEF).str("1.3").dt(true, kDate2).u16(0x21).str("").u32(2).str("").u32(0xFFFFFFFF)
        .u32(4);
    b.u32(1).str("3").str("ann").dt(true, kDate3).str("C:/w|PC1").str("req").u8(2).u32(9).str("1");
    b.u32(1).str("/other/a.c");
    b.u8(1).str("a_old.c").dt(true, kDate3);
    b.append(customValues);
    b.u32(4);
    b.u32(1).u32(8).u32(0).str("lib").str("aaaaaaac");
    return b;
}

// An object file of version 4 written field by field: local versions as
// text, no flags, no date, no workflow, no rename information, no custom
// values, no promote source and no state.
ByteImage Version4Body()
{
    ByteImage b;
    b.u32(0).u8(0).str("old").u32(0).str("aaaaaaad").str("").u8(1).u8(1).str("").u32(1);
    b.u32(1);
    b.u32(11).u8(0).u32(CRepositoryFile::kBranched).str("b.txt").str("2").dt(true, kDate1).dt(true, kDate2)
        .u32(10).i16(2).i16(0);
    b.u32(1).str("2").str("").dt(true, kDate2).u16(CSCMVersionInfo::kInherited).str("").u32(0xFFFFFFFF).str("");
    b.u32(0);  // check-outs
    b.u32(0);  // shares
    b.u32(0);  // sub-repositories
    return b;
}

// What the version-4 file holds once rewritten in version 8.
ByteImage Version4AsVersion8Body()
{
    ByteImage b;
    b.u32(0).u8(0).str("old").u32(0).str("aaaaaaad").str("").u32(0).u8(1).u8(1).str("").u32(1);
    b.dtUnset().u8(1);
    b.u32(1);
    b.u32(11).u8(0).u32(0).str("b.txt").str("2").dt(true, kDate1).dt(true, kDate2).u32(10).i16(2).i16(0);
    b.u32(1).u32(2).u32(0).str("").dt(true, kDate2).u16(CSCMVersionInfo::kInherited).str("").u32(0xFFFFFFFF)
        .str("").u32(0xFFFFFFFF).u32(1);
    b.u32(0).u32(0).u8(0).u32(0).u32(1);
    b.u32(0);
    return b;
}

// A mainline directory with its base file and an initialised database.
struct Mainline
{
    Mainline()
    {
        WriteWhole(dir / "Main_base.rpo", FileOf(12, 'b', ByteImage().u32(0)));
        std::filesystem::create_directories(dir / "aaaaaaab/data");
        db.Initialize(dir.path().c_str(), nullptr);
    }
    ScratchDir dir;
    CRepositoryDatabase db;
};

}  // namespace

TEST(RepositoryObjFile, Version8RoundTripsByteExact)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    const std::string expected = FileOf(8, 'r', Version8Body());
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_EQ(obj.m_nFileChecksum, buildCRC32(path.c_str()));

    CRepositoryObj read;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), read, false, true, false, nullptr));
    EXPECT_EQ(read.m_nFileChecksum, obj.m_nFileChecksum);
    // The CRC taken from the bytes read once is zlib's CRC-32 of the file.
    EXPECT_EQ(read.m_nFileChecksum, crc32(0, reinterpret_cast<const Bytef*>(expected.data()),
                                          static_cast<uInt>(expected.size())));
    EXPECT_TRUE(read.m_files.m_bCaseSensitive);
    ASSERT_EQ(read.m_files.GetCount(), 1u);
    const CRepositoryFile* file = read.m_files.FetchRepositoryFileAt(1);
    EXPECT_STREQ(file->GetCheckoutList()->FetchSCMCheckoutInfoAt(1)->m_computer.GetSafeStringPtr(), "PC1");
    EXPECT_STREQ(file->GetExtendedInfo()->m_archiveName.GetSafeStringPtr(), "a_old.c");
    ASSERT_EQ(read.m_subRepositories.GetCount(), 1u);
    EXPECT_STREQ(read.m_subRepositories.FetchRepositoryObjAt(1)->m_archiveBaseName.GetSafeStringPtr(), "aaaaaaac");
    EXPECT_TRUE(read.m_subRepositories.FetchRepositoryObjAt(1)->IsCaseSensitive());

    // Written again from what was read: the same bytes, the old as savepoint.
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path.c_str(), read, false));
    EXPECT_EQ(ReadWhole(path), expected);
    EXPECT_EQ(ReadWhole(m.dir / "aaaaaaab/aaaaaaab.rp~"), expected);
    EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaab/aaaaaaab.~po"));
}

// With unchanged files kept (a repair writing whole trees), a write of an
// object as its file holds it leaves the file and its savepoint alone: the
// savepoint may hold the only copy of an earlier state. A changed object is
// written as always.
TEST(RepositoryObjFile, UnchangedFileKeepsItsSavepointWhenAsked)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    const std::string savepoint = m.dir / "aaaaaaab/aaaaaaab.rp~";
    const std::string written = ReadWhole(path);
    WriteWhole(savepoint, "an earlier state");

    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));  // not asked: written again
    EXPECT_EQ(ReadWhole(savepoint), written);
    WriteWhole(savepoint, "an earlier state");

    m.db.SetUnchangedObjFilesKept(true);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    EXPECT_EQ(ReadWhole(path), written);
    EXPECT_EQ(ReadWhole(savepoint), "an earlier state");
    EXPECT_EQ(obj.m_nFileChecksum, buildCRC32(path.c_str()));

    obj.m_comment = "changed";
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    EXPECT_NE(ReadWhole(path), written);
    EXPECT_EQ(ReadWhole(savepoint), written);
}

// A run that writes one file twice (a repair's branch step, then its
// cross-check) keeps as the savepoint the file it found: the second write
// takes no savepoint of the state the first one wrote. Outside such a run,
// and once it ended, every write takes one as before.
TEST(RepositoryObjFile, ASecondWriteOfOneRunKeepsTheFirstSavepoint)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    const std::string savepoint = m.dir / "aaaaaaab/aaaaaaab.rp~";
    const std::string found = ReadWhole(path);
    const auto write = [&](const char* comment) {
        obj.m_comment = comment;
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(path.c_str()), obj, false));
    };
    {
        const CRepositoryDatabase::FirstSavepointsKept run;
        write("first");
        EXPECT_EQ(ReadWhole(savepoint), found);
        const std::string first = ReadWhole(path);
        {
            const CRepositoryDatabase::FirstSavepointsKept inner;
        }
        write("second");
        EXPECT_EQ(ReadWhole(savepoint), found) << "not the state the run wrote first";
        EXPECT_NE(ReadWhole(path), first);
    }
    const std::string second = ReadWhole(path);
    write("after the run");
    EXPECT_EQ(ReadWhole(savepoint), second);
}

// A file a run put in place from a staged copy (the finish of a write a
// crash cut short, which a repair does first) counts as written by the
// run: a later write of the run keeps the savepoint the placement took,
// the file as the run found it.
TEST(RepositoryObjFile, AStagedFileTheRunPutInPlaceKeepsItsSavepointAtTheNextWrite)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    const std::string staged = m.dir / "aaaaaaab/staged.rpo";
    const std::string savepoint = m.dir / "aaaaaaab/aaaaaaab.rp~";
    const std::string found = ReadWhole(path);
    const CRepositoryDatabase::FirstSavepointsKept run;
    obj.m_comment = "staged";
    CRepositoryDatabase::SStagedObjFile file;
    ASSERT_TRUE(CRepositoryDatabase::StageRepositoryObjFile(CKRString(path.c_str()), CKRString(staged.c_str()), obj,
                                                            false, file));
    ASSERT_TRUE(RepositoryFileFrame::PutStagedInPlace(CKRString(path.c_str()), CKRString(staged.c_str()),
                                                      file.length, file.version, file.crc, false));
    obj.m_nFileChecksum = file.crc;
    EXPECT_EQ(ReadWhole(savepoint), found);
    obj.m_comment = "written again";
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(CKRString(path.c_str()), obj, false));
    EXPECT_EQ(ReadWhole(savepoint), found) << "not the state the placement put in place";
}

// Custom values stored by hand in the repository form (no presence marker)
// are read back value by value.
TEST(RepositoryObjFile, CustomValuesInTheRepositoryFormAreReadBack)
{
    ScratchDir dir;
    const std::string path = dir / "aaaaaaab.rpo";
    ByteImage values;
    values.u32(4).i32(1).u32(20).str("red").i32(3).u32(21).f64(2.5).i32(6).u32(22).dt(true, kDate2);
    values.i32(7).u32(23).i32(1);
    WriteWhole(path, FileOf(8, 'r', Version8Body(values)));

    CRepositoryObj obj;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, false, true, false, nullptr));
    ASSERT_EQ(obj.m_files.GetCount(), 1u);
    const CSCMCustomFieldValueList* read = obj.m_files.FetchRepositoryFileAt(1)->GetCustomFieldValues();
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetCount(), 4u);
    EXPECT_STREQ(read->FetchCustomFieldValueAt(1)->GetTextValue()->GetSafeStringPtr(), "red");
    EXPECT_EQ(*read->FetchCustomFieldValueAt(2)->GetFloatValue(), 2.5);
    EXPECT_EQ(read->FetchCustomFieldValueAt(3)->GetDateTimeValue()->GetSeconds(), kDate2);
    EXPECT_EQ(read->FetchCustomFieldValueAt(4)->GetCheckBoxValue(), 1);
    EXPECT_EQ(read->FetchCustomFieldValueAt(4)->GetFieldID(), 23u);

    // Written back, the same bytes.
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path.c_str(), obj, false));
    EXPECT_EQ(ReadWhole(path), FileOf(8, 'r', Version8Body(values)));
}

TEST(RepositoryObjFile, Version4ReadsWithDefaultsAndIsRewrittenAs8)
{
    ScratchDir dir;
    const std::string path = dir / "aaaaaaad.rpo";
    const std::string old = FileOf(4, 'r', Version4Body());
    WriteWhole(path, old);
    LogCapture log;

    CRepositoryObj refused;
    EXPECT_FALSE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), refused, false, true, false, nullptr));
    EXPECT_TRUE(log.Has(1, "Old DB file format - " + path));

    CRepositoryObj obj;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, true, true, false, nullptr))
        << log.Dump();
    const CRepositoryFile* file = obj.m_files.FetchRepositoryFileAt(1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->m_nFlags, 0u);  // only inherited versions: not really branched
    const CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(1);
    EXPECT_EQ(version->m_nLocalVersion, 2);
    EXPECT_EQ(version->m_nPromoteSourceBranch, 0xFFFFFFFFu);
    EXPECT_EQ(version->m_nStateID, 1u);
    EXPECT_EQ(file->GetExtendedInfo(), nullptr);
    EXPECT_EQ(file->GetSharedFileList(), nullptr);

    EXPECT_EQ(ReadWhole(path), FileOf(8, 'r', Version4AsVersion8Body()));
    EXPECT_EQ(ReadWhole(dir / "aaaaaaad.rp~"), old);
}

TEST(RepositoryObjFile, Version6KeepsTheFlagsInMemory)
{
    ScratchDir dir;
    const std::string path = dir / "aaaaaaae.rpo";
    ByteImage body;
    body.u32(0).u8(0).str("six").u32(0).str("aaaaaaae").str("").u8(1).u8(1).str("").u32(1).dtUnset();
    body.u32(0).u32(0);
    WriteWhole(path, FileOf(6, 'r', body));
    CRepositoryObj obj;
    obj.m_nFlags = 0x41;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, true, false, true, nullptr));
    EXPECT_EQ(obj.m_nFlags, 0x41u);
    EXPECT_EQ(ReadWhole(path)[0], 6);  // sub-repositories kept: no rewrite
}

TEST(RepositoryObjFile, DamagedObjectFilesNeverCrash)
{
    ScratchDir dir;
    const std::string path = dir / "aaaaaaab.rpo";
    const std::string whole = FileOf(8, 'r', Version8Body());
    LogCapture log;
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
        WriteWhole(path, whole.substr(0, cut));
        CRepositoryObj obj;
        EXPECT_FALSE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, false, true, false, nullptr));
    }
    std::string huge = whole;
    huge[huge.size() - 28] = '\x7F';  // top byte of the sub-repository count
    WriteWhole(path, huge);
    CRepositoryObj obj;
    EXPECT_FALSE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, false, true, false, nullptr));
}

// An object file of more than the 64 KB read in one step: its CRC, taken
// from the bytes as they are read, is still zlib's CRC-32 of the file.
TEST(RepositoryObjFile, LargeFileKeepsItsWholeFileCrc)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    for (int i = 0; i < 3000; ++i) {
        auto* file = new CRepositoryFile;
        file->m_name = ("f" + std::to_string(100000 + i) + ".c").c_str();
        file->m_currentVersion = "1";
        auto* version = new CSCMVersionInfo;
        version->m_nLocalVersion = 1;
        version->m_internalVersion = "1.1";
        file->m_versions.AddSCMVersionInfoToList(version);
        ASSERT_TRUE(obj.AddRepositoryFile(file, false));
    }
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    const std::string bytes = ReadWhole(path);
    ASSERT_GT(bytes.size(), 3u * 65536);
    CRepositoryObj read;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), read, false, true, false, nullptr));
    EXPECT_EQ(read.m_nFileChecksum,
              crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(read.m_files.GetCount(), 3001u);
}

// A file kept as read serves a later read while it is unchanged; once it is
// rewritten (even to the same size) or removed, the file itself is read.
TEST(RepositoryObjFile, KeptImageServesOnlyWhileTheFileIsUnchanged)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    CRepositoryObjFileImages images;
    CKRReqBuffer scratch;
    CRepositoryObj first;
    ASSERT_TRUE(CRepositoryDatabase::ReadObjFile(path.c_str(), first, false, true, false, &scratch, true, nullptr,
                                                 &images));
    ASSERT_NE(images.Find(path.c_str()), nullptr);
    const std::string stored = ReadWhole(path);
    EXPECT_EQ(*images.Find(path.c_str()), std::vector<unsigned char>(stored.begin(), stored.end()));

    CRepositoryObj again;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFileOnce(path.c_str(), again, true, &images));
    EXPECT_EQ(again.m_nFileChecksum, first.m_nFileChecksum);
    EXPECT_STREQ(again.m_files.FetchRepositoryFileAt(1)->m_name.GetSafeStringPtr(), "a.c");
    CRepositoryObj plain;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), plain, false, true, false, nullptr));
    EXPECT_EQ(again.m_subRepositories.GetCount(), plain.m_subRepositories.GetCount());
    EXPECT_EQ(again.m_files.GetCount(), plain.m_files.GetCount());

    // Same size, other contents: the file is read, not the image.
    first.m_files.FetchRepositoryFileAt(1)->m_name = "b.c";
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(path.c_str(), first, false));
    EXPECT_EQ(images.Find(path.c_str()), nullptr);
    CRepositoryObj changed;
    ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFileOnce(path.c_str(), changed, true, &images));
    EXPECT_STREQ(changed.m_files.FetchRepositoryFileAt(1)->m_name.GetSafeStringPtr(), "b.c");
    EXPECT_EQ(changed.m_nFileChecksum, buildCRC32(path.c_str()));

    // Damaged or older files are not kept; a removed file is not served.
    const std::string kept = ReadWhole(path);
    WriteWhole(path, kept + std::string(5, '\0'));
    CRepositoryObj padded;
    uint64_t after = 0;
    images.Clear();
    ASSERT_TRUE(CRepositoryDatabase::ReadObjFile(path.c_str(), padded, false, true, false, &scratch, true, &after,
                                                 &images));
    EXPECT_EQ(after, 5u);
    EXPECT_EQ(images.Find(path.c_str()), nullptr);
    WriteWhole(path, kept);
    ASSERT_TRUE(CRepositoryDatabase::ReadObjFile(path.c_str(), padded, false, true, false, &scratch, true, nullptr,
                                                 &images));
    ASSERT_NE(images.Find(path.c_str()), nullptr);
    std::filesystem::remove(path);
    EXPECT_EQ(images.Find(path.c_str()), nullptr);
    LogCapture log;
    CRepositoryObj missing;
    EXPECT_FALSE(CRepositoryDatabase::ReadRepositoryObjFileOnce(path.c_str(), missing, true, &images));
}

// The object of FillObj written, then written again with the comment
// "second" (as long as the first).
struct WrittenTwice
{
    WrittenTwice()
    {
        FillObj(obj);
        EXPECT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
        first = ReadWhole(path);
        obj.m_comment = "second";
        EXPECT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    }
    Mainline m;
    CRepositoryObj obj;
    const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
    std::string first;  // the file after the first write
};

TEST(RepositoryObjFile, ChangedFileIsNotOverwrittenAndRollbackRestores)
{
    WrittenTwice w;
    Mainline& m = w.m;
    CRepositoryObj& obj = w.obj;
    const std::string& path = w.path;
    const std::string& first = w.first;
    EXPECT_EQ(ReadWhole(m.dir / "aaaaaaab/aaaaaaab.rp~"), first);

    WriteWhole(path, first);  // another writer
    LogCapture log;
    obj.m_comment = "third";
    EXPECT_FALSE(m.db.WriteRepositoryObj(obj, false, false));
    EXPECT_TRUE(log.Has(1, "Repository Database file error: CRC has changed. - " + path)) << log.Dump();
    EXPECT_EQ(ReadWhole(path), first);
    EXPECT_EQ(ReadWhole(m.dir / "aaaaaaab/aaaaaaab.rp~"), first);

    // Rolling back re-reads the file (and its CRC); then the write works.
    ASSERT_TRUE(m.db.RollbackRepositoryObj(obj, false));
    EXPECT_STREQ(obj.m_comment.GetSafeStringPtr(), "source");
    obj.m_comment = "fourth";
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
    ASSERT_TRUE(m.db.RollbackRepositoryObj(obj, true));
    EXPECT_STREQ(obj.m_comment.GetSafeStringPtr(), "source");
    EXPECT_EQ(ReadWhole(path), first);
    // No savepoint left: nothing changes.
    EXPECT_FALSE(m.db.RollbackRepositoryObj(obj, true));
    EXPECT_STREQ(obj.m_comment.GetSafeStringPtr(), "source");
}

// A write trusts what the last read or write of the file saw only while the
// file shows the same device, inode, size and times: another writer that
// replaces the file or rewrites it in place (at the same size too, its
// times set apart) is found, after a write and after a read alike. A file
// replaced by the very bytes it held is no change.
TEST(RepositoryObjFile, ChangeByAnotherWriterIsFoundAfterAKeptWriteOrRead)
{
    enum class Seen { kWrite, kRead };
    enum class Change { kInPlaceSameSizeOtherTimes, kInPlaceOtherSize, kReplacedByRename, kReplacedBySameBytes };
    struct Case
    {
        Seen seen;
        Change change;
    };
    const Case cases[] = {
        {Seen::kWrite, Change::kInPlaceSameSizeOtherTimes}, {Seen::kWrite, Change::kInPlaceOtherSize},
        {Seen::kWrite, Change::kReplacedByRename},          {Seen::kWrite, Change::kReplacedBySameBytes},
        {Seen::kRead, Change::kInPlaceSameSizeOtherTimes},  {Seen::kRead, Change::kReplacedByRename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.seen) * 10 + static_cast<int>(c.change));
        WrittenTwice w;
        CRepositoryObj& obj = w.obj;
        const std::string& path = w.path;
        const std::string& first = w.first;
        const std::string second = ReadWhole(path);
        ASSERT_EQ(second.size(), first.size());
        if (c.seen == Seen::kRead) {
            ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), obj, false, true, false, nullptr));
        }

        std::string now = first;  // what the other writer leaves
        switch (c.change) {
        case Change::kInPlaceSameSizeOtherTimes: {
            const auto before = std::filesystem::last_write_time(path);
            WriteWhole(path, first);
            std::filesystem::last_write_time(path, before - std::chrono::seconds(5));
            break;
        }
        case Change::kInPlaceOtherSize:
            now = first + "x";
            WriteWhole(path, now);
            break;
        case Change::kReplacedBySameBytes:
            now = second;
            [[fallthrough]];
        case Change::kReplacedByRename:
            WriteWhole(path + ".other", now);
            std::filesystem::rename(path + ".other", path);
            break;
        }

        LogCapture log;
        obj.m_comment = "third!";
        const bool unchanged = c.change == Change::kReplacedBySameBytes;
        EXPECT_EQ(w.m.db.WriteRepositoryObj(obj, false, false), unchanged);
        EXPECT_EQ(log.Has(1, "Repository Database file error: CRC has changed. - " + path), !unchanged) << log.Dump();
        if (!unchanged) {
            EXPECT_EQ(ReadWhole(path), now);
        }
    }
}

// A write stores the files in the order of their list by name, whatever
// order they are in and however they compare: folded ASCII, bytes, UTF-8.
// The file read back and written again unsorted gives the same bytes.
TEST(RepositoryObjFile, WriteStoresTheFilesInNameOrder)
{
    struct Case
    {
        bool caseSensitive;
        std::vector<std::string> held;      // the list's order before the write
        std::vector<std::string> expected;  // the stored order
    };
    const std::vector<Case> cases = {
        {false, {"Bx", "_x"}, {"_x", "Bx"}},  // bytes say 'B' < '_', folded 'b' > '_'
        {false, {"ab", "AC"}, {"ab", "AC"}},  // a case difference before the one that counts
        {false, {"file9.txt", "file10.txt", "file1.txt"}, {"file1.txt", "file10.txt", "file9.txt"}},
        {false, {"\xc3\xa9.txt", "f.txt", "E.txt"}, {"E.txt", "f.txt", "\xc3\xa9.txt"}},
        {false, {"a", "ab", "Aa"}, {"a", "Aa", "ab"}},
        {true, {"b", "B", "_"}, {"B", "_", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.front());
        Mainline m;
        CRepositoryObj obj;
        obj.m_name = "src";
        obj.m_archiveBaseName = "aaaaaaab";
        obj.m_files.m_bCaseSensitive = c.caseSensitive ? 1 : 0;
        for (const std::string& name : c.held) {
            auto* file = new CRepositoryFile;
            file->m_name = name.c_str();
            file->m_currentVersion = "1";
            ASSERT_TRUE(obj.AddRepositoryFile(file, true));
        }
        ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
        std::vector<std::string> order;
        for (unsigned int i = 1; i <= obj.m_files.GetCount(); ++i)
            order.push_back(obj.m_files.FetchRepositoryFileAt(i)->m_name.GetSafeStringPtr());
        EXPECT_EQ(order, c.expected);

        const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
        CRepositoryObj read;
        read.m_files.m_bCaseSensitive = obj.m_files.m_bCaseSensitive;
        ASSERT_TRUE(CRepositoryDatabase::ReadRepositoryObjFile(path.c_str(), read, false, false, false, nullptr));
        const std::string again = m.dir / "again.rpo";
        ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryObjFile(again.c_str(), read, false));
        EXPECT_EQ(ReadWhole(again), ReadWhole(path));
    }
}

TEST(RepositoryObjFile, FaultDuringTheSaveKeepsTheOldFile)
{
    for (CKRFileFaults::Operation operation :
         {CKRFileFaults::kOpenForWrite, CKRFileFaults::kWrite, CKRFileFaults::kSync, CKRFileFaults::kRename}) {
        SCOPED_TRACE(operation);
        Mainline m;
        CRepositoryObj obj;
        FillObj(obj);
        ASSERT_TRUE(m.db.WriteRepositoryObj(obj, false, false));
        const std::string path = m.dir / "aaaaaaab/aaaaaaab.rpo";
        const std::string old = ReadWhole(path);
        obj.m_comment = "new";
        LogCapture log;
        CKRFileFaultsScope faults;
        const std::string target = operation == CKRFileFaults::kRename ? path : m.dir / "aaaaaaab/aaaaaaab.~po";
        CKRFileFaults::FailNth(operation, 1, EIO, target);
        EXPECT_FALSE(m.db.WriteRepositoryObj(obj, false, false));
        CKRFileFaults::Reset();
        EXPECT_EQ(ReadWhole(path), old);
        EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaab/aaaaaaab.~po"));
    }
}

TEST(RepositoryObjFile, SubRepositoryOfAnotherBranchIsNotWritten)
{
    Mainline m;
    CRepositoryObj obj;
    FillObj(obj);
    obj.m_subRepositories.FetchRepositoryObjAt(1)->m_nBranchID = 3;
    LogCapture log;
    EXPECT_FALSE(m.db.WriteRepositoryObj(obj, false, false));
    EXPECT_TRUE(log.Has(1, "Repository database file error, branch id is inconsistent: /src[lib]")) << log.Dump();
    EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaab/aaaaaaab.rpo"));
}

TEST(RepositoryObjFile, WriteTreeAndRemoveIt)
{
    Mainline m;
    std::filesystem::create_directories(m.dir / "aaaaaaac/data/thumb");
    CRepositoryObj obj;
    FillObj(obj);
    ASSERT_TRUE(m.db.WriteRepositoryObj(obj, true, false));
    EXPECT_TRUE(dbtest::Exists(m.dir / "aaaaaaac/aaaaaaac.rpo"));

    std::vector<std::string> visited;
    static std::vector<std::string>* seen = nullptr;
    seen = &visited;
    ASSERT_TRUE(m.db.RemoveRepositoryObj(obj, true, [](void* sub) {
        seen->push_back(static_cast<CRepositoryObj*>(sub)->m_name.GetSafeStringPtr());
    }));
    EXPECT_EQ(visited, std::vector<std::string>{"lib"});
    EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaab"));
    EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaac"));

    // Already gone: still tidies the directory, reports, and does not recurse.
    std::filesystem::create_directories(m.dir / "aaaaaaab/data");
    LogCapture log;
    visited.clear();
    EXPECT_FALSE(m.db.RemoveRepositoryObj(obj, true, [](void* sub) {
        seen->push_back(static_cast<CRepositoryObj*>(sub)->m_name.GetSafeStringPtr());
    }));
    EXPECT_TRUE(visited.empty());
    EXPECT_FALSE(dbtest::Exists(m.dir / "aaaaaaab"));
    EXPECT_EQ(log.Count(3), 1);
}

TEST(RepositoryObjFile, StoredArchiveNamesThatLeaveTheMainlineAreRefused)
{
    Mainline m;
    std::filesystem::create_directories(m.dir / "outside");
    WriteWhole(m.dir / "outside/keep.rpo", std::string("\x08r"));
    for (const char* name : {"..", ".", "../outside"}) {
        CRepositoryObj obj;
        obj.m_name = "src";
        obj.m_archiveBaseName = name;
        CKRString path;
        EXPECT_FALSE(m.db.BuildFullRepoObjDBFileName(obj, ".rpo", path)) << name;
        EXPECT_FALSE(m.db.WriteRepositoryObj(obj, false, false)) << name;
        EXPECT_FALSE(m.db.RollbackRepositoryObj(obj, true)) << name;
        EXPECT_FALSE(m.db.RemoveRepositoryObj(obj, false, nullptr)) << name;
    }
    EXPECT_TRUE(dbtest::Exists(m.dir / "outside/keep.rpo"));
    EXPECT_TRUE(dbtest::Exists(m.dir / "aaaaaaab/data"));
}
