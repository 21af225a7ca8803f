// Helpers of the cache operation tests: a scratch folder removed at the
// end, a scenario over a new mainline in it, the log lines of a test, and
// a record of the mainline's files to tell what an operation wrote.
#pragma once

#include "CacheScenario.h"
#include "RepositoryCacheFrame.h"

#include "KRLogSink.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "ScopedTempDir.h"
#include "VKDateTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cachetest
{
// A fresh folder under the temporary directory, removed at the end.
class ScratchDir
{
public:
    explicit ScratchDir(const std::string& parent = std::filesystem::temp_directory_path().string())
        : m_dir("cacheop", parent)
    {
    }

    std::string Path(const std::string& name = std::string()) const { return m_dir.Path(name); }

private:
    testsupport::ScopedTempDir m_dir;
};

// A folder in memory (/dev/shm) when the machine has one, else the
// temporary directory: for tests whose many synced writes would otherwise
// wait on the disk.
inline std::string MemoryBackedTemp()
{
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
               ? std::string("/dev/shm")
               : std::filesystem::temp_directory_path().string();
}

// A new mainline "Main" in a scratch folder with a loaded cache; with
// fixedClock the clock stands at 2019-01-01 until the test moves it
// (scenario.SetNow), so that dates in 2019 lie after the mainline's birth.
struct Mainline
{
    ScratchDir dir;
    CCacheScenario scenario;
    explicit Mainline(bool caseSensitive = false,
                      const std::string& parent = std::filesystem::temp_directory_path().string(),
                      bool fixedClock = false)
        : dir(parent), scenario(CKRString(dir.Path().c_str()), CKRString("Main"), caseSensitive, fixedClock)
    {
        EXPECT_TRUE(scenario.Ok()) << scenario.FailureText();
    }
    CRepositoryCache& Cache() { return scenario.Cache(); }
    CRepositoryObj* Repo(const char* path, uint32_t branch = 0) { return Cache().FindRepositoryObj(path, branch); }
    CRepositoryFile* File(const char* path, uint32_t branch = 0) { return Cache().FindRepositoryFile(path, branch); }
};

// Noon of a day of 2019 (GMT).
inline CVKDateTime Day(short month, short day)
{
    return CVKDateTime(2019, month, day, 12, 0, 0);
}

// A branch record entered and written with the record writers only (its
// tree is neither made nor loaded: it is flagged cache on demand).
inline CSCMBranch* AddBranchRecord(CRepositoryCache& cache, uint32_t id, const char* name, int16_t type,
                                   uint32_t owner = 0, bool removed = false, uint32_t parent = 0)
{
    auto* branch = new CSCMBranch;
    branch->m_nDBRecordID = id;
    branch->m_strName = name;
    branch->m_nType = type;
    branch->m_nOwner = owner;
    branch->m_nParent = parent;
    branch->m_bMarkedForDeletion = removed ? 1 : 0;
    branch->m_strRootPath = "Main";
    branch->m_strRootArchiveBaseName = "aaaaaaaa";
    branch->m_nFlags = kSCMBranchFlagCachedOnDemand;
    cache.m_branchList.AddSCMBranchToList(branch);
    cache.m_database.WriteBranchList(cache.m_branchList);
    return branch;
}

// Records every log line (level and text) while alive.
class LogCapture
{
public:
    LogCapture()
    {
        m_previous = SetLogSink([this](const KRLogRecord& r) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({r.level, r.text ? r.text : ""});
        });
    }
    ~LogCapture() { SetLogSink(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Has(int level, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    std::string All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const auto& line : m_lines)
            text += std::to_string(line.first) + " " + line.second + "\n";
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
    KRLogSink m_previous;
};
// Every regular file below folder by its relative path, with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The repository object files (".rpo") below folder, as FilesBelow gives them.
inline std::map<std::string, std::string> ObjectFilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : FilesBelow(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".rpo") == 0)
            files[name] = bytes;
    return files;
}

// The records of a history (the bytes of its chain up to the closing 0),
// or "" when there is none; what stands behind the chain is no history.
inline std::string HistoryRecords(const std::string& bytes)
{
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        const uint32_t length = uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
        if (length == 0 || length > bytes.size() - at - 4)
            break;
        at += 4 + length;
    }
    return bytes.size() < 2 ? std::string() : bytes.substr(2, at - 2);
}

}  // namespace cachetest
