// Helpers of the repository database file tests: a scratch folder, an
// initialised database over it, the log lines of a test, and whole-file
// bytes.
#pragma once

#include "KRLogSink.h"
#include "KRString.h"
#include "RepositoryDatabase.h"
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace repodbtest
{
using Bytes = std::vector<unsigned char>;

// A fresh folder under the temporary directory, removed at the end.
class ScratchDir
{
public:
    std::string Path(const std::string& name = std::string()) const { return m_dir.Path(name); }
    CKRString Dir() const { return CKRString(m_dir.path().c_str()); }
    CKRString File(const std::string& name) const { return CKRString(Path(name).c_str()); }

private:
    testsupport::ScopedTempDir m_dir{"repodb"};
};

// Records every log line (level and text) while alive.
class LogCapture
{
public:
    struct Line
    {
        int level;
        std::string text;
        std::string detail1;  // empty when none was passed
    };

    LogCapture()
    {
        m_previous = SetLogSink([this](const KRLogRecord& r) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back({r.level, r.text ? r.text : "", r.detail1 ? r.detail1 : ""});
        });
    }
    ~LogCapture() { SetLogSink(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Has(int level, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Line& line : m_lines)
            if (line.level == level && line.text == text)
                return true;
        return false;
    }
    bool HasPrefix(int level, const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Line& line : m_lines)
            if (line.level == level && line.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Every line as "level: text", one a line (for failure messages).
    std::string All() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const Line& line : m_lines)
            all += std::to_string(line.level) + ": " + line.text + "\n";
        return all;
    }
    int Count(int level) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const Line& line : m_lines)
            count += line.level == level ? 1 : 0;
        return count;
    }
    // The first line of that level and text; a line of level -1 when none.
    Line Find(int level, const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Line& line : m_lines)
            if (line.level == level && line.text == text)
                return line;
        return {-1, "", ""};
    }
    const std::vector<Line>& Lines() const { return m_lines; }
    void Clear() { m_lines.clear(); }

private:
    mutable std::mutex m_mutex;  // threads of the lock tests log at once
    std::vector<Line> m_lines;
    KRLogSink m_previous;
};

inline Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Initialises db over dir, which receives a bare base file "Main_base.rpo"
// (its two header bytes) unless it already holds one.
inline void InitializeOver(const ScratchDir& dir, CRepositoryDatabase& db)
{
    if (!std::filesystem::exists(dir.Path("Main_base.rpo")))
        WriteAll(dir.Path("Main_base.rpo"), Bytes{CRepositoryDatabase::kBaseFileVersion, 'b'});
    ASSERT_TRUE(db.Initialize(dir.Dir(), nullptr));
}

// A scratch folder with a database initialised over it.
struct InitialisedMainline
{
    ScratchDir dir;
    CRepositoryDatabase db;
    InitialisedMainline() { InitializeOver(dir, db); }
};

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Little-endian pieces of hand-built stored bodies.
inline void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void PutU16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
inline void PutString(Bytes& out, const std::string& bytes)
{
    PutU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}
inline void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}
}  // namespace repodbtest
