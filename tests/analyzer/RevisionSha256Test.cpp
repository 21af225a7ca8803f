// CRevisionSha256 against two independent SHA-256 implementations, Qt's and
// Python's hashlib, on the lengths where padding changes shape, on input
// that starts off alignment, and fed in uneven pieces; both its paths (the
// processor's SHA extensions, where present, and the portable one).
#include "SCMAnalyzerArchiveMergeDigest.h"

#include "CommandOutput.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Bytes that vary with position, so that a block out of place shows.
std::string Bytes(size_t length)
{
    std::string bytes(length, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string Hex(const QByteArray& digest)
{
    return digest.toHex().toStdString();
}

// hashlib.sha256 of the bytes, via a file.
std::string PythonSha256(const std::string& bytes)
{
    char path[] = "/tmp/sha256-test-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return "write failed";
    ::close(fd);
    const std::string command =
        std::string("/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' ") +
        path;
    std::string out = CommandOutput(command);
    ::unlink(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string Ours(const char* data, size_t length, bool hardware, size_t piece)
{
    CRevisionSha256 hash(hardware);
    for (size_t done = 0; done < length; done += piece)
        hash.addData(data + done, std::min(piece, length - done));
    return Hex(hash.result());
}

TEST(RevisionSha256, MatchesQtAndHashlibOnEveryPaddingShapeBothPaths)
{
    const std::string large = Bytes((1u << 20) + 7);
    struct Case
    {
        size_t length;
        size_t offset;  // start this far into the buffer: off alignment
    };
    const std::vector<Case> cases = {{0, 0},   {1, 0},    {55, 0},   {56, 0},   {63, 0},
                                     {64, 0},  {65, 0},   {119, 0},  {120, 0},  {128, 0},
                                     {1000, 3}, {4097, 1}, {large.size() - 5, 5}};
    // Hashlib once per distinct input, as a cross-check of Qt's answer too.
    for (const Case& c : cases) {
        const std::string input = large.substr(c.offset, c.length);
        const std::string expected = PythonSha256(input);
        ASSERT_EQ(expected,
                  Hex(QCryptographicHash::hash(QByteArray(input.data(), static_cast<int>(input.size())),
                                               QCryptographicHash::Sha256)))
            << "length " << c.length;
        const char* data = large.data() + c.offset;
        for (const bool hardware : {true, false}) {
            for (const size_t piece : {size_t(1) << 30, size_t(1), size_t(63), size_t(64), size_t(65), size_t(4096)}) {
                if (piece == 1 && c.length > 5000)
                    continue;
                EXPECT_EQ(expected, Ours(data, c.length, hardware, piece))
                    << "length " << c.length << " offset " << c.offset << " hardware " << hardware << " piece " << piece;
            }
        }
    }
}

TEST(RevisionSha256, UsesTheExtensionsExactlyWhenAvailableAndAllowed)
{
    EXPECT_EQ(CRevisionSha256(true).UsesHardware(), CRevisionSha256::HardwareAvailable());
    EXPECT_FALSE(CRevisionSha256(false).UsesHardware());
}

}  // namespace
