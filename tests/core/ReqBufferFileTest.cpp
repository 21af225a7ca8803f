#include "FileTestSupport.h"
#include "KRFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <string>

namespace {

// A stored file: version byte, type letter, then the buffer in one of its
// two forms.
std::string StoredFile(const CKRReqBuffer& buffer, bool wholeBuffer)
{
    const std::string bytes(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
    return std::string("\x07T") + (wholeBuffer ? bytes : bytes.substr(CKRReqBuffer::kHeaderSize));
}

}  // namespace

TEST(ReqBufferFile, BothStoredFormsReadBack)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    CKRReqBuffer written;
    written += 42;
    written += CKRString("caf\xC3\xA9");
    for (bool whole : {true, false}) {
        const std::string path = dir / (whole ? "whole" : "body");
        WriteBytes(path, StoredFile(written, whole));
        CKRFile file{CKRString(path.c_str())};
        ASSERT_TRUE(file.OpenReadOnly());
        char lead[2];
        ASSERT_EQ(file.Read(lead, 2), 2);
        CKRReqBuffer read;
        read.m_bStrict = true;
        const unsigned int n = file.GetLength() - 2;
        const int got = whole ? read.LoadBufferFromFile(file, n) : read.LoadDetailFromFile(file, n);
        EXPECT_EQ(got, static_cast<int>(n));
        EXPECT_EQ(read.GetLength(), written.GetLength());
        EXPECT_TRUE(read.BufferCompare(written));
        int number = 0;
        CKRString text;
        read.GetDetail(&number);
        read.GetDetail(text);
        EXPECT_EQ(number, 42);
        EXPECT_STREQ(text.GetSafeStringPtr(), "caf\xC3\xA9");
    }
}

TEST(ReqBufferFile, ShortWrongAndOversizedInput)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "f";
    WriteBytes(path, "x123456789012345");
    CKRFile file{CKRString(path.c_str())};
    ASSERT_TRUE(file.OpenReadOnly());

    CKRReqBuffer buffer;
    buffer += 7;
    EXPECT_EQ(buffer.LoadBufferFromFile(file, 10), 0);  // below the header size: unchanged
    EXPECT_EQ(buffer.GetLength(), 15u);
    EXPECT_EQ(file.GetPosition(), 0);

    // Not 'g': loaded all the same, but the result is 0.
    EXPECT_EQ(buffer.LoadBufferFromFile(file, 16), 0);
    EXPECT_EQ(buffer.GetLength(), 16u);
    EXPECT_EQ(buffer.m_nPosition, 11u);

    // A length far beyond the file reads what is there and allocates no more.
    WriteBytes(path, "g0000000000abc");
    file.SeekToBegin();
    EXPECT_EQ(buffer.LoadBufferFromFile(file, 0x7FFFFFF0), 14);
    EXPECT_LT(buffer.GetBufferSize(), 1000u);

    // The body form keeps the buffer's own header (here: not UTF-8).
    file.SeekTo(11);
    CKRReqBuffer body;
    body.SetUTF8Encoded(false);
    EXPECT_EQ(body.LoadDetailFromFile(file, 0x7FFFFFF0), 3);
    EXPECT_EQ(body.GetLength(), 14u);
    EXPECT_FALSE(body.IsUTF8Encoded());
    char abc[3];
    body.GetDetail(abc, 3);
    EXPECT_EQ(std::string(abc, 3), "abc");
    EXPECT_EQ(body.LoadDetailFromFile(file, 5), 0);  // at the end of the file
    EXPECT_EQ(body.GetLength(), 11u);
}
