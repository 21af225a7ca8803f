// Thumbnails of image files, temporary image files and the writable
// formats (QtImage.h).
#include "QtImage.h"

#include "FileTestSupport.h"
#include "KRDropdownData.h"
#include "KRFile.h"
#include "KRFileFaults.h"
#include "KRString.h"

#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace {

// Gives the functions under test their own string type; the c_str pointer is only needed while the
// new string is built from it.
CKRString Path(const std::string& path)
{
    return CKRString(path.c_str());
}

// Writes a width x height PNG and returns its path.
std::string WritePng(const ScratchDir& dir, const std::string& name, int width, int height)
{
    // QImage leaves the pixels of a new image of this size unset, so the fill is needed for a
    // defined picture.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(10, 200, 30, 255));
    const std::string path = dir / name;
    // A fatal ASSERT only compiles in a function returning void, so a failed save is recorded here
    // and the path is still returned.
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

// Appends the four bytes of value with the highest first, the order PNG uses for its numbers: 13
// becomes 00 00 00 0D.
void PutBigEndian(std::string& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift);
}

// A PNG signature and header chunk claiming width x height, with no image
// data behind them.
std::string PngHeaderClaiming(uint32_t width, uint32_t height)
{
    // Type and data are collected in one string because the checksum of a PNG chunk covers both,
    // but not the length in front of them.
    std::string chunk = "IHDR";
    PutBigEndian(chunk, width);
    PutBigEndian(chunk, height);
    // The length 5 is given because three of these bytes are zero and a string built from the bare
    // literal would end at the first one.
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1A\n";
    // The chunk length counts the data alone: 4 bytes of width, 4 of height and the 5 above make
    // 13.
    PutBigEndian(png, 13);
    png += chunk;
    PutBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
    return png;
}

// The longer side is limited to 128 and the other side shrinks in proportion, cut to a whole
// number; images within 128 x 128 keep their size.
TEST(QtImageFiles, ThumbnailSizes)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        int width, height;
        int thumbWidth, thumbHeight;
    };
    // For 200 x 100 the height is 100 x 128 / 200 = 64. For 1000 x 1 the height would be 128 /
    // 1000, cut to 0, and is raised to 1.
    const Case cases[] = {
        {200, 100, 128, 64},
        {128, 128, 128, 128},  // its own thumbnail
        {100, 20, 100, 20},
        {129, 10, 128, 9},     // scaled: 10 x 128 / 129 is cut to 9
        {10, 129, 9, 128},
        {1000, 1, 128, 1},     // never thinner than one pixel
    };
    for (const Case& c : cases) {
        const std::string path = WritePng(dir, "image.png", c.width, c.height);
        QImage thumbnail;
        // The third argument names the format by its ending in either case; it need not be the
        // name of the file read, which is image.png here.
        ASSERT_TRUE(QtGenerateThumbnailFromImage(Path(path), thumbnail, CKRString("picture.PNG"))) << c.width;
        EXPECT_EQ(thumbnail.width(), c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(thumbnail.height(), c.thumbHeight) << c.width << "x" << c.height;
    }

    const std::string png = WritePng(dir, "plain.png", 20, 20);
    QImage thumbnail;
    EXPECT_TRUE(QtGenerateThumbnailFromImage(Path(png), thumbnail, CKRString("png")));  // no dot: the whole name
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(png), thumbnail, CKRString("x.BMP")));  // not that format
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(dir / "missing.png"), thumbnail, CKRString("PNG")));
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(dir.path()), thumbnail, CKRString("PNG")));  // a folder
}

// At four bytes a pixel the claimed picture would need 40 GB. Both overloads have to answer false:
// the first leaves the image null, the second creates no output file.
TEST(QtImageFiles, HugeHeaderIsRefusedUndecoded)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    WriteBytes(dir / "huge.png", PngHeaderClaiming(100000, 100000));
    QImage thumbnail;
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(dir / "huge.png"), thumbnail, CKRString("PNG")));
    EXPECT_TRUE(thumbnail.isNull());
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(dir / "huge.png"), Path(dir / "thumb.bmp"), CKRString("PNG")));
    EXPECT_FALSE(PathExists(dir / "thumb.bmp"));
}

// A thumbnail is first written normally, then a second one is attempted over the same path while
// writes fail, and the bytes of the first must survive.
TEST(QtImageFiles, ThumbnailFileIsReplacedSafely)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string output = dir / "thumb.bmp";
    ASSERT_TRUE(QtGenerateThumbnailFromImage(Path(WritePng(dir, "wide.png", 200, 100)), Path(output),
                                             CKRString("PNG")));
    QImage written(QString::fromStdString(output), "BMP");
    EXPECT_EQ(written.size(), QSize(128, 64));
    const std::string before = ReadBytes(output);

    CKRFileFaultsScope faults;
    // Declared after the first thumbnail, the fault only meets the second. WritePng still has to
    // save small.png in the same folder, since Qt writes that file itself.
    CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, dir.path());
    // A 30 x 30 source would give a thumbnail of another size than the 128 x 64 one on disk, so a
    // replacement could not pass unnoticed.
    EXPECT_FALSE(QtGenerateThumbnailFromImage(Path(WritePng(dir, "small.png", 30, 30)), Path(output),
                                              CKRString("PNG")));
    EXPECT_EQ(ReadBytes(output), before);  // the old thumbnail stays whole
}

// Names a unique base name for files in /tmp and removes what a test made
// there.
class TemporaryNames
{
public:
    // The process id and a random number keep test runs at the same time, and leftovers of earlier
    // ones, from taking the names whose order is being tested.
    TemporaryNames()
    {
        std::random_device device;
        m_base = "qscm-imgtest-" + std::to_string(::getpid()) + "-" + std::to_string(device());
    }
    ~TemporaryNames()
    {
        ::unlink(Name("").c_str());
        // Names that were never made just fail to unlink, and a symbolic link is removed without
        // touching its target. Suffixes above _5 are not covered, so a test that makes more must
        // raise the bound.
        for (int n = 1; n <= 5; ++n)
            ::unlink(Name("_" + std::to_string(n)).c_str());
    }
    const std::string& base() const { return m_base; }
    // The same pattern the function under test has to produce: the base name, a suffix for names
    // already taken, and a lower-case ending.
    std::string Name(const std::string& suffix) const { return "/tmp/" + m_base + suffix + ".png"; }

private:
    std::string m_base;
};

TEST(QtImageFiles, TemporaryFilesTakeTheFirstFreeName)
{
    TemporaryNames names;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgba(1, 2, 3, 255));
    CKRString format("PNG");
    // The files of earlier rounds stay until names is destroyed, so the same request has to move
    // on from the plain name to _1 and then _2.
    for (const char* suffix : {"", "_1", "_2"}) {
        CKRFile file(CKRString(""));
        ASSERT_TRUE(QtGenerateTemporaryFileFromImage(file, CKRString(names.base().c_str()), image, format));
        EXPECT_STREQ(file.GetFileName().GetSafeStringPtr(), names.Name(suffix).c_str());
        // The file comes back named but closed, and Qt then reads it again by its path.
        EXPECT_FALSE(file.IsOpen());
        QImage back(QString::fromStdString(names.Name(suffix)), "PNG");
        EXPECT_EQ(back.pixel(0, 0), image.pixel(0, 0));
    }

    // Without a base name the function picks one itself. The PNG signature is 8 bytes long, so a
    // larger size shows that more than the signature was written.
    CKRFile unique(CKRString(""));
    ASSERT_TRUE(QtGenerateTemporaryFileFromImage(unique, CKRString(), image, format));
    EXPECT_GT(ReadBytes(unique.GetFileName().GetSafeStringPtr()).size(), 8u);
    // This name does not come from names, whose destructor would therefore leave the file in /tmp.
    unique.Remove();

    // A base name that would lead out of the folder is refused, and so is an image without pixels
    // under a good name.
    CKRFile refused(CKRString(""));
    EXPECT_FALSE(QtGenerateTemporaryFileFromImage(refused, CKRString("../etc/x"), image, format));
    EXPECT_FALSE(QtGenerateTemporaryFileFromImage(refused, CKRString(names.base().c_str()), QImage(), format));
}

TEST(QtImageFiles, PlantedLinksAreNeverFollowed)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    TemporaryNames names;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(qRgb(9, 9, 9));
    CKRString format("png");

    // A link to an existing file and a dangling one: both names count as
    // taken, and neither target is written.
    WriteBytes(dir / "victim", "keep");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), names.Name("").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "absent").c_str(), names.Name("_1").c_str()), 0);
    CKRFile file(CKRString(""));
    ASSERT_TRUE(QtGenerateTemporaryFileFromImage(file, CKRString(names.base().c_str()), image, format));
    EXPECT_STREQ(file.GetFileName().GetSafeStringPtr(), names.Name("_2").c_str());
    EXPECT_EQ(ReadBytes(dir / "victim"), "keep");
    // Creating a file through the dangling link would have made this target.
    EXPECT_FALSE(PathExists(dir / "absent"));
}

TEST(QtImageFiles, FailedWriteLeavesNoTemporaryFile)
{
    TemporaryNames names;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(qRgb(9, 9, 9));
    CKRString format("PNG");
    CKRFileFaultsScope faults;
    // Only writing to the first candidate name fails, so the test reaches the point where a file
    // may already exist and has to be removed again.
    CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, names.Name(""));
    CKRFile file(CKRString(""));
    EXPECT_FALSE(QtGenerateTemporaryFileFromImage(file, CKRString(names.base().c_str()), image, format));
    EXPECT_FALSE(PathExists(names.Name("")));
}

TEST(QtImageFiles, FillAndWritableFormats)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(qRgba(1, 2, 3, 4));
    QtFillTransparentWhite(image);
    // Alpha 0 with all three colours at 255. The pixel read is the last one of the 3 x 2 image, so
    // the fill has to reach the end.
    EXPECT_EQ(image.pixel(2, 1), 0x00FFFFFFu);

    CKRDropdownData dropdown;
    // An entry left in place would hold the data 77 where the loop below expects 0, so this shows
    // that the list is emptied first.
    dropdown.AddEntry(77, "stale");
    QtPopulateDropdownWithSupportedImageTypes(dropdown);
    ASSERT_GE(dropdown.GetCount(), 2u);  // BMP and PNG are built into Qt
    std::string order;
    // Positions in the dropdown start at 1, while the data stored with the entries starts at 0.
    for (unsigned int i = 1; i <= dropdown.GetCount(); ++i) {
        uint32_t data = 99;
        CKRString text;
        ASSERT_TRUE(dropdown.GetEntryAt(static_cast<int>(i), &data, text));
        EXPECT_EQ(data, i - 1);
        order += std::string(text.GetSafeStringPtr()) + " ";
    }
    // Searching backwards from position 0 can only match at the start, so further formats of the
    // Qt in use may follow these two.
    EXPECT_EQ(order.rfind("BMP PNG ", 0), 0u) << order;
}

}  // namespace
