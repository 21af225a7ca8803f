// Thumbnails of archived revisions and the thumbnail cache file: sizes
// checked by an independent JPEG decoder (djpeg), the cache layout read by
// a Python reader written from the format table, newest-record-wins, the
// non-image record, unterminated and damaged caches, and the pixel limit.
#include "ArchiveBuilder.h"
#include "ArchiveTestUtil.h"

#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"
#include "VKThumbnail.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <sstream>

using namespace archive_test;

namespace {

const char* const kArchiveDirectory = "/aa/data";
const char* const kName = "picture.png";

std::string Encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    // Copied by size, since encoded images contain zero bytes that would end a C string early.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A w x h image with a colour gradient; with alpha fully transparent.
std::string Png(int width, int height, bool transparent = false)
{
    // The 32-bit format with alpha makes the PNG carry its transparency; the other one has none to
    // store.
    QImage image(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, transparent ? qRgba(0, 0, 0, 0) : qRgb(x % 256, y % 256, (x + y) % 256));
    return Encode(image, "PNG");
}

// A thumbnail without data gives an empty string, so a missing image can be compared like any
// other.
std::string ThumbBytes(const CVKThumbnail& thumbnail)
{
    const auto* data = reinterpret_cast<const char*>(thumbnail.GetThumbData());
    return data != nullptr ? std::string(data, thumbnail.GetThumbDataLength()) : std::string();
}

// "width height" of a JPEG as djpeg decodes it (its PNM header).
std::string DjpegSize(const ScratchDir& dir, const std::string& jpeg)
{
    const std::string path = dir.Path("thumb.jpg");
    WriteAll(path, jpeg);
    // The size stands in the first bytes of the PNM output, as in "P6 128 64 255"; 20 bytes hold
    // it for the sizes used here and leave out nearly all the binary pixels.
    const std::string header = RunCommand("djpeg -pnm '" + path + "' | head -c 20");
    std::istringstream in(header);
    std::string magic;
    int width = 0, height = 0;
    in >> magic >> width >> height;
    // If djpeg cannot decode the data nothing is read, and the result is " 0 0", which matches no
    // expected size.
    return magic + " " + std::to_string(width) + " " + std::to_string(height);
}

void PutU32(std::string& out, uint32_t value)
{
    // Lowest byte first, whatever the host's byte order: 300 is written as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// One cache record, from its leading length to its trailing length.
std::string Record(const std::string& version, uint32_t width, uint32_t height, const std::string& image)
{
    std::string record;
    // The 16 stands for four 32-bit fields: version length, width, height and image length. The
    // two copies of the length itself are not counted. Version "1.1" with image "img" gives 3 + 3
    // + 16 = 22, and the record takes 30 bytes.
    const uint32_t length = static_cast<uint32_t>(version.size() + image.size() + 16);
    PutU32(record, length);
    PutU32(record, static_cast<uint32_t>(version.size()));
    record += version;
    PutU32(record, width);
    PutU32(record, height);
    PutU32(record, static_cast<uint32_t>(image.size()));
    record += image;
    // The repeated length lets a reader start at the end of the file and step backwards from the
    // newest record to older ones.
    PutU32(record, length);
    return record;
}

// Wraps records in the two magic bytes with a zero start mark and a zero end mark. Zero cannot be
// mistaken for a record length, as the smallest record has 16. The explicit sizes are needed
// because of the embedded zeros.
std::string Cache(const std::string& records)
{
    return std::string("\x01\x74\0\0\0\0", 6) + records + std::string(4, '\0');
}

// A mainline directory holding one archived file and a manager for it.
struct Archive
{
    // Must stay the first member: the builder and the manager are constructed from its path.
    ScratchDir dir;
    archive_build::CArchiveBuilder builder;
    CSCMArchiveObjMgr mgr;

    explicit Archive(int fileType = 1)
        : builder(MakeDirectory(dir), kName, fileType, 0, dir.Path("build/")), mgr(S(dir.Path()), S(""), false, false)
    {
    }
    // Static because it runs inside the constructor's initializer list, where the folders must
    // exist before the builder is made on them.
    static std::string MakeDirectory(const ScratchDir& dir)
    {
        ::mkdir(dir.Path("aa").c_str(), 0700);
        ::mkdir(dir.Path("aa/data").c_str(), 0700);
        return dir.Path("aa/data/");
    }
    std::string Save(const std::string& content)
    {
        std::string revision;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the revision comes back as the builder left it.
        EXPECT_EQ(builder.Save(content, true, &revision), 0);
        return revision;
    }
    std::string CachePath() const { return dir.Path("aa/data/thumb/") + kName + ".thumb"; }
    // One limit serves for both width and height, so the longer side of the image decides the
    // scale.
    int Get(const std::string& version, CVKThumbnail& thumbnail, short limit = 128, bool save = true)
    {
        return mgr.getFileThumbnail(S(kArchiveDirectory), S(kName), S(version), thumbnail, limit, limit, 70, save);
    }
};

// The cache's records as the Python reader lists them: version, width,
// height, image length and image CRC-32 of each, oldest first.
std::string PythonReading(const std::string& path)
{
    // Checks both marks and that the two lengths of each record agree, then steps L + 8 bytes, the
    // 8 being the two length fields. For L = 22 that is 30 bytes.
    const char* reader = R"PY(
import struct, sys, zlib
b = open(sys.argv[1], 'rb').read()
assert b[0:2] == b'\x01\x74', 'magic'
assert struct.unpack('<I', b[2:6])[0] == 0, 'start mark'
assert struct.unpack('<I', b[-4:])[0] == 0, 'end mark'
pos, out = 6, []
while pos < len(b) - 4:
    L, V = struct.unpack('<II', b[pos:pos + 8])
    version = b[pos + 8:pos + 8 + V].decode('utf-8')
    w, h, D = struct.unpack('<III', b[pos + 8 + V:pos + 20 + V])
    image = b[pos + 20 + V:pos + 20 + V + D]
    (L2,) = struct.unpack('<I', b[pos + 20 + V + D:pos + 24 + V + D])
    assert L == L2 == V + D + 16, 'lengths'
    out.append('%s %d %d %d %08x' % (version, w, h, D, zlib.crc32(image)))
    pos += L + 8
assert pos == len(b) - 4, 'records end at the end mark'
print(';'.join(out), end='')
)PY";
    WriteAll(path + ".py", reader);
    // Error output is joined to the result, so a failed Python assertion shows up as a text that
    // differs from the expected listing.
    return RunCommand("/usr/bin/python3 '" + path + ".py' '" + path + "' 2>&1");
}

std::string Hex8(uint32_t value)
{
    // Eight digits and the terminating zero. Leading zeros are kept to match the %08x of the
    // Python reader.
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

TEST(Thumbnail, MadeScaledAndCachedInTheFormatsIndependentReadersRead)
{
    Archive archive;
    const std::string version = archive.Save(Png(600, 300));
    CVKThumbnail thumbnail;
    ASSERT_EQ(archive.Get(version, thumbnail), 0);
    // The attributes hold the size of the archived image, not that of the thumbnail.
    EXPECT_EQ(thumbnail.m_nFirstAttribute, 600u);
    EXPECT_EQ(thumbnail.m_nSecondAttribute, 300u);
    const std::string jpeg = ThumbBytes(thumbnail);
    // 600 x 300 is scaled by 128/600, so the height becomes 64 and the proportions are kept.
    EXPECT_EQ(DjpegSize(archive.dir, jpeg), "P6 128 64");

    // The first save made the "thumb" folder and a cache of one record.
    const std::string cache = ReadAll(archive.CachePath());
    // Compared byte by byte with a cache built by the test, so the file must hold nothing beyond
    // the marks and one record.
    EXPECT_EQ(cache, Cache(Record(version, 600, 300, jpeg)));
    EXPECT_EQ(PythonReading(archive.CachePath()),
              version + " 600 300 " + std::to_string(jpeg.size()) + " " + Hex8(archive_build::Crc32(jpeg)));

    // The next request is answered from the cache, even with the revision gone.
    ASSERT_EQ(::chmod(archive.builder.DataPath().c_str(), 0600), 0);
    // The data file no longer holds an image, so the same thumbnail can only come from the cache.
    WriteAll(archive.builder.DataPath(), "gone");
    CVKThumbnail again;
    ASSERT_EQ(archive.Get(version, again), 0);
    EXPECT_EQ(ThumbBytes(again), jpeg);
    EXPECT_EQ(again.m_nFirstAttribute, 600u);
}

TEST(Thumbnail, LimitsQualityAndBackground)
{
    struct Case
    {
        const char* what;
        std::string image;
        short limit;
        short quality;
        const char* djpeg;
    };
    // Limits are brought into 16 to 512, and the image is then shrunk to fit but not enlarged. For
    // 30 x 300 at 128 the width works out at 30 * 128 / 300 = 12.8, which is cut to 12.
    const Case cases[] = {
        {"a small image is kept", Png(100, 50), 128, 70, "P6 100 50"},
        {"a limit below 16 is 16", Png(600, 300), 8, 70, "P6 16 8"},
        {"a limit above 512 is 512", Png(600, 300), 1000, 70, "P6 512 256"},
        {"a tall image fits the height", Png(30, 300), 128, 70, "P6 12 128"},
        {"quality -1 is the encoder's default", Png(60, 30), 128, -1, "P6 60 30"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKRMemFile image;
        image.Write(c.image.data(), static_cast<unsigned int>(c.image.size()));
        CVKThumbnail thumbnail;
        ASSERT_EQ(CSCMArchiveObjMgr::generateThumbnail(image, nullptr, c.limit, c.limit, c.quality, thumbnail), 0);
        EXPECT_EQ(DjpegSize(dir, ThumbBytes(thumbnail)), c.djpeg);
    }

    // Quality 101 is taken as 70, -1 is not.
    const std::string png = Png(200, 100);
    // Each call encodes the same picture afresh, so differences in the bytes come from the quality
    // alone.
    auto jpegAt = [&](short quality) {
        CKRMemFile image;
        image.Write(png.data(), static_cast<unsigned int>(png.size()));
        CVKThumbnail thumbnail;
        EXPECT_EQ(CSCMArchiveObjMgr::generateThumbnail(image, nullptr, 128, 128, quality, thumbnail), 0);
        return ThumbBytes(thumbnail);
    };
    EXPECT_EQ(jpegAt(101), jpegAt(70));
    EXPECT_NE(jpegAt(-1), jpegAt(70));

    // A transparent image is laid on white; a disk file is read from its path.
    const std::string path = dir.Path("clear.png");
    WriteAll(path, Png(40, 40, true));
    CKRFile onDisk(S(path));
    CVKThumbnail clear;
    ASSERT_EQ(CSCMArchiveObjMgr::generateThumbnail(onDisk, nullptr, 128, 128, 70, clear), 0);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(clear.GetThumbData(), static_cast<int>(clear.GetThumbDataLength()), "JPEG"));
    // The transparent pixels are black underneath, so without a white ground the centre would come
    // out near 0. JPEG is lossy, hence 250 and not exactly 255.
    EXPECT_GE(qRed(decoded.pixel(20, 20)), 250);
    EXPECT_GE(qBlue(decoded.pixel(20, 20)), 250);
}

TEST(Thumbnail, RefusedImages)
{
    // A PNG whose header claims 100,000 x 100,000 pixels is never decoded.
    std::string ihdr("IHDR", 4);
    // PNG stores its numbers highest byte first: 100000 becomes 00 01 86 A0, once for the width
    // and once for the height.
    for (uint32_t side : {100000u, 100000u}) {
        ihdr += static_cast<char>(side >> 24);
        ihdr += static_cast<char>(side >> 16);
        ihdr += static_cast<char>(side >> 8);
        ihdr += static_cast<char>(side);
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    // The checksum covers the 4 type bytes and 13 data bytes. It has to be right, or the image
    // could be refused for a broken header instead of its size.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), 17));
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
    huge += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8)
        huge += static_cast<char>(crc >> shift);
    huge += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* format;
    };
    // A null format lets any image type through, while a named one admits only that type: the last
    // case is a valid JPEG and is refused all the same.
    const Case cases[] = {
        {"a header claiming 10^10 pixels", huge, nullptr},
        {"text", "just some text\n", nullptr},
        {"a JPEG where only PNG is allowed", Encode(QImage(8, 8, QImage::Format_RGB32), "JPEG"), "PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKRMemFile image;
        image.Write(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()));
        CVKThumbnail thumbnail;
        // A value set beforehand shows that a refusal clears the thumbnail and does not leave old
        // contents in it.
        thumbnail.m_nFirstAttribute = 5;
        EXPECT_EQ(CSCMArchiveObjMgr::generateThumbnail(image, c.format, 128, 128, 70, thumbnail), -9601);
        EXPECT_EQ(thumbnail.m_nFirstAttribute, 0u);
        EXPECT_EQ(thumbnail.GetThumbDataLength(), 0u);
    }
}

TEST(Thumbnail, NonImageRevisionIsCachedAsZeroAndNotDecodedAgain)
{
    Archive archive;
    const std::string version = archive.Save("this is no image\n");
    CVKThumbnail thumbnail;
    // Only the request that tries to decode the revision reports -9601. It also stores a record
    // with zero size and no image.
    EXPECT_EQ(archive.Get(version, thumbnail), -9601);
    EXPECT_EQ(ReadAll(archive.CachePath()), Cache(Record(version, 0, 0, "")));
    CVKThumbnail cached;
    cached.m_nFirstAttribute = 9;
    // A cached refusal returns 0, so a caller has to recognize it by the zero size and empty data,
    // not by the result.
    EXPECT_EQ(archive.Get(version, cached), 0);
    EXPECT_EQ(cached.m_nFirstAttribute, 0u);
    EXPECT_EQ(cached.GetThumbDataLength(), 0u);
}

TEST(Thumbnail, NewestRecordWinsForOneVersionAndForAList)
{
    ScratchDir dir;
    const std::string path = dir.Path("x.thumb");
    const CKRString cache = S(path);
    // Appends a record straight to the cache file with no archive involved, so short texts can
    // stand for images.
    const auto save = [&](const char* version, uint32_t width, const char* image) {
        CVKThumbnail thumbnail;
        thumbnail.m_nFirstAttribute = width;
        thumbnail.m_nSecondAttribute = 1;
        thumbnail.SetThumbData(image, static_cast<uint32_t>(strlen(image)));
        return CSCMArchiveObjMgr::saveCachedThumbnailForRevision(cache, S(version), thumbnail);
    };
    ASSERT_EQ(save("1.1", 10, "old"), 0);
    ASSERT_EQ(save("1.2", 20, "two"), 0);
    ASSERT_EQ(save("1.1", 11, "new"), 0);
    // Saving 1.1 again does not replace the first record: the width 10 one is still the oldest in
    // the file.
    EXPECT_EQ(PythonReading(path).substr(0, 8), "1.1 10 1");

    CVKThumbnail one;
    ASSERT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(cache, S("1.1"), one), 0);
    EXPECT_EQ(one.m_nFirstAttribute, 11u);
    EXPECT_EQ(ThumbBytes(one), "new");
    // A version without a record gives -9014, which is distinct from the -9602 for a damaged
    // cache.
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(cache, S("1.3"), one), -9014);

    CKRStringList versions;
    for (const char* v : {"1.2", "1.9", "1.1"})
        versions.AddStringToList(v);
    CVKThumbnailList list;
    // One version without a record makes the whole call return -9014, yet the others are still
    // filled in. The list runs parallel to the versions asked for, counted from 1, with null in
    // place of 1.9.
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailsForRevisions(cache, versions, list), -9014);
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(ThumbBytes(*list.GetThumbnailAt(1)), "two");
    EXPECT_EQ(list.GetThumbnailAt(2), nullptr);
    EXPECT_EQ(ThumbBytes(*list.GetThumbnailAt(3)), "new");
    // Takes out 1.9, the one version without a record, so the same request now succeeds.
    versions.DeleteStringAt(2);
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailsForRevisions(cache, versions, list), 0);

    CKRStringList analyzed;
    // For an intact cache the result is the number of bytes in the file, and the versions are
    // listed oldest first with repeats kept.
    EXPECT_EQ(CSCMArchiveObjMgr::analyzeThumbnailCacheFile(cache, CSCMArchiveObjMgr::eAnalyzeArchiveOnly, analyzed),
              static_cast<int>(ReadAll(path).size()));
    ASSERT_EQ(analyzed.GetCount(), 3u);
    EXPECT_EQ(Str(*analyzed.GetStringAt(1)), "1.1");
    EXPECT_EQ(Str(*analyzed.GetStringAt(2)), "1.2");
    EXPECT_EQ(Str(*analyzed.GetStringAt(3)), "1.1");

    CKRStringList none;
    // A cache that does not exist is no error: it counts as 0 bytes and no versions.
    EXPECT_EQ(CSCMArchiveObjMgr::analyzeThumbnailCacheFile(S(dir.Path("missing.thumb")),
                                                           CSCMArchiveObjMgr::eAnalyzeArchiveOnly, none),
              0);
    EXPECT_EQ(none.GetCount(), 0u);
}

TEST(Thumbnail, ListOfRevisionsFromArchiveAndCache)
{
    Archive archive;
    const std::string first = archive.Save(Png(300, 300));
    const std::string second = archive.Save(Png(64, 32));
    CKRStringList versions;
    // The newer revision is asked for first, with an empty version between the two, so the results
    // must follow the request and not the age of the revisions.
    for (const std::string& v : {second, std::string(), first})
        versions.AddStringToList(S(v));
    CVKThumbnailList list;
    ASSERT_EQ(archive.mgr.getFileThumbnails(S(kArchiveDirectory), S(kName), versions, list, 128, 128, 70, true), 0);
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetThumbnailAt(1)->m_nFirstAttribute, 64u);
    // An empty version keeps its place in the list. Its size of all ones sets it apart from the
    // zero size of a revision that is no image.
    EXPECT_EQ(list.GetThumbnailAt(2)->m_nFirstAttribute, 0xFFFFFFFFu);
    EXPECT_EQ(list.GetThumbnailAt(2)->m_nSecondAttribute, 0xFFFFFFFFu);
    EXPECT_EQ(list.GetThumbnailAt(2)->GetThumbDataLength(), 0u);
    EXPECT_EQ(DjpegSize(archive.dir, ThumbBytes(*list.GetThumbnailAt(3))), "P6 128 128");
    // Records are written in the order of the request, so the second revision comes first. The 6
    // is the length of " 64 32".
    EXPECT_EQ(PythonReading(archive.CachePath()).substr(0, second.size() + 6), second + " 64 32");
    EXPECT_EQ(Listing(archive.dir.Path("lockDir")), std::vector<std::string>{});
}

TEST(Thumbnail, UnterminatedCache)
{
    ScratchDir dir;
    const std::string path = dir.Path("x.thumb");
    // The full cache has 40 bytes. The first 20 hold the 6-byte head and 14 bytes of the record,
    // and the last four of them are not zero, so there is no end mark.
    const std::string cut = Cache(Record("1.1", 1, 2, "img")).substr(0, 20);
    CVKThumbnail thumbnail;
    thumbnail.SetThumbData("keep", 4);

    // Analyzing reports it and keeps it.
    WriteAll(path, cut);
    CKRStringList versions;
    EXPECT_EQ(CSCMArchiveObjMgr::analyzeThumbnailCacheFile(S(path), CSCMArchiveObjMgr::eAnalyzeArchiveOnly, versions),
              -9602);
    EXPECT_EQ(ReadAll(path), cut);
    // Saving refuses it.
    EXPECT_EQ(CSCMArchiveObjMgr::saveCachedThumbnailForRevision(S(path), S("1.2"), thumbnail), -9006);
    // A refused save must not add to the file or repair it.
    EXPECT_EQ(ReadAll(path), cut);
    // Reading deletes it; the next save starts a new cache.
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(S(path), S("1.1"), thumbnail), -9602);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(CSCMArchiveObjMgr::saveCachedThumbnailForRevision(S(path), S("1.2"), thumbnail), 0);
    // The failed read also emptied the thumbnail, so the new record has zero size and no image
    // although "keep" was set at the start.
    EXPECT_EQ(ReadAll(path), Cache(Record("1.2", 0, 0, "")));

    // A foreign file is left alone by every reader and writer.
    WriteAll(path, std::string("GIF89a") + std::string(4, '\0'));
    // The four zeros look like an end mark, but the first two bytes are wrong. The result is the
    // same -9602 as for an unterminated cache, only here the file is not deleted.
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(S(path), S("1.1"), thumbnail), -9602);
    EXPECT_EQ(CSCMArchiveObjMgr::saveCachedThumbnailForRevision(S(path), S("1.2"), thumbnail), -9006);
    EXPECT_EQ(ReadAll(path).substr(0, 6), "GIF89a");
}

TEST(Thumbnail, DamagedRecordsAreRefusedBeforeAllocating)
{
    ScratchDir dir;
    const std::string path = dir.Path("x.thumb");
    // This record is the older one in each case. The walk starts at the end, so it meets the
    // changed record before it can reach 1.1.
    const std::string good = Record("1.1", 1, 2, "img");
    // Image length 0xFFFFFFF0 under a record length that fits the file.
    std::string hugeImage = Record("1.2", 1, 2, "abcd");
    // The offset skips record length, version length, the 3 version bytes, width and height, and
    // so lands on the lowest byte of the image length. In 32 bits 0xFFFFFFF0 + 16 wraps to 0, so a
    // careless sum would look small enough.
    hugeImage[4 + 4 + 3 + 8] = '\xf0';
    for (int i = 1; i < 4; ++i)
        hugeImage[4 + 4 + 3 + 8 + i] = '\xff';
    // A version length beyond the record.
    std::string longVersion = Record("1.2", 1, 2, "abcd");
    // Claims 64 version bytes in a record whose length is 3 + 4 + 16 = 23.
    longVersion[4] = '\x40';
    // A record length beyond the bytes before it, at both ends.
    std::string beyond = Record("1.2", 1, 2, "abcd");
    // Both copies say 127, so they agree with each other, but the whole file has only 71 bytes.
    beyond[0] = beyond[beyond.size() - 4] = '\x7f';
    // Leading and trailing lengths that differ end the walk: older records
    // are not found, nothing is damaged.
    std::string unequal = Record("1.2", 1, 2, "abcd");
    // The leading length now says 21 and the trailing one still 23.
    unequal[0] = '\x15';

    struct Case
    {
        const char* what;
        std::string records;
        int result;
    };
    const Case cases[] = {
        {"image length", good + hugeImage, -9602},
        {"version length", good + longVersion, -9602},
        {"record length", good + beyond, -9602},
        {"unequal lengths", good + unequal, -9014},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, Cache(c.records));
        CVKThumbnail thumbnail;
        // 1.1 is present in every file, yet no case may return it, as the walk has to stop at the
        // newer record.
        EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(S(path), S("1.1"), thumbnail), c.result);
        EXPECT_EQ(thumbnail.GetThumbDataLength(), 0u);
        // These files end properly, so unlike an unterminated cache they are not deleted by a
        // read.
        EXPECT_EQ(ReadAll(path), Cache(c.records));
        CKRStringList versions;
        const int analyzed =
            CSCMArchiveObjMgr::analyzeThumbnailCacheFile(S(path), CSCMArchiveObjMgr::eAnalyzeArchiveOnly, versions);
        // Unequal lengths are not treated as damage here either: analyzing returns the full file
        // size.
        EXPECT_EQ(analyzed, c.result == -9602 ? -9602 : static_cast<int>(Cache(c.records).size()));
    }
}

TEST(Thumbnail, RecordWriteCutShortIsCutBack)
{
    ScratchDir dir;
    const std::string path = dir.Path("x.thumb");
    const std::string old = Cache(Record("1.1", 1, 2, "img"));
    WriteAll(path, old);
    // A child whose file size limit lets only part of the record reach the
    // disk; the write comes back short.
    fflush(nullptr);
    // The size limit holds for the whole process and a lowered hard limit cannot normally be
    // raised again, so it is set in a child that ends right after the save.
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal kills the process that exceeds the limit. Ignored, it lets the
        // write report the failure so that the save can clean up.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // The old cache has 40 bytes and may grow to 50, while the new record needs 3 + 100 + 24 =
        // 127.
        limit.rlim_cur = limit.rlim_max = old.size() + 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        CVKThumbnail thumbnail;
        const std::string image(100, 'x');
        thumbnail.SetThumbData(image.data(), static_cast<uint32_t>(image.size()));
        // _exit leaves without running the test framework's exit handlers a second time. An exit
        // status keeps only 8 bits, so -9006 arrives as 9006 % 256 = 46.
        _exit(-CSCMArchiveObjMgr::saveCachedThumbnailForRevision(S(path), S("1.2"), thumbnail) % 256);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9006 % 256);
    // The file must be back to its old bytes, end mark included; otherwise the next read would
    // take it for unterminated and delete it.
    EXPECT_EQ(ReadAll(path), old);
    CVKThumbnail found;
    EXPECT_EQ(CSCMArchiveObjMgr::getCachedThumbnailForRevision(S(path), S("1.1"), found), 0);
}
