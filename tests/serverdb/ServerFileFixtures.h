// Helpers of the server list file tests: files framed by hand, a manifest
// of a directory that shows any write, and running the independent Python
// tools beside the tests.
#pragma once

#include "DbTestSupport.h"

#include "KRFile.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace serverdbtest {

using dbtest::LogCapture;
using dbtest::ReadWhole;
using dbtest::ScratchDir;
using dbtest::WriteWhole;

inline CKRString S(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

// A list file as bytes: version, letter and the whole request buffer.
inline std::string Framed(char version, char letter, const CKRReqBuffer& buffer)
{
    std::string bytes{version, letter};
    bytes.append(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
    return bytes;
}

// Every file below a directory with what shows a write: inode, change time,
// size and CRC-32 of the content.
using Manifest = std::map<std::string, std::tuple<unsigned long, long long, unsigned long, unsigned int>>;

inline Manifest ManifestOf(const std::string& directory)
{
    Manifest manifest;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const long long changed = static_cast<long long>(status.st_ctim.tv_sec) * 1000000000LL +
                                  status.st_ctim.tv_nsec;
        manifest[std::filesystem::relative(entry.path(), directory).string()] = {
            static_cast<unsigned long>(status.st_ino), changed, static_cast<unsigned long>(status.st_size),
            buildCRC32(CKRString(entry.path().c_str()))};
    }
    return manifest;
}

// The standard output of a command, and its exit status.
inline std::string CommandOutput(const std::string& command, int* status = nullptr)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe)
        return output;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        output.append(chunk, got);
    const int result = pclose(pipe.release());
    if (status != nullptr)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// Writes the file `which` of older_server_files.py (the older versions of
// the server's files) at path.
inline void WriteOlderFile(const std::string& which, const std::string& path)
{
    int status = -1;
    CommandOutput("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/serverdb/older_server_files.py' " + which + " '" +
                      path + "'",
                  &status);
    ASSERT_EQ(status, 0) << which;
}

// True when the text occurs in the bytes of any file below the directory.
inline bool AnyFileContains(const std::string& directory, const std::string& text)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.is_regular_file() && dbtest::ReadWhole(entry.path().string()).find(text) != std::string::npos)
            return true;
    return false;
}

// The process's peak resident size in kilobytes: a test compares it before
// and after reading a file whose stored length claims gigabytes.
inline long PeakKilobytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace serverdbtest
