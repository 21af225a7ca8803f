/*
 * Tests a file kept in memory, its copying to and from disk, and a read-only window onto a byte
 * range of a disk file. Crc and Contents supply the values the file objects are compared with,
 * while WriteBytes and ReadBytes prepare and check disk files independently of them. A window
 * needs its path, offset and length set before it is opened, and its positions then count from its
 * own start.
 */
#include "FileTestSupport.h"
#include "KRMemFile.h"
#include "KRSubFile.h"

#include <string>

namespace {

// The seed 0xFFFFFFFF is also the checksum expected of an empty memory file, as no final inversion
// is applied.
unsigned int Crc(const std::string& bytes)
{
    unsigned int crc = 0xFFFFFFFF;
    return CKRFile::baseCRC32(bytes.data(), static_cast<int>(bytes.size()), crc);
}

// Takes the length from the file, so zero bytes in the contents do not cut the string short. A
// null contents pointer is replaced because std::string does not accept one.
std::string Contents(CKRMemFile& file)
{
    return std::string(file.GetContents() ? file.GetContents() : "", file.GetLength());
}

}  // namespace

TEST(MemFile, PositionsAndSeeks)
{
    CKRMemFile file;
    EXPECT_STREQ(file.GetFileName().GetSafeStringPtr(), "MemoryFile");
    EXPECT_TRUE(file.IsMemFile());
    EXPECT_FALSE(file.IsSubFile());
    ASSERT_EQ(file.Write("abc", 3), 3);
    // Seeking beyond the end succeeds but stops at the end, here 3. SeekToEnd is stricter: -2
    // leads to 3 - 2 = 1, while -4 (before the start) and 1 (past the end) are refused and leave
    // the position at 1.
    EXPECT_TRUE(file.SeekTo(10));
    EXPECT_EQ(file.GetPosition(), 3);
    EXPECT_TRUE(file.SeekToEnd(-2));
    EXPECT_EQ(file.GetPosition(), 1);
    EXPECT_FALSE(file.SeekToEnd(-4));
    EXPECT_FALSE(file.SeekToEnd(1));
    EXPECT_EQ(file.GetPosition(), 1);

    // Reading exactly what is left sets the end-of-file flag.
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 2), 2);
    EXPECT_STREQ(buffer, "bc");
    EXPECT_TRUE(file.IsEOF());

    file.Close();  // rewinds, keeps the bytes
    EXPECT_EQ(file.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'a');
    // OpenReadWrite keeps the bytes, while Open(2065) and OpenReadWriteCreate empty the file. The
    // write between those two gives the second one something to discard.
    EXPECT_TRUE(file.OpenReadWrite());
    EXPECT_EQ(Contents(file), "abc");
    EXPECT_TRUE(file.Open(2065));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Write("xyz", 3);
    EXPECT_TRUE(file.OpenReadWriteCreate());
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_FALSE(file.Rename(CKRString("/tmp/x"), true));
}

TEST(MemFile, WritesGrowAndOverwrite)
{
    CKRMemFile file;
    std::string expected;
    // The pieces add up to 13890 bytes (20 + 270 + 3600 + 10000 for numbers of one to four
    // digits), so the contents have to survive the growth of the file.
    for (int i = 0; i < 3000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(file.Write(piece.data(), static_cast<unsigned int>(piece.size())), static_cast<int>(piece.size()));
        expected += piece;
    }
    EXPECT_EQ(Contents(file), expected);
    file.SeekTo(2);
    file.Write("XY", 2);
    expected.replace(2, 2, "XY");
    EXPECT_EQ(Contents(file), expected);
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_EQ(file.Write(nullptr, 3), 0);
    // The text is padded with spaces to the given width, so "ab" with 5 overwrites five bytes from
    // position 4.
    EXPECT_EQ(file.WriteString("ab", 5), 5);
    expected.replace(4, 5, "ab   ");
    EXPECT_EQ(Contents(file), expected);
}

TEST(MemFile, LinesCrcAndStealing)
{
    CKRMemFile file;
    file.Write("x\r\ny\n\xE9", 6);
    file.SeekToBegin();
    CKRString line;
    // A returned line includes its line end, so "x\r\n" counts 3 and "y\n" counts 2. The last line
    // is the single byte E9, which is converted to the two UTF-8 bytes C3 A9 and so also counts 2.
    // The 0 afterwards means that nothing is left.
    EXPECT_EQ(file.ReadString(line), 3);
    EXPECT_EQ(file.ReadString(line), 2);
    EXPECT_EQ(file.ReadString(line), 2);
    EXPECT_STREQ(line.GetSafeStringPtr(), "\xC3\xA9");
    EXPECT_TRUE(file.IsEOF());
    EXPECT_EQ(file.ReadString(line), 0);

    const std::string bytes("x\r\ny\n\xE9", 6);
    unsigned int textCRC = 0;
    // The returned checksum covers the bytes as they are. The text checksum counts either kind of
    // line end as one "\r" and takes the E9 unconverted.
    EXPECT_EQ(file.GetCRC32(false, nullptr, &textCRC), Crc(bytes));
    EXPECT_EQ(textCRC, Crc("x\ry\r\xE9"));
    EXPECT_EQ(file.GetTextCRC32(nullptr), textCRC);

    CKRMemFile other;
    // A position other than 0 shows that stealing moves the position along with the bytes and
    // leaves the source empty and at 0.
    file.SeekTo(4);
    other.StealContentsFrom(file);
    EXPECT_EQ(Contents(other), bytes);
    EXPECT_EQ(other.GetPosition(), 4);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.GetCRC32(false, nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(file.GetTextCRC32(nullptr), 0xFFFFFFFFu);
    file.SeekToBegin();
    EXPECT_EQ(file.ReadString(line), 0);
    EXPECT_TRUE(file.IsEOF());
}

TEST(MemFile, CopiesToAndFromDisk)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string data = "some bytes\nto copy\n";
    WriteBytes(dir / "src", data);
    CKRFile disk{CKRString((dir / "src").c_str())};
    CKRMemFile memory;
    unsigned int crc = 0;
    ASSERT_TRUE(memory.CreateFromFile(disk, &crc));
    EXPECT_EQ(Contents(memory), data);
    EXPECT_EQ(memory.GetPosition(), 0);
    EXPECT_EQ(crc, Crc(data));

    CKRMemFile copy;
    unsigned int copyCrc = 0;
    ASSERT_TRUE(copy.CreateFromMemFile(memory, &copyCrc));
    EXPECT_EQ(Contents(copy), data);
    EXPECT_EQ(copyCrc, crc);

    CKRFile out{CKRString((dir / "out").c_str())};
    unsigned int outCrc = 0;
    ASSERT_TRUE(out.CreateFromMemFile(copy, &outCrc));
    // out is still in scope here, so the copy has to be readable on disk as soon as
    // CreateFromMemFile returns.
    EXPECT_EQ(ReadBytes(dir / "out"), data);
    EXPECT_EQ(outCrc, crc);

    CKRFile missing{CKRString((dir / "missing").c_str())};
    EXPECT_FALSE(memory.CreateFromFile(missing, nullptr));
}

// A window past 2 GiB and past 4 GiB of a sparse file: positions are
// 64-bit, so the window's bytes read and its position counts from 0.
TEST(SubFile, WindowsPastTwoAndFourGiB)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "sparse";
    // The offsets are 2.5 GiB and 4.5 GiB: the first no longer fits a signed 32-bit number, the
    // second not even an unsigned one.
    for (const uint64_t offset : {(uint64_t(5) << 30) / 2, (uint64_t(9) << 30) / 2}) {
        WriteBytes(path, "");
        {
            CKRFile file{CKRString(path.c_str())};
            ASSERT_TRUE(file.Open(2));
            ASSERT_TRUE(file.SeekToOffset(offset));
            ASSERT_EQ(file.Write("0123456789", 10), 10);
            EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(offset + 10));
            file.Close();
        }
        CKRSubFile window;
        window.Initialize(CKRString(path.c_str()));
        // Two bytes into the ten digits and six long, the window shows "234567". Reading 4 gives
        // "2345", and asking for 10 more gives only the remaining "67".
        window.m_windowOffset = offset + 2;
        window.m_windowLength = 6;
        ASSERT_TRUE(window.Open(4));
        EXPECT_EQ(window.GetPosition(), 0);
        char buffer[10];
        EXPECT_EQ(window.Read(buffer, 4), 4);
        EXPECT_EQ(std::string(buffer, 4), "2345");
        EXPECT_EQ(window.GetPosition(), 4);
        EXPECT_EQ(window.Read(buffer, 10), 2);
        EXPECT_EQ(std::string(buffer, 2), "67");
    }
}

TEST(SubFile, WindowOverBytes100To149)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string data(300, '\0');
    // 13 is odd, so the byte values repeat only after 256 bytes, and a window that starts at the
    // wrong offset would give different data.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + 1);
    WriteBytes(dir / "big", data);

    CKRSubFile window;
    window.Initialize(CKRString((dir / "big").c_str()));
    window.m_windowOffset = 100;
    window.m_windowLength = 50;
    EXPECT_TRUE(window.IsSubFile());
    EXPECT_EQ(window.GetLength(), 50u);
    EXPECT_EQ(window.GetCRC32(false, nullptr, nullptr), Crc(data.substr(100, 50)));  // closed window
    EXPECT_FALSE(window.Open(2));
    ASSERT_TRUE(window.Open(4));
    EXPECT_EQ(window.GetPosition(), 0);
    char buffer[80];
    EXPECT_EQ(window.Read(buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), data.substr(100, 10));
    // The CRC of an open window covers the window and keeps the position.
    EXPECT_EQ(window.GetCRC32(false, nullptr, nullptr), Crc(data.substr(100, 50)));
    EXPECT_EQ(window.GetPosition(), 10);
    // 10 of the 50 bytes are read, so 40 remain. The file goes on behind the window, so a read
    // that missed the window's end would return more.
    EXPECT_EQ(window.Read(buffer, 80), 40);
    EXPECT_TRUE(window.IsEOF());
    EXPECT_EQ(window.Read(buffer, 80), 0);
    EXPECT_TRUE(window.SeekTo(45));
    EXPECT_EQ(window.Read(buffer, 80), 5);
    EXPECT_TRUE(window.SeekToBegin());
    EXPECT_EQ(window.Read(buffer, 80), 50);
    EXPECT_EQ(std::string(buffer, 50), data.substr(100, 50));

    // The window refuses whatever would change the file, and the comparison at the end confirms
    // that the bytes on disk are as before.
    EXPECT_EQ(window.Write("x", 1), 0);
    EXPECT_EQ(window.WriteString("x", 4), 0);
    EXPECT_FALSE(window.OpenReadWrite());
    EXPECT_FALSE(window.Remove());
    EXPECT_FALSE(window.Rename(CKRString("/tmp/y"), true));
    EXPECT_TRUE(window.IsReadOnly());
    window.Close();
    EXPECT_EQ(ReadBytes(dir / "big"), data);
}
