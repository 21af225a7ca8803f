/*
 * Exercises CKRFile on real files in scratch directories: open modes, seeking, line and mark
 * handling, renaming, locking and replacing whole contents. Most tests prepare a file with plain
 * helpers, run CKRFile on it, close it and then compare bytes, mode, owner or directory listing
 * from outside the class. Errors such as a full disk are injected through CKRFileFaults for a
 * chosen operation, sometimes limited to a path, and have to be reset before a call that should
 * succeed. The recurring rule is that a failed operation leaves the old files as they were and no
 * temporary file beside them. Some tests give files to foreign user and group ids, which takes the
 * right to change owners.
 */
#include "FileTestSupport.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRMemFile.h"
#include "VKDateTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

CKRString S(const std::string& text)
{
    return CKRString(text.c_str());
}

// Names without their directory, sorted because the iterator promises no order. Comparing the full
// list reveals any temporary file left behind.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(File, OpenModes)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "f";
    // One row: the mode, whether "abcdef" is there beforehand, and the bytes expected after
    // writing "XY".
    struct Case
    {
        int mode;
        bool existing;
        const char* expected;
    };
    // Mode 2 creates a missing file but keeps an existing one, so "XY" overwrites two bytes and
    // "cdef" remains. 16, 0 and 2065 empty the file first, and 0x8002 writes behind the old end.
    const Case cases[] = {
        {2, false, "XY"},            {2, true, "XYcdef"},       {16, true, "XY"},
        {0, true, "XY"},             {0x8002, true, "abcdefXY"}, {2065, true, "XY"},
    };
    for (const Case& c : cases) {
        // The path is shared by all rows, so each starts without the file of the row before.
        std::filesystem::remove(path);
        if (c.existing)
            WriteBytes(path, "abcdef");
        CKRFile file(S(path));
        ASSERT_TRUE(file.Open(c.mode)) << c.mode;
        // A second open is refused and must not disturb the first, which the write that follows
        // still uses.
        EXPECT_FALSE(file.Open(c.mode)) << "already open";
        EXPECT_EQ(file.Write("XY", 2), 2);
        file.Close();
        EXPECT_EQ(ReadBytes(path), c.expected) << "mode " << c.mode;
    }
    // The file now holds the "XY" of the last row, so a request for 8 bytes returns 2 and reaches
    // the end.
    for (int readMode : {4, 0x8004, 68}) {
        CKRFile file(S(path));
        ASSERT_TRUE(file.Open(readMode));
        char buffer[8] = {};
        EXPECT_EQ(file.Read(buffer, 8), 2);
        EXPECT_TRUE(file.IsEOF());
        EXPECT_EQ(file.Write("Q", 1), -1);  // read-only descriptor
    }
    CKRFile missing(S(dir / "missing"));
    // This mode doesn't create the file, so the failure has to leave an error text.
    EXPECT_FALSE(missing.Open(4));
    EXPECT_FALSE(missing.GetErrorText().IsEmpty());
    EXPECT_FALSE(missing.Exists());
    // An empty name fails even with a mode that would create a file.
    CKRFile unnamed{CKRString()};
    EXPECT_FALSE(unnamed.Open(16));
}

TEST(File, ClosedFileNeverTouchesDescriptorZero)
{
    // The final check means something only if descriptor 0 is open. open returns the lowest free
    // number, so /dev/null lands on 0 when standard input was closed.
    if (fcntl(0, F_GETFD) == -1) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    {
        // Never opened, then used, closed, renamed by Initialize and destroyed. If "closed" were
        // stored as 0, one of these steps would close standard input.
        CKRFile file{CKRString("/nonexistent/x")};
        EXPECT_EQ(file.GetPosition(), -1);
        EXPECT_EQ(file.Read(nullptr, 0), 0);
        file.Close();
        file.Initialize(CKRString("/nonexistent/y"));
    }
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST(File, CrcOfOpenFileKeepsPositionAndSeekRules)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "f";
    WriteBytes(path, "123456789");
    CKRFile file(S(path));
    ASSERT_TRUE(file.OpenReadOnly());
    char buffer[4];
    ASSERT_EQ(file.Read(buffer, 4), 4);
    // The known CRC-32 of "123456789". It covers the whole file although 4 bytes were already
    // read, and the position must be 4 again afterwards.
    EXPECT_EQ(file.GetCRC32(false, nullptr, nullptr), 0xCBF43926u);
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_EQ(file.GetLength(), 9u);
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_TRUE(file.SeekTo(7));
    EXPECT_EQ(file.GetPosition(), 7);
    // The offset is added to the end: 9 - 1 = 8.
    EXPECT_TRUE(file.SeekToEnd(-1));
    EXPECT_EQ(file.GetPosition(), 8);
    file.Close();
    EXPECT_EQ(file.GetLength(), 9u);  // measured with a passing open
    // Measuring a closed file must not leave it open.
    EXPECT_FALSE(file.IsOpen());
}

// A sparse file of 4 GiB and more (its holes cost no disk) is measured,
// sought and read in 64 bits, closed or open, through a window and whole
// readers alike: never as 4 GiB shorter. The zero check passes over the
// holes and stops at the first byte that is not zero.
TEST(File, LengthsOfFourGigabytesAndMoreAreNeverCutTo32Bits)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "f";
    // The length fourGiB + 100 cut to 32 bits would be 100, a plausible value, so the tests
    // compare the full number.
    const uint64_t fourGiB = uint64_t{1} << 32;
    WriteBytes(path, "head");
    // truncate lengthens the file here: the bytes after "head" become a hole that reads as zeros.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fourGiB + 100)), 0);
    {
        // Opened for input as well, because an output stream alone would empty the file.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(fourGiB + 50));
        out << "tail";
    }
    CKRFile file(S(path));
    EXPECT_EQ(file.GetLength(), fourGiB + 100);  // closed: measured with a passing open
    ASSERT_TRUE(file.OpenReadOnly());
    EXPECT_EQ(file.GetLength(), fourGiB + 100);
    char bytes[4] = {};
    // An offset cut to 32 bits would land on byte 50, inside the hole, and read zeros instead of
    // "tail".
    ASSERT_TRUE(file.SeekToOffset(fourGiB + 50));
    ASSERT_EQ(file.Read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "tail");
    EXPECT_FALSE(file.OnlyZerosFrom(4));  // the tail is no zero
    // "tail" fills bytes fourGiB + 50 to fourGiB + 53, so the check begins right behind it and
    // sees nothing but the hole.
    EXPECT_TRUE(file.OnlyZerosFrom(fourGiB + 54));
    file.Close();

    // Whole readers refuse what one 32-bit count cannot hold.
    CKRString text;
    // Loading the low 32 bits of the length would give 100 bytes and look like success, so
    // refusing is the required result.
    EXPECT_FALSE(text.LoadFromFile(file, nullptr, nullptr));
    CKRMemFile memory;
    EXPECT_FALSE(memory.CreateFromFile(file, nullptr));
}

// A seek moves the file's position at once, whether the descriptor follows
// then or at the next read or write: reads, writes, lines, positions and a
// CRC of the open file all see it, and a later seek replaces it.
TEST(File, EverySeekTakesEffectBeforeTheNextReadOrWrite)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "f";
    // steps runs on a freshly opened file of ten digits; result is its return value and contents
    // is what the file holds after closing.
    struct Case
    {
        const char* name;
        std::function<std::string(CKRFile&)> steps;
        const char* result;    // what the steps return
        const char* contents;  // the file afterwards
    };
    // Trims the buffer to the count actually read; an error or the end of the file gives an empty
    // string.
    const auto read = [](CKRFile& file, unsigned int count) {
        std::string bytes(count, '\0');
        const int got = file.Read(bytes.data(), count);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    };
    // In "seek, then write", "XY" replaces bytes 4 and 5, and reading 5 bytes from 2 gives
    // "23XY6". In the last row "Z" lands behind the ten digits, so the read after it finds the
    // end.
    const Case cases[] = {
        {"second seek replaces the first", [&](CKRFile& f) { f.SeekTo(3); f.SeekTo(6); return read(f, 2); }, "67", "0123456789"},
        {"seek back to the start", [&](CKRFile& f) { read(f, 4); f.SeekToBegin(); return read(f, 2); }, "01", "0123456789"},
        {"seek, then write", [&](CKRFile& f) { f.SeekTo(4); f.Write("XY", 2); f.SeekTo(2); return read(f, 5); }, "23XY6", "0123XY6789"},
        {"seek, then the position", [&](CKRFile& f) { f.SeekTo(8); return std::to_string(f.GetPosition()); }, "8", "0123456789"},
        {"seek, then a line", [&](CKRFile& f) {
             f.SeekTo(7);
             CKRString line;
             f.ReadString(line);
             return std::string(line.GetSafeStringPtr());
         }, "789", "0123456789"},
        {"seek, CRC of the open file, read", [&](CKRFile& f) {
             // The checksum has to read the whole file, yet the next read must still start at 5.
             f.SeekTo(5);
             f.GetCRC32(false, nullptr, nullptr);
             return read(f, 2);
         }, "56", "0123456789"},
        {"seek to the end, then back", [&](CKRFile& f) { f.SeekToEnd(0); f.SeekTo(1); return read(f, 1); }, "1", "0123456789"},
        {"seek, then write at the end", [&](CKRFile& f) { f.SeekTo(2); f.SeekToEnd(0); f.Write("Z", 1); return read(f, 1); }, "", "0123456789Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows write, so the digits are restored each time.
        WriteBytes(path, "0123456789");
        CKRFile file(S(path));
        ASSERT_TRUE(file.OpenReadWrite());
        EXPECT_EQ(c.steps(file), c.result);
        // Closed before the comparison, so that the bytes are judged as they ended up in the file.
        file.Close();
        EXPECT_EQ(ReadBytes(path), c.contents);
    }
}

TEST(File, ReadStringAndWriteString)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "lines";
    WriteBytes(path, "x\r\ny");
    CKRFile file(S(path));
    ASSERT_TRUE(file.OpenReadOnly());
    CKRString line;
    // The count includes the line end, and "\r\n" is kept as it stands: 3 for "x\r\n". A last line
    // without a line end is still delivered, and 0 then means that nothing is left.
    EXPECT_EQ(file.ReadString(line), 3);
    EXPECT_STREQ(line.GetSafeStringPtr(), "x\r\n");
    EXPECT_EQ(file.ReadString(line), 1);
    EXPECT_STREQ(line.GetSafeStringPtr(), "y");
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.ReadString(line), 0);
    file.Close();

    WriteBytes(path, "\xE9\n");
    ASSERT_TRUE(file.OpenReadOnly());
    // The file has 2 bytes but the result is 3: 0xE9 alone isn't valid UTF-8, so it becomes the
    // two bytes C3 A9. The count is that of the converted text.
    EXPECT_EQ(file.ReadString(line), 3);
    EXPECT_STREQ(line.GetSafeStringPtr(), "\xC3\xA9\n");  // read as Latin-1
    file.Close();

    ASSERT_TRUE(file.Open(16));
    // The number is a minimum width filled with spaces: "ab" grows to 5, while "abcdef" isn't cut
    // to 3 and writes 6. A null pointer counts as empty text and gives 2 spaces.
    EXPECT_EQ(file.WriteString("ab", 5), 5);
    EXPECT_EQ(file.WriteString(CKRString("abcdef"), 3), 6);
    EXPECT_EQ(file.WriteString(static_cast<const char*>(nullptr), 2), 2);
    file.Close();
    EXPECT_EQ(ReadBytes(path), "ab   abcdef  ");
}

TEST(File, ByteOrderMarks)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case
    {
        std::string bytes;
        CKRFile::fileBOM bom;
    };
    // The UTF-32LE mark begins with the UTF-16LE one, so the longer has to be tried first; with 3
    // bytes only the shorter fits. Marks with zero bytes need an explicit length, and "ab" is a
    // separate literal so that the hex escape doesn't swallow it.
    const Case cases[] = {
        {"\xEF\xBB\xBFx", CKRFile::kBOMUTF8},
        {std::string("\xFF\xFE\0\0", 4), CKRFile::kBOMUTF32LE},
        {std::string("\0\0\xFE\xFF", 4), CKRFile::kBOMUTF32BE},
        {"\xFF\xFE", CKRFile::kBOMUTF16LE},
        {std::string("\xFF\xFE\0", 3), CKRFile::kBOMUTF16LE},
        {"\xFE\xFF" "ab", CKRFile::kBOMUTF16BE},
        {"abcd", CKRFile::kBOMNone},
        {"", CKRFile::kBOMNone},
    };
    const std::string path = dir / "bom";
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_EQ(CKRFile::GetFileBOM(S(path)), c.bom) << c.bytes.size();
    }
    CKRFile file(S(path));
    ASSERT_TRUE(file.Open(16));
    EXPECT_TRUE(file.WriteFileBOM(CKRFile::kBOMUTF32BE));
    // No mark is a valid choice: it succeeds and adds nothing, so the file stays at 4 bytes.
    EXPECT_TRUE(file.WriteFileBOM(CKRFile::kBOMNone));
    file.Close();
    EXPECT_EQ(ReadBytes(path), std::string("\0\0\xFE\xFF", 4));
    EXPECT_EQ(CKRFile::GetFileBOMLength(CKRFile::kBOMUTF8), 3u);
    // A value outside the enumeration has length 0 instead of an arbitrary one.
    EXPECT_EQ(CKRFile::GetFileBOMLength(static_cast<CKRFile::fileBOM>(9)), 0u);
}

TEST(File, TempFilenamesAndTheirFailure)
{
    CKRFileFaultsScope faults;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    CKRString name;
    // The directory ends in a slash here and the name must not get a second one.
    ASSERT_TRUE(CKRFile::GetTempFilename(name, S(dir.path() + "/")));
    const std::string made = name.GetSafeStringPtr();
    EXPECT_EQ(made.substr(0, dir.path().size() + 4), dir.path() + "/KRf");
    // The slash, "KRf" and six generated characters make 10.
    EXPECT_EQ(made.size(), dir.path().size() + 10);
    // The empty file is created along with the name, which keeps others from taking the same name
    // in between.
    EXPECT_TRUE(PathExists(made));
    EXPECT_EQ(ReadBytes(made), "");

    // A name that can't be created must be reported as a failure, both by the static function and
    // by the object that uses a temporary file.
    CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES);
    EXPECT_FALSE(CKRFile::GetTempFilename(name, S(dir.path())));
    CKRFile temp{CKRString()};
    EXPECT_FALSE(temp.CreateTempFile(S(dir.path())));
}

TEST(File, RenameCarriesTargetAttributesOrGives0700)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    WriteBytes(source, "new");
    WriteBytes(target, "old");
    chmod(target.c_str(), 0640);
    // Giving a file to another user normally takes root rights, so this test can't run as an
    // ordinary user.
    ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);

    CKRFile file(S(source));
    // The content comes from the source, but mode and owner come from the file it replaces.
    ASSERT_TRUE(file.Rename(S(target), true));
    // The object follows the file: its name is now the target, and the next rename starts from
    // there.
    EXPECT_STREQ(file.GetFileName().GetSafeStringPtr(), target.c_str());
    EXPECT_EQ(ReadBytes(target), "new");
    EXPECT_FALSE(PathExists(source));
    EXPECT_EQ(ModeOf(target), 0640u);
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);

    ASSERT_TRUE(file.Rename(S(dir / "fresh"), false));
    // Without a file to take attributes from, the mode becomes 0700, even though the file was 0640
    // just before.
    EXPECT_EQ(ModeOf(dir / "fresh"), 0700u);
}

TEST(File, FailedRenameLeavesSourceAndTarget)
{
    CKRFileFaultsScope faults;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0755), 0);
    const std::string source = dir / "source";
    const std::string target = dir / "ro/target";
    WriteBytes(source, "new");
    WriteBytes(target, "old");
    // The directory itself would allow the rename; the refusal is injected and applies to paths
    // below ro/.
    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES, dir / "ro/");

    CKRFile file(S(source));
    EXPECT_FALSE(file.Rename(S(target), true));
    EXPECT_FALSE(file.GetErrorText().IsEmpty());
    EXPECT_EQ(ReadBytes(source), "new");
    EXPECT_EQ(ReadBytes(target), "old");
    // After a failure the object keeps its old name, so it still refers to the file that exists.
    EXPECT_STREQ(file.GetFileName().GetSafeStringPtr(), source.c_str());
}

TEST(File, RenameAcrossFileSystems)
{
    CKRFileFaultsScope faults;
    ScratchDir here;
    ScratchDir there("/dev/shm");
    ASSERT_TRUE(here.ok());
    struct stat a {}, b {};
    // Two directories on one device would be handled by a plain rename, and the copying this test
    // is about would never run.
    if (!there.ok() || stat(here.path().c_str(), &a) != 0 || stat(there.path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to rename across";
    const std::string source = here / "source";
    const std::string target = there / "target";
    const std::string contents(100000, 'q');
    WriteBytes(source, contents);
    WriteBytes(target, "old");

    // A full disk in the middle of the copy leaves both files as they were.
    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 2, ENOSPC, there.path());
    CKRFile file(S(source));
    EXPECT_FALSE(file.Rename(S(target), true));
    EXPECT_EQ(ReadBytes(source), contents);
    EXPECT_EQ(ReadBytes(target), "old");
    // The partial copy is gone and was never made under the target's own name, which still holds
    // "old".
    EXPECT_EQ(Entries(there.path()), std::vector<std::string>{"target"});

    CKRFileFaults::Reset();
    ASSERT_TRUE(file.Rename(S(target), true));
    EXPECT_EQ(ReadBytes(target), contents);
    // A move across file systems is a copy, so the source has to be removed separately once the
    // target is complete.
    EXPECT_FALSE(PathExists(source));
    EXPECT_EQ(Entries(there.path()), std::vector<std::string>{"target"});
}

TEST(File, RangeLockAgainstAnotherProcess)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "locked";
    WriteBytes(path, std::string(100, 'x'));
    const std::string go = dir / "go";
    const std::string done = dir / "done";
    // Python holds a classic fcntl write lock on bytes 10-19 until told.
    const std::string script =
        "import fcntl,os,sys,time\n"
        "f=open(sys.argv[1],'r+b')\n"
        "fcntl.lockf(f,fcntl.LOCK_EX,10,10)\n"
        "print('locked',flush=True)\n"
        "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
        "fcntl.lockf(f,fcntl.LOCK_UN,10,10)\n"
        "print('unlocked',flush=True)\n"
        "while not os.path.exists(sys.argv[3]): time.sleep(0.01)\n";
    WriteBytes(dir / "holder.py", script);
    // The two path arguments are signals: the script gives up its lock when go appears and ends
    // when done appears.
    const std::string command = "/usr/bin/python3 " + (dir / "holder.py") + " " + path + " " + go + " " + done;
    FILE* holder = popen(command.c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[64] = {};
    // Waits until the other process reports its lock. Trying earlier would be a race.
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    EXPECT_STREQ(line, "locked\n");

    CKRFile file(S(path));
    ASSERT_TRUE(file.OpenReadOnly());
    // Bytes 15-24 overlap the held 10-19. The call returns -1 at once instead of waiting for the
    // other process.
    EXPECT_EQ(file.LockRange(15, 10), -1);
    EXPECT_EQ(file.LockRange(0, 10), 0);  // bytes 0-9 are free
    WriteBytes(go, "");
    ASSERT_NE(fgets(line, sizeof line, holder), nullptr);
    EXPECT_STREQ(line, "unlocked\n");
    // The same range succeeds once the lock is gone, so the earlier refusal left nothing behind.
    EXPECT_EQ(file.LockRange(15, 10), 0);
    // pclose waits for the script to end, so this file has to exist first.
    WriteBytes(done, "");
    pclose(holder);

    // Closing another descriptor of the same file keeps our locks.
    {
        // Classic fcntl locks of a process vanish as soon as it closes any descriptor of the file.
        // The destructor at the end of this block would drop the locks of file if they were of
        // that kind.
        CKRFile other(S(path));
        ASSERT_TRUE(other.OpenReadOnly());
    }
    const std::string probe =
        "import fcntl,sys\n"
        "f=open(sys.argv[1],'r+b')\n"
        "try:\n"
        "    fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB,5,0)\n"
        "    print('free')\n"
        "except OSError:\n"
        "    print('busy')\n";
    WriteBytes(dir / "probe.py", probe);
    // Asks from another process for bytes 0-4, since locks of the same process wouldn't conflict
    // in the classic scheme. "busy" proves that the lock on 0-9 still holds.
    FILE* check = popen(("/usr/bin/python3 " + (dir / "probe.py") + " " + path).c_str(), "r");
    ASSERT_NE(check, nullptr);
    ASSERT_NE(fgets(line, sizeof line, check), nullptr);
    pclose(check);
    EXPECT_STREQ(line, "busy\n");

    EXPECT_EQ(file.UnlockRange(0, 10), 0);
    EXPECT_EQ(file.UnlockRange(15, 10), 0);
    file.Close();
    EXPECT_EQ(file.LockRange(0, 1), -1);  // closed
}

TEST(File, ReplaceCharSequenceRewritesSafely)
{
    CKRFileFaultsScope faults;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "text";
    // Both kinds of line end, several matches on one line and a last line without an end, all of
    // which must survive the rewrite.
    WriteBytes(path, "alpha beta\r\nbeta beta\nlast beta");
    chmod(path.c_str(), 0604);

    CKRFile file(S(path));
    // The new text is written to a second file that takes the place of the old one by a rename. If
    // that fails, the original is untouched and the second file is removed.
    CKRFileFaults::FailAlways(CKRFileFaults::kRename, EACCES);
    EXPECT_FALSE(file.ReplaceCharSequence("beta", "gamma"));
    EXPECT_EQ(ReadBytes(path), "alpha beta\r\nbeta beta\nlast beta");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"text"});

    CKRFileFaults::Reset();
    // A failed sync means that the new bytes may not be on the disk, so the old file must not be
    // replaced.
    CKRFileFaults::FailNth(CKRFileFaults::kSync, 1, EIO);
    EXPECT_FALSE(file.ReplaceCharSequence("beta", "gamma"));
    EXPECT_EQ(ReadBytes(path), "alpha beta\r\nbeta beta\nlast beta");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"text"});

    // No reset is needed: the fault was set for the first sync alone and is used up.
    EXPECT_TRUE(file.ReplaceCharSequence("beta", "gamma"));
    EXPECT_EQ(ReadBytes(path), "alpha gamma\r\ngamma gamma\nlast gamma");
    EXPECT_EQ(ModeOf(path), 0604u);
    // false also means that there was nothing to replace, so it isn't by itself a sign of an
    // error.
    EXPECT_FALSE(file.ReplaceCharSequence("delta", "x"));  // nothing matched
}

TEST(File, CopiesAndStaticHelpers)
{
    CKRFileFaultsScope faults;
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Big enough to need more than one write, which the fault on the second write below relies on.
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    WriteBytes(dir / "a", data);
    CKRFile source(S(dir / "a"));
    CKRFile copy(S(dir / "b"));
    unsigned int crc = 0;
    ASSERT_TRUE(copy.CreateFromFile(source, &crc));
    EXPECT_EQ(ReadBytes(dir / "b"), data);
    // The checksum handed out while copying has to match one computed from the source in a
    // separate pass.
    EXPECT_EQ(crc, source.GetCRC32(false, nullptr, nullptr));

    CKRFileFaults::FailNth(CKRFileFaults::kWrite, 2, ENOSPC);
    CKRFile full(S(dir / "c"));
    // The checksum pointer may be null; a write error in the middle still has to make the copy
    // fail.
    EXPECT_FALSE(full.CreateFromFile(source, nullptr));
    CKRFileFaults::Reset();

    CKRString name("a b:c;d*e?f+g|h<i>j/k\\l\"m");
    EXPECT_FALSE(CKRFile::IsStringSafeForFilename(name));
    CKRFile::MakeStringSafeForFilename(name);
    // The space is dropped, while each of the other forbidden characters turns into an underscore.
    // The result passes the check that the input failed.
    EXPECT_STREQ(name.GetSafeStringPtr(), "ab_c_d_e_f_g_h_i_j_k_l_m");
    EXPECT_TRUE(CKRFile::IsStringSafeForFilename(name));

    CKRString path("/x");
    CKRFile::AddDirSeperator(path, '/');
    // Adding the separator twice gives one slash, so callers needn't look first.
    CKRFile::AddDirSeperator(path, '/');
    EXPECT_STREQ(path.GetSafeStringPtr(), "/x/");
    // Colon, backslash and slash all occur, and the name begins behind the last of them.
    CKRFile named(CKRString("C:dir\\sub/name.txt"));
    named.GetNameWithoutPath(path);
    EXPECT_STREQ(path.GetSafeStringPtr(), "name.txt");

    EXPECT_TRUE(CKRFile::DoesFileExist(S(dir / "a")));
    // A missing file counts as read-only: it can't be written, and callers must not take true as
    // proof that it exists.
    EXPECT_TRUE(CKRFile::IsFileReadOnly(S(dir / "missing")));
    EXPECT_TRUE(CKRFile::SetFileReadOnly(S(dir / "a")));
    // No write bit may remain for owner, group or others.
    EXPECT_EQ(ModeOf(dir / "a") & 0222, 0u);
    EXPECT_TRUE(CKRFile::SetFileReadWrite(S(dir / "a")));
    // Checks the owner's bit alone; the other write bits are left open.
    EXPECT_EQ(ModeOf(dir / "a") & 0200, 0200u);

    CKRFile gone(S(dir / "b"));
    EXPECT_TRUE(gone.Remove());
    EXPECT_FALSE(PathExists(dir / "b"));
    // Removing a file that is already gone is a failure, not a silent success.
    EXPECT_FALSE(gone.Remove());
}

TEST(File, SetGMTDateTimeSetsBothTimes)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "dated";
    WriteBytes(path, "x");
    CKRFile file(S(path));
    CVKDateTime when(2001, 2, 3, 4, 5, 6);
    ASSERT_TRUE(file.SetGMTDateTime(when));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);  // 2001-02-03 04:05:06 UTC
    // The access time is set to the same moment as the modification time.
    EXPECT_EQ(st.st_atime, 981173106);
    CKRFile missing(S(dir / "missing"));
    EXPECT_FALSE(missing.SetGMTDateTime(when));
}

TEST(File, OpensForReadingOnlyRegularFilesAndNeverWaits)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    alarm(30);  // a blocking open would otherwise hang the suite
    // A path that isn't a regular file and the exact error text expected for it.
    struct Case
    {
        std::string path;
        const char* reason;
    };
    // The directory gets the system's own text for EISDIR, while the FIFO and the device share one
    // fixed message.
    for (const Case& c : {Case{fifo, "Not a regular file."}, Case{dir / "sub", strerror(EISDIR)},
                          Case{"/dev/null", "Not a regular file."}}) {
        CKRFile file(S(c.path));
        EXPECT_FALSE(file.OpenReadOnly()) << c.path;
        EXPECT_STREQ(file.GetErrorText().GetSafeStringPtr(), c.reason) << c.path;
        // Opening for reading and writing keeps to the same rule as reading alone.
        EXPECT_FALSE(file.OpenReadWrite()) << c.path;
        EXPECT_FALSE(file.IsOpen());
    }
    // Writing: a FIFO nobody reads fails at once; a device takes the bytes.
    CKRFile toFifo(S(fifo));
    EXPECT_FALSE(toFifo.Open(16));
    CKRFile toNull(S("/dev/null"));
    EXPECT_TRUE(toNull.Open(16));
    // Cancels the timer, which would otherwise end the whole test process during a later test.
    alarm(0);
}

TEST(File, ReplaceContentsSafelyKeepsAttributesFollowsLinksAndMakesTheSavepoint)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    const std::string target = dir / "real/data.rpo";
    WriteBytes(target, "old");
    chmod(target.c_str(), 0640);
    ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
    struct stat before {};
    stat(target.c_str(), &before);
    const std::string link = dir / "data.rpo";
    ASSERT_EQ(symlink("real/data.rpo", link.c_str()), 0);  // relative to the link's folder
    // Has exactly the name the temporary file will need, so a leftover must not block the
    // replacement.
    WriteBytes(dir / "real/data.~po", "left by a crash");

    CKRFile::ReplaceOptions options;
    // When the name ends in this text, the suffixes take its place: data.rpo gives data.~po for
    // the temporary file and data.rp~ for the savepoint.
    options.ending = ".rpo";
    options.temporarySuffix = ".~po";
    options.savepointSuffix = ".rp~";
    CKRFile::ReplaceOutcome outcome;
    ASSERT_TRUE(CKRFile::ReplaceContentsSafely(S(link), "new!", 4, options, outcome)) << outcome.errorText.GetSafeStringPtr();

    // Reports the file behind the link. The temporary file and the savepoint are made beside that
    // one, not beside the link.
    EXPECT_STREQ(outcome.target.GetSafeStringPtr(), target.c_str());
    struct stat linkStatus {};
    // lstat looks at the link itself. A rename onto the link's path would have turned it into a
    // regular file.
    ASSERT_EQ(lstat(link.c_str(), &linkStatus), 0);
    EXPECT_TRUE(S_ISLNK(linkStatus.st_mode));
    EXPECT_EQ(ReadBytes(target), "new!");
    EXPECT_EQ(ModeOf(target), 0640u);
    struct stat after {};
    stat(target.c_str(), &after);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 2345u);
    // The savepoint is the old file itself under a second name.
    struct stat savepoint {};
    ASSERT_EQ(stat((dir / "real/data.rp~").c_str(), &savepoint), 0);
    // An equal inode number shows that the old file was kept and not copied, so its content was
    // never rewritten.
    EXPECT_EQ(savepoint.st_ino, before.st_ino);
    EXPECT_EQ(ReadBytes(dir / "real/data.rp~"), "old");
    EXPECT_EQ(Entries(dir / "real"), (std::vector<std::string>{"data.rpo", "data.rp~"}));  // the leftover is gone
    // The running value starts at 0xFFFFFFFF; the outcome must equal the checksum of the four new
    // bytes alone.
    unsigned int crc = 0xFFFFFFFF;
    EXPECT_EQ(outcome.crc, CKRFile::baseCRC32("new!", 4, crc));

    // A new file gets the rights every new file gets; no savepoint is made.
    CKRFile::ReplaceOutcome fresh;
    ASSERT_TRUE(CKRFile::ReplaceContentsSafely(S(dir / "fresh.rpo"), "x", 1, options, fresh));
    // umask can't be read without being set, so it is changed to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(ModeOf(dir / "fresh.rpo"), 0666u & ~mask);
    EXPECT_FALSE(PathExists(dir / "fresh.rp~"));
}

// A stored file's replacement with refuseLinks never writes through a
// symbolic link, for content in memory and for a prepared file alike:
// nothing changes on either side of the link.
TEST(File, ReplaceContentsSafelyRefusesALinkWhenAsked)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string outside = dir / "outside";
    WriteBytes(outside, "outside");
    const std::string link = dir / "data.rpo";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    const std::string prepared = dir / "prepared";
    WriteBytes(prepared, "new content");

    CKRFile::ReplaceOptions options;
    options.savepointSuffix = "~";
    // Without this option the link would be followed and the file behind it replaced.
    options.refuseLinks = true;
    CKRFile::ReplaceOutcome outcome;
    EXPECT_FALSE(CKRFile::ReplaceContentsSafely(S(link), "new!", 4, options, outcome));
    // The refusal counts as a failure before the switch, so there is nothing to undo.
    EXPECT_EQ(outcome.failure, CKRFile::ReplaceOutcome::kNewContentFailed);
    EXPECT_NE(std::string(outcome.errorText.GetSafeStringPtr()).find("is a symbolic link"), std::string::npos);
    // With a path instead of bytes and a length, the new content is a finished file. It is refused
    // too and must not be used up.
    EXPECT_FALSE(CKRFile::ReplaceContentsSafely(S(link), S(prepared), options, outcome));
    EXPECT_NE(std::string(outcome.errorText.GetSafeStringPtr()).find("is a symbolic link"), std::string::npos);

    EXPECT_EQ(ReadBytes(outside), "outside");
    EXPECT_EQ(ReadBytes(prepared), "new content");
    struct stat linkStatus {};
    ASSERT_EQ(lstat(link.c_str(), &linkStatus), 0);
    EXPECT_TRUE(S_ISLNK(linkStatus.st_mode));
    // Neither a temporary file nor a savepoint was left.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"data.rpo", "outside", "prepared"}));
}

// When the folder takes no new file, the in-place rewrite is taken only
// for a file that nothing else names: a second name (the set-aside copy
// a repair keeps of a damaged file, a savepoint) or a symbolic link keeps
// its bytes, and the replacement fails with the old file as it was. A
// file with one name is still rewritten in place.
TEST(File, ReplaceContentsSafelyNeverRewritesInPlaceThroughALink)
{
    struct Case
    {
        const char* what;
        bool hardLink;     // the file has a second name
        bool symbolicLink; // the path is a symbolic link to the file
    };
    for (const Case& row : {Case{"a second name", true, false}, Case{"a symbolic link", false, true},
                            Case{"one name only", false, false}}) {
        // A new directory for each row, so no second name or link carries over.
        ScratchDir dir;
        ASSERT_TRUE(dir.ok());
        const std::string file = dir / "data.rpo";
        WriteBytes(file, "old content");
        const std::string other = dir / "data.rpo.bad";
        if (row.hardLink) {
            ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
        }
        std::string path = file;
        if (row.symbolicLink) {
            path = dir / "named.rpo";
            ASSERT_EQ(symlink("data.rpo", path.c_str()), 0);
        }
        // The folder takes no new file: the temporary sibling is refused.
        CKRFileFaults::FailAlways(CKRFileFaults::kOpenForWrite, EACCES, file + ".~");
        CKRFile::ReplaceOptions options;
        // Permits overwriting the file itself when no sibling can be made. That gives up the old
        // content during the write, so it is tied to the conditions tested here.
        options.rewriteInPlaceWhenNoSibling = true;
        CKRFile::ReplaceOutcome outcome;
        const bool replaced = CKRFile::ReplaceContentsSafely(S(path), "new!", 4, options, outcome);
        CKRFileFaults::Reset();
        if (!row.hardLink && !row.symbolicLink) {
            EXPECT_TRUE(replaced);
            EXPECT_TRUE(outcome.rewroteInPlace);
            // Going from 11 bytes to 4, the file also has to be shortened, or the end of "old
            // content" would remain.
            EXPECT_EQ(ReadBytes(file), "new!");
            continue;
        }
        EXPECT_FALSE(replaced) << row.what;
        EXPECT_FALSE(outcome.rewroteInPlace) << row.what;
        // The content itself was fine; there was no permitted way to put it in place.
        EXPECT_EQ(outcome.failure, CKRFile::ReplaceOutcome::kPutInPlaceFailed) << row.what;
        EXPECT_NE(std::string(outcome.errorText.GetSafeStringPtr()).find("folder takes no new file"), std::string::npos)
            << row.what << ": " << outcome.errorText.GetSafeStringPtr();
        EXPECT_EQ(ReadBytes(file), "old content") << row.what;
        if (row.hardLink) {
            // Both names share the same bytes, so writing through one would have changed the other
            // as well.
            EXPECT_EQ(ReadBytes(other), "old content");
        }
    }
}

TEST(File, ReplaceContentsSafelyPutsAPreparedFileInPlace)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string target = dir / "segment";
    const std::string prepared = dir / "segment.work";
    const std::string backup = dir / "segmen~.keep";
    WriteBytes(target, "old");
    // Read-only, which doesn't stop the replacement: the file is exchanged in its directory and
    // not written to. The prepared file gets a different mode so that it shows whose mode wins.
    chmod(target.c_str(), 0400);
    ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
    WriteBytes(prepared, "new content");
    chmod(prepared.c_str(), 0700);
    struct stat before {};
    stat(target.c_str(), &before);

    // A savepoint that cannot be made: nothing changes.
    CKRFile::ReplaceOptions options;
    // The folder "missing" doesn't exist. The string is kept in a variable because the option
    // stores just a pointer, which must stay valid during the call.
    const std::string unreachable = dir / "missing/backup";
    options.savepointPath = unreachable.c_str();
    CKRFile::ReplaceOutcome outcome;
    // The savepoint comes before the exchange. If it fails, the old file keeps its place and the
    // prepared one can be used again, as the next attempt does.
    EXPECT_FALSE(CKRFile::ReplaceContentsSafely(S(target), S(prepared), options, outcome));
    EXPECT_EQ(outcome.failure, CKRFile::ReplaceOutcome::kPutInPlaceFailed);
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(ReadBytes(prepared), "new content");

    options.savepointPath = backup.c_str();
    ASSERT_TRUE(CKRFile::ReplaceContentsSafely(S(target), S(prepared), options, outcome))
        << outcome.errorText.GetSafeStringPtr();
    EXPECT_EQ(ReadBytes(target), "new content");
    // Mode and owner are those of the old target, not the 0700 of the prepared file.
    EXPECT_EQ(ModeOf(target), 0400u);
    struct stat after {};
    stat(target.c_str(), &after);
    EXPECT_EQ(after.st_uid, 1234u);
    struct stat saved {};
    ASSERT_EQ(stat(backup.c_str(), &saved), 0);
    // The backup is the old file itself under another name.
    EXPECT_EQ(saved.st_ino, before.st_ino);
    // The prepared file was moved, not copied, so its old name is free.
    EXPECT_FALSE(PathExists(prepared));

    // A missing prepared file fails before anything changes.
    EXPECT_FALSE(CKRFile::ReplaceContentsSafely(S(target), S(prepared), CKRFile::ReplaceOptions(), outcome));
    // Tells this apart from the savepoint failure above: here the new content was never available.
    EXPECT_EQ(outcome.failure, CKRFile::ReplaceOutcome::kNewContentFailed);
    EXPECT_EQ(ReadBytes(target), "new content");
}
