// A scratch folder of a benchmark, removed with everything in it at the
// end: made below the folder an environment variable names (e.g. /dev/shm
// to keep the disk out of the figures), otherwise below the system's
// temporary folder. Path() is empty when the folder could not be made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

class BenchFolder
{
public:
    BenchFolder(const char* parentVariable, const char* prefix)
    {
        const char* parent = std::getenv(parentVariable);
        std::string pattern =
            (parent != nullptr ? std::string(parent) : std::filesystem::temp_directory_path().string()) + "/" +
            prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
