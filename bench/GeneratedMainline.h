// A large mainline for the benchmarks, written once by the fixture builder
// in a child process (so that building it does not count toward the
// benchmark process's memory) into a new folder under the temporary
// directory, which is removed afterwards; or a folder made beforehand by
// qscmmkfixture --large, named by an environment variable.
#pragma once

#include "MainlineFixtureBuilder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class GeneratedMainline
{
public:
    // A mainline "Main" of that many repositories and files, each file with
    // versionsPerFile versions; the folder named by environmentVariable
    // instead when it is set.
    GeneratedMainline(const char* environmentVariable, unsigned int repositories, unsigned int files,
                      unsigned int versionsPerFile)
    {
        if (const char* given = std::getenv(environmentVariable)) {
            m_path = given;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "qscm-benchXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
        m_owned = true;
        const pid_t child = fork();
        if (child == 0) {
            CVKDateTime when;
            when.SetWithCurrentDateTime();
            const bool ok = CMainlineFixtureBuilder::WriteLargeMainline(m_path.c_str(), "Main", repositories, files,
                                                                        when, versionsPerFile);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "could not write the mainline into %s\n", m_path.c_str());
            std::abort();
        }
    }
    ~GeneratedMainline()
    {
        if (m_owned)
            std::filesystem::remove_all(m_path);
    }
    GeneratedMainline(const GeneratedMainline&) = delete;
    GeneratedMainline& operator=(const GeneratedMainline&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;    // the mainline directory
    bool m_owned = false;  // made here, removed at the end
};
