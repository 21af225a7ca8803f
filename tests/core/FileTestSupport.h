// Helpers of the file-layer tests: a scratch directory removed afterwards,
// and whole-file reads and writes that do not go through the code under
// test.
#pragma once

#include <gtest/gtest.h>

#include "ScopedTempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ScratchDir
{
public:
    // A fresh folder in parent (null: TMPDIR or /tmp).
    explicit ScratchDir(const char* parent = nullptr) : m_dir("core4-test", parent != nullptr ? parent : "") {}

    bool ok() const { return m_dir.ok(); }
    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir.Path(name); }

private:
    testsupport::ScopedTempDir m_dir;  // removed with its files at the end
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline unsigned int ModeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}
