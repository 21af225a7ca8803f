// The list file frame: kind tests, the reading skeleton, the crash-safe
// write with its remembered CRC, fault injection at every step of a save,
// and the savepoint recovery.
#include "DbTestSupport.h"

#include "SCMServerDatabase.h"

#include "KRFileFaults.h"

#include <cerrno>
#include <memory>
#include <utility>

using dbtest::LogCapture;
using dbtest::ReadWhole;
using dbtest::ScratchDir;
using dbtest::WriteWhole;

namespace {

// A small list body: a count and that many texts.
CKRReqBuffer* NewListBuffer(const std::vector<std::string>& items)
{
    // The caller owns the buffer; both users put it in a unique_ptr at once. The count goes first
    // because ReadList needs it before the texts.
    auto* buffer = new CKRReqBuffer();
    *buffer += static_cast<unsigned int>(items.size());
    for (const std::string& item : items)
        *buffer += CKRString(item.c_str());
    return buffer;
}

// crc works in both directions. On entry it is the value remembered from the last read or save,
// with 0 for nothing remembered, and a successful save replaces it with that of the new file. The
// first flag, false here, refuses to replace a file of another version.
bool WriteList(const std::string& path, const std::vector<std::string>& items, unsigned int& crc)
{
    std::unique_ptr<CKRReqBuffer> buffer(NewListBuffer(items));
    return CSCMServerDatabase::WriteDbFile(path.c_str(), 2, 'U', *buffer, crc, false, true, "WriteSCMUsersFile");
}

bool ReadList(const std::string& path, std::vector<std::string>& items, unsigned int& crc)
{
    // Both version bounds are 2, so any other version byte is refused before the lambda runs. The
    // lambda appends and does not clear, so texts read before a failure stay in items, and callers
    // that reuse the vector must empty it themselves.
    return CSCMServerDatabase::ReadDbFile(path.c_str(), "SCMUSERS.SDB", 'U', 2, 2, crc, "ReadSCMUsersFile",
                                          [&items](CKRReqBuffer& buffer, signed char) {
                                              unsigned int count = 0;
                                              buffer.GetDetail(&count);
                                              // Has to come before the loop: it compares the
                                              // stored count with the bytes left, at no fewer than
                                              // 4 for each text, so a damaged count ends the read
                                              // at once.
                                              buffer.CheckCountFits(count, 4);
                                              for (unsigned int i = 0; i < count; ++i) {
                                                  CKRString text;
                                                  buffer.GetDetail(text);
                                                  items.emplace_back(text.GetSafeStringPtr());
                                              }
                                          });
}

// Builds the file's bytes without going through WriteDbFile, so it can serve as the expected
// content of a save and can also produce files the writer would not, with another version or
// letter.
std::string Framed(char version, char letter, const std::vector<std::string>& items)
{
    std::unique_ptr<CKRReqBuffer> buffer(NewListBuffer(items));
    std::string bytes{version, letter};
    // The buffer is taken from its very start because its request header is part of the file: 2
    // frame bytes, 11 header bytes, then the body from offset 13.
    bytes.append(reinterpret_cast<const char*>(buffer->GetBufferPtr()), buffer->GetLength());
    return bytes;
}

}  // namespace

TEST(ServerDatabaseFile, FreshOptionsFileStartsWithFrameAndRequestHeader)
{
    ScratchDir dir;
    CKRReqBuffer empty;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteDbFile((dir / "SCMOPTNS.SDB").c_str(), 2, 'O', empty, crc, false, true,
                                                "WriteSCMOptionsFile"));
    const std::string bytes = ReadWhole(dir / "SCMOPTNS.SDB");
    ASSERT_GE(bytes.size(), 13u);
    // The first two bytes are version 2 and the letter 'O' (0x4F); the other 11 are the request
    // header of a buffer with no body.
    EXPECT_EQ(bytes.substr(0, 13), dbtest::Bytes({0x02, 0x4F, 0x67, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0}));
    EXPECT_EQ(crc, buildCRC32((dir / "SCMOPTNS.SDB").c_str()));
    // There was no earlier file, so there is nothing to keep as a savepoint, and the temporary
    // must have been renamed away.
    EXPECT_FALSE(dbtest::Exists(dir / "SCMOPTNS.SDB~"));
    EXPECT_FALSE(dbtest::Exists(dir / "SCMOPTNS.SDB~~~"));
}

// The remembered CRC is the standard CRC-32 of the whole file, as zlib
// computes it.
TEST(ServerDatabaseFile, RememberedCrcMatchesZlib)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    unsigned int crc = 0;
    // The last text has bytes above 0x7F, which would expose a checksum that treats them as signed
    // values.
    ASSERT_TRUE(WriteList(path, {"alpha", "beta", "\xC3\xA9t\xC3\xA9"}, crc));
    const std::string command =
        "/usr/bin/python3 -c \"import sys,zlib; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[32] = {};
    // The result is kept and checked only after the pipe is closed, because a failing ASSERT
    // returns from the test and would leave the pipe open.
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(got);
    EXPECT_EQ(crc, static_cast<unsigned int>(std::stoul(line)));

    std::vector<std::string> items;
    // The reader has to arrive at the same value as the writer. If they differed, the first save
    // after a load would be refused as a changed file.
    unsigned int readCrc = 0;
    ASSERT_TRUE(ReadList(path, items, readCrc));
    EXPECT_EQ(readCrc, crc);
}

TEST(ServerDatabaseFile, KindTests)
{
    ScratchDir dir;
    const std::string path = dir / "f.SDB";
    // 7 is a marker that no test of a kind stores. A file that could be read sets it to 0 or 1,
    // even when the answer is false, while a missing file leaves it as it was.
    unsigned char older = 7;
    WriteWhole(path, Framed(1, 'O', {}));
    EXPECT_TRUE(CSCMServerDatabase::IsFileSCMOptionsFile(path.c_str(), &older));
    EXPECT_EQ(older, 1);
    // The letter is right but version 3 is not known for options, so the file is not of this kind
    // and is not reported as older either.
    WriteWhole(path, Framed(3, 'O', {}));
    EXPECT_FALSE(CSCMServerDatabase::IsFileSCMOptionsFile(path.c_str(), &older));
    EXPECT_EQ(older, 0);
    older = 7;
    EXPECT_FALSE(CSCMServerDatabase::IsFileSCMOptionsFile((dir / "missing").c_str(), &older));
    EXPECT_EQ(older, 7);

    // The security groups end with their sub-version byte 5.
    WriteWhole(path, Framed(1, 'S', {}) + "\x05");
    EXPECT_TRUE(CSCMServerDatabase::IsFileSCMSecurityGroupFile(path.c_str(), &older));
    // Version 1 is the current one for security groups, unlike for options, where the same byte
    // means older.
    EXPECT_EQ(older, 0);
    // Frame and letter are unchanged from the file accepted above, so the refusal can only come
    // from the last byte.
    WriteWhole(path, Framed(1, 'S', {}) + "\x04");
    EXPECT_FALSE(CSCMServerDatabase::IsFileSCMSecurityGroupFile(path.c_str(), &older));

    for (char version : {1, 2, 3}) {
        WriteWhole(path, Framed(version, 'G', {}));
        EXPECT_TRUE(CSCMServerDatabase::IsFileTriggersFile(path.c_str(), &older));
        // All three versions are accepted as trigger files, but only 3 is current: 1 and 2 set the
        // older mark.
        EXPECT_EQ(older, version < 3 ? 1 : 0);
    }
    WriteWhole(path, Framed(2, 'X', {}));
    EXPECT_FALSE(CSCMServerDatabase::IsFileTriggersFile(path.c_str(), &older));
    // An empty file has neither a version nor a letter byte, and must be refused without reading
    // past its end.
    WriteWhole(path, "");
    EXPECT_FALSE(CSCMServerDatabase::IsFileSCMUsersFile(path.c_str(), &older));
}

TEST(ServerDatabaseFile, ReadRejectsWrongFrameAndShortBody)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    LogCapture log;
    std::vector<std::string> items;
    unsigned int crc = 0;

    WriteWhole(path, Framed(2, 'O', {"a"}));
    EXPECT_FALSE(ReadList(path, items, crc));
    EXPECT_TRUE(log.Has(2, "Invalid DB file format - SCMUSERS.SDB"));

    std::string good = Framed(2, 'U', {"alpha", "beta"});
    // Cuts the last two bytes of "beta". Frame, count and "alpha" are still whole, so the failure
    // comes from within the body and is logged under the name of the calling reader.
    WriteWhole(path, good.substr(0, good.size() - 2));
    EXPECT_FALSE(ReadList(path, items, crc));
    EXPECT_TRUE(log.Has(2, "An unexpected error occurred in CSCMServerDatabase::ReadSCMUsersFile")) << log.Dump();

    // A huge stored count is refused before anything is reserved.
    std::string huge = Framed(2, 'U', {});
    // Offset 13 is the first byte after the 2 frame and 11 header bytes, where the count lies with
    // its low byte first. The four bytes make 0x7FFFFFFF, while no body bytes follow them.
    huge[13] = '\xFF';
    huge[14] = '\xFF';
    huge[15] = '\xFF';
    huge[16] = '\x7F';
    WriteWhole(path, huge);
    // The cut file above left "alpha" in the vector. It has to go, or the check for empty could
    // not show that the huge count added nothing.
    items.clear();
    EXPECT_FALSE(ReadList(path, items, crc));
    EXPECT_TRUE(items.empty());

    EXPECT_FALSE(ReadList(dir / "missing", items, crc));
    // A file that could not be read sets the remembered value to all ones rather than 0.
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    // Four failed reads, four error lines in all.
    EXPECT_EQ(log.Count(2), 4) << log.Dump();
}

TEST(ServerDatabaseFile, ChangedFileIsNotOverwritten)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    unsigned int crc = 0;
    ASSERT_TRUE(WriteList(path, {"first"}, crc));
    // The second save passes the value the first one stored. It matches the file on disk, so the
    // save goes ahead and the first content moves to the savepoint.
    ASSERT_TRUE(WriteList(path, {"second"}, crc));
    EXPECT_EQ(ReadWhole(path + "~"), Framed(2, 'U', {"first"}));  // two saves: first content is the savepoint

    std::vector<std::string> items;
    ASSERT_TRUE(ReadList(path, items, crc));
    EXPECT_EQ(items, std::vector<std::string>{"second"});

    const std::string foreign = Framed(2, 'U', {"changed by another process"});
    WriteWhole(path, foreign);
    LogCapture log;
    // crc still belongs to "second", so the file no longer matches. The refusal comes before
    // anything is changed: the file, the savepoint and the absence of a temporary are all checked
    // below.
    EXPECT_FALSE(WriteList(path, {"third"}, crc));
    EXPECT_TRUE(log.Has(2, "Server database file error: CRC has changed - " + path)) << log.Dump();
    EXPECT_EQ(ReadWhole(path), foreign);
    EXPECT_EQ(ReadWhole(path + "~"), Framed(2, 'U', {"first"}));
    EXPECT_FALSE(dbtest::Exists(path + "~~~"));

    // Never read (nothing remembered): the write goes through.
    unsigned int none = 0;
    EXPECT_TRUE(WriteList(path, {"fourth"}, none));
    // Even a save without the check keeps what it replaces, so the other process's content can
    // still be found in the savepoint.
    EXPECT_EQ(ReadWhole(path + "~"), foreign);
}

TEST(ServerDatabaseFile, OtherVersionOnDiskIsRefusedUnlessConverting)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    const std::string old = Framed(1, 'U', {"old"});
    WriteWhole(path, old);
    LogCapture log;
    // With 0 the check for a changed file does not apply, which leaves the version byte as the
    // only reason to refuse.
    unsigned int crc = 0;
    EXPECT_FALSE(WriteList(path, {"new"}, crc));
    EXPECT_TRUE(log.Has(2, "Old DB file format - " + path));
    EXPECT_EQ(ReadWhole(path), old);

    std::unique_ptr<CKRReqBuffer> buffer(NewListBuffer({"new"}));
    // The first flag is now true, for converting: the version 1 file may be replaced, and its
    // bytes are kept unchanged as the savepoint.
    EXPECT_TRUE(CSCMServerDatabase::WriteDbFile(path.c_str(), 2, 'U', *buffer, crc, true, true, "WriteSCMUsersFile"));
    EXPECT_EQ(ReadWhole(path + "~"), old);
}

TEST(ServerDatabaseFile, MissingFileReadThenWritten)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    std::vector<std::string> items;
    unsigned int crc = 0;
    LogCapture log;
    // The failed read leaves all ones in crc, which is not the 0 of a file never read. The save
    // must still accept it when there is no file to compare with.
    EXPECT_FALSE(ReadList(path, items, crc));
    EXPECT_TRUE(WriteList(path, {"a"}, crc));
    EXPECT_FALSE(dbtest::Exists(path + "~"));
    EXPECT_EQ(log.Count(3), 0);
}

TEST(ServerDatabaseFile, SaveWithoutFileKeepsAnExistingSavepoint)
{
    ScratchDir dir;
    const std::string path = dir / "SCMUSERS.SDB";
    const std::string kept = Framed(2, 'U', {"only copy"});
    // Only the savepoint exists, as after the loss of the main file. The save has nothing to put
    // in its place and must not remove it, since it may be the last copy of the old data.
    WriteWhole(path + "~", kept);
    unsigned int crc = 0;
    LogCapture log;
    EXPECT_TRUE(WriteList(path, {"new"}, crc));
    EXPECT_EQ(ReadWhole(path + "~"), kept);
    EXPECT_EQ(log.Count(3), 0);
}

// A failure at any step of a save leaves the old content readable at the
// path and the savepoint as it was; a savepoint link that fails is made
// by a copy, and a savepoint that cannot be made either fails the save.
TEST(ServerDatabaseFile, FaultAtEachStepOfTheSave)
{
    struct Case
    {
        const char* name;
        CKRFileFaults::Operation operation;
        const char* target;  // suffix of the path the fault applies to
        // Without it only the first matching call fails, so a second way to the same goal can
        // succeed; with it the fault stays, and the fallback is blocked too.
        bool sticky;
        bool saved;
    };
    const Case cases[] = {
        {"temporary cannot be created", CKRFileFaults::kOpenForWrite, "~~~", false, false},
        {"temporary write fails", CKRFileFaults::kWrite, "~~~", false, false},
        {"temporary sync fails", CKRFileFaults::kSync, "~~~", false, false},
        {"savepoint link fails", CKRFileFaults::kLink, "~", false, true},
        {"savepoint link and copy fail", CKRFileFaults::kLink, "~", true, false},
        {"rename into place fails", CKRFileFaults::kRename, "", false, false},
        {"savepoint and rename into place fail", CKRFileFaults::kRename, "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir / "SCMUSERS.SDB";
        unsigned int crc = 0;
        // Runs before any fault is set, so each case starts from a good file and a matching crc.
        // Being a first save, it leaves no savepoint.
        ASSERT_TRUE(WriteList(path, {"old"}, crc));
        const std::string old = ReadWhole(path);

        LogCapture log;
        CKRFileFaultsScope faults;
        const std::string target = path + c.target;
        // An empty suffix makes the target the list file itself, which is how the rename cases hit
        // the last step. Writes fail with a full disk, the other operations with a refused access.
        CKRFileFaults::FailNth(c.operation, 1, c.operation == CKRFileFaults::kWrite ? ENOSPC : EACCES, target,
                               c.sticky);
        // A failed link alone is made good by a copy, so the cases that must not get a savepoint
        // also need the write of that copy to fail.
        if (c.sticky) {
            CKRFileFaults::FailAlways(CKRFileFaults::kLink, EACCES, target);
            CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, path + "~.~cp");  // the copy
        }
        const std::string olderSavepoint = dbtest::Exists(path + "~") ? ReadWhole(path + "~") : std::string("none");
        const bool saved = WriteList(path, {"new"}, crc);
        // The faults are lifted before the checks, so that these look at the files without
        // interference.
        CKRFileFaults::Reset();

        EXPECT_EQ(saved, c.saved) << log.Dump();
        EXPECT_FALSE(dbtest::Exists(path + "~~~"));
        // These two names are used while a savepoint is being made. Neither may be left behind,
        // whether the save succeeded or not.
        EXPECT_EQ(dbtest::Exists(path + "~.~sp") || dbtest::Exists(path + "~.~cp"), false);
        if (c.saved) {
            EXPECT_EQ(ReadWhole(path), Framed(2, 'U', {"new"}));
            EXPECT_EQ(ReadWhole(path + "~"), old);
            EXPECT_EQ(log.Count(3), 0) << log.Dump();
        } else {
            EXPECT_EQ(ReadWhole(path), old);
            // The state before the save was "none", so a savepoint made ahead of a failing rename
            // must not remain.
            EXPECT_EQ(dbtest::Exists(path + "~") ? ReadWhole(path + "~") : std::string("none"), olderSavepoint);
        }
    }
}

// The recovering read in each mode, with and without a readable
// savepoint that holds more whole records than the damaged file (which
// still gives one), of a damaged file of the current or another version byte (its
// bytes are kept, so the writer does not refuse it for its version), and
// with a write-back that fails: a mend is worded as done only when it was
// written, else it is counted as unsaved; a repair never turns the damaged
// file into the savepoint.
TEST(ServerDatabaseFile, RecoveryFromTheSavepoint)
{
    // The A texts are for a mend from the savepoint, the B texts for one without it. The 1 is
    // logged when nothing was written back, the 2 when it was.
    const CSCMServerDatabase::RecoveryTexts texts{"A1", "A2", "B1", "B2"};
    // Mode 0 only reads, mode 1 reports what a mend would use without writing, and mode 2 also
    // writes the result back. With the savepoint choice and the three pairs this gives 3 * 2 * 3 =
    // 18 runs.
    for (int mode : {0, 1, 2}) {
        for (bool withSavepoint : {false, true}) {
            for (const auto& [damagedVersion, writeFails] :
                 {std::pair<unsigned char, bool>{2, false}, {3, false}, {2, true}}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " savepoint " << withSavepoint << " version "
                                                << int(damagedVersion) << " write fails " << writeFails);
                ScratchDir dir;
                const std::string path = dir / "SCMUSERS.SDB";
                // Frame, header and count take 17 bytes, so 7 remain for texts the count gives as
                // two: "a" is whole and "b" is cut.
                std::string damaged = Framed(2, 'U', {"a", "b"}).substr(0, 24);
                damaged[0] = static_cast<char>(damagedVersion);
                WriteWhole(path, damaged);
                const std::string savepoint = Framed(2, 'U', {"saved", "more"});
                if (withSavepoint)
                    WriteWhole(path + "~", savepoint);

                LogCapture log;
                std::vector<std::string> items;
                unsigned int crc = 0;
                unsigned int unsaved = 0;
                CKRFileFaultsScope faults;
                // Failing the rename onto the list file lets the write-back get as far as its last
                // step, where the damaged file must still be in place.
                if (writeFails)
                    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, path);
                // The recovery knows nothing of the list itself. It works through four callbacks:
                // read a given path, empty the list, write it, and count its records. The path is
                // a parameter because the same reader serves both the file and its savepoint, and
                // the count lets the two be compared.
                const bool ok = CSCMServerDatabase::ReadDbFileWithRecovery(
                    path.c_str(), mode, crc, texts, "ReadSCMUsers",
                    [&items](const CKRString& p, unsigned int& c) {
                        return ReadList(p.GetSafeStringPtr(), items, c);
                    },
                    [&items]() { items.clear(); },
                    [&items](const CKRString& p, unsigned int& c) { return WriteList(p.GetSafeStringPtr(), items, c); },
                    unsaved, [&items]() { return static_cast<unsigned int>(items.size()); });

                // Without a recovery mode the failure is simply returned: no problem line, no text
                // about a mend, even if a good savepoint lies beside the file.
                if (mode == 0) {
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(log.Count(5), 0);
                    EXPECT_EQ(log.Count(1), 0);
                    continue;
                }
                EXPECT_TRUE(log.Has(5, path + "  had a problem.")) << log.Dump();
                const bool written = mode == 2 && !writeFails;
                // For example, mode 2 without a savepoint and with a failing write gives B1, a
                // false result and an unsaved count of 1.
                const char* expected = withSavepoint ? (written ? "A2" : "A1") : (written ? "B2" : "B1");
                EXPECT_TRUE(log.Has(1, expected)) << log.Dump();
                // With a savepoint the list in memory is complete, so the read succeeds even if
                // the write-back failed. Without one, only a written repair counts as success.
                EXPECT_EQ(ok, withSavepoint || written);
                // Mode 1 never adds to the count, because it was not asked to write anything.
                EXPECT_EQ(unsaved, mode == 2 && !written ? 1u : 0u);
                if (withSavepoint) {
                    // Exactly the savepoint's two texts: the "a" taken from the damaged file must
                    // have been cleared before the second read.
                    EXPECT_EQ(items, (std::vector<std::string>{"saved", "more"}));
                    EXPECT_EQ(ReadWhole(path + "~"), savepoint);  // never the damaged file
                } else {
                    EXPECT_FALSE(dbtest::Exists(path + "~"));
                }
                if (written) {
                    EXPECT_EQ(ReadWhole(path), Framed(2, 'U', items));
                    // The damaged bytes are set aside under their own suffix, so a repair loses
                    // nothing and the savepoint keeps its good content.
                    EXPECT_EQ(ReadWhole(path + ".bad"), damaged);
                } else {
                    EXPECT_EQ(ReadWhole(path), damaged);  // analysis, or a failed write, changes nothing
                }
            }
        }
    }
}
