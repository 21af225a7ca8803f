// A mainline for the benchmarks of runs that change it (compact, repair):
// generated once per process into $TMPDIR (or /tmp) and removed at the
// end, or, with the environment variable naming a folder, generated there
// only when that folder does not exist yet and kept. Each iteration works
// on a fresh copy of it.
#pragma once

#include "SCMAnalyzer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

class PristineMainline
{
public:
    // generate writes the mainline into the (new, empty) folder it is given;
    // stem names the temporary folder.
    PristineMainline(const char* environmentVariable, const char* stem,
                     const std::function<bool(const std::string&)>& generate)
    {
        const char* kept = std::getenv(environmentVariable);
        m_kept = kept != nullptr && *kept != '\0';
        if (m_kept && std::filesystem::exists(kept)) {
            m_path = kept;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = m_kept ? std::string(kept)
                                        : std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + stem +
                                              "-" + std::to_string(getpid());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        if (generate(path))
            m_path = path;
    }
    ~PristineMainline()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path + "-work");
        if (!m_path.empty() && !m_kept)
            std::filesystem::remove_all(m_path);
    }
    PristineMainline(const PristineMainline&) = delete;
    PristineMainline& operator=(const PristineMainline&) = delete;

    // The mainline; empty when it could not be generated.
    const std::string& Path() const { return m_path; }
    // Replaces the work copy by a fresh copy of the mainline; its path.
    std::string FreshCopy() const
    {
        const std::string work = m_path + "-work";
        std::filesystem::remove_all(work);
        std::filesystem::copy(m_path, work, std::filesystem::copy_options::recursive);
        return work;
    }

    // Outside the timing: points engine at a fresh copy. False, with the
    // benchmark's error set, when there is no mainline or the engine does
    // not take it.
    bool StartOnFreshCopy(benchmark::State& state, CSCMAnalyzer& engine) const
    {
        if (m_path.empty()) {
            state.SkipWithError("the mainline could not be generated");
            return false;
        }
        state.PauseTiming();
        const std::string work = FreshCopy();
        const bool taken = engine.SetDBDirectory(CKRString(work.c_str()), nullptr) == 0;
        if (!taken)
            state.SkipWithError("not a mainline");
        state.ResumeTiming();
        return taken;
    }

private:
    std::string m_path;   // the mainline directory
    bool m_kept = false;  // named by the environment: never removed
};
