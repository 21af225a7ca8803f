// Helpers of the archive file tests: files as byte strings, a captured log,
// a pinned clock, time zone and locale, and archive objects filled for a
// save.
#pragma once

#include "DeltaFileUtil.h"
#include "KRClock.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "SCMArchiveInfoFile.h"
#include "VKDateTime.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace archive_test {

using delta_test::ScratchDir;

inline CKRString S(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

inline std::string Str(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Runs a shell command and returns what it prints on standard output;
// exitStatus (when given) receives pclose's status.
std::string RunCommand(const std::string& command, int* exitStatus = nullptr);

// Names in a directory, sorted.
std::vector<std::string> Listing(const std::string& directory);

// Collects "level:text" of every log line while alive.
struct LogCapture
{
    std::vector<std::string> lines;
    KRLogSink previous;
    LogCapture()
    {
        previous = SetLogSink([this](const KRLogRecord& r) { lines.push_back(std::to_string(r.level) + ":" + r.text); });
    }
    ~LogCapture() { SetLogSink(previous); }
};

// Pins the clock at a GMT instant, and TZ and LC_ALL, while alive.
class PinnedEnvironment
{
public:
    PinnedEnvironment(int64_t secondsSince1970, const char* zone, const char* locale);
    ~PinnedEnvironment();
    PinnedEnvironment(const PinnedEnvironment&) = delete;
    PinnedEnvironment& operator=(const PinnedEnvironment&) = delete;

private:
    KRClockSource m_clock;
    std::string m_zone;
    bool m_hadZone;
    std::string m_locale;
};

// The current time of the (pinned) clock as stored in a header.
inline double NowSeconds()
{
    return CVKDateTime(kDateTimeNowGMT).GetSeconds();
}

// Fills what the manager sets before saving a revision made from the
// revision from (for a new file: the first revision's number).
void PrepareSave(CSCMArchiveInfoFile& info, const std::string& from, const std::string& label,
                 const std::string& comment, uint32_t fileSize = 10);

// Saves one revision of name in directory (the delta is deltaBytes) and
// commits it; returns the save's status.
int SaveAndCommit(CSCMArchiveInfoFile& info, const std::string& directory, const std::string& name,
                  const std::string& deltaBytes);

}  // namespace archive_test
