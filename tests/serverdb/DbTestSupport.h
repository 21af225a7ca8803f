// Helpers shared by the server and repository database tests: a scratch
// directory, a log sink that keeps every line, whole-file reads and
// writes, and a second process (Debian's Python) that holds a lock file.
#pragma once

#include "KRLogSink.h"
#include "ScopedTempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace dbtest {

// A fresh directory removed with everything in it at the end.
class ScratchDir
{
public:
    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    testsupport::ScopedTempDir m_dir{"qscmdbtest"};
};

// Collects every log line while alive.
class LogCapture
{
public:
    LogCapture()
    {
        // The sink holds a pointer to this object, which is why copying is deleted. SetLogSink
        // hands back the sink it replaced, so captures can nest: the inner one takes the lines,
        // and the outer one resumes when it ends. They must end in reverse order of creation.
        m_previous = SetLogSink([this](const KRLogRecord& record) {
            // A null text is kept as an empty string, because building a std::string from a null
            // pointer is undefined.
            m_lines.emplace_back(record.level, record.text != nullptr ? record.text : "");
        });
    }
    ~LogCapture() { SetLogSink(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Matches the level and the whole text exactly; to look for part of a line, search the result
    // of Dump.
    bool Has(int level, const std::string& text) const
    {
        for (const auto& line : m_lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    int Count(int level) const
    {
        int n = 0;
        for (const auto& line : m_lines)
            n += line.first == level ? 1 : 0;
        return n;
    }
    std::string Dump() const
    {
        std::string all;
        for (const auto& line : m_lines)
            all += std::to_string(line.first) + ": " + line.second + "\n";
        return all;
    }
    void Clear() { m_lines.clear(); }

private:
    KRLogSink m_previous;
    std::vector<std::pair<int, std::string>> m_lines;
};

inline std::string ReadWhole(const std::string& path)
{
    // A file that cannot be opened gives an empty string, so a caller that must tell missing from
    // empty has to ask Exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    // Replaces the old content. The stream closes on return, so a read that follows sees the new
    // bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Bytes(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Another process holding a POSIX record lock (fcntl.lockf) on a file
// until this object goes away.
class ForeignLockHolder
{
public:
    // A second process is needed because POSIX record locks never conflict within one process. The
    // constructor waits for the child's reply, so the lock is already held or has already failed
    // when it returns.
    explicit ForeignLockHolder(const std::string& path)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            // Append mode keeps the file's content, LOCK_NB fails at once instead of waiting, and
            // the final read keeps the process and its lock alive until the pipe on its standard
            // input closes.
            const char* script =
                "import fcntl,sys\n"
                "f=open(sys.argv[1],'a')\n"
                "fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
                "sys.stdout.write('locked\\n');sys.stdout.flush()\n"
                "sys.stdin.read()\n";
            ::execl("/usr/bin/python3", "python3", "-c", script, path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_toChild = toChild[1];
        // Six letters and a terminating zero. If the script fails, its output closes without the
        // word, the read comes up short and Held stays false.
        char reply[7] = {};
        m_held = ::read(fromChild[0], reply, 6) == 6 && std::string(reply) == "locked";
        ::close(fromChild[0]);
    }
    ~ForeignLockHolder() { Release(); }
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    bool Held() const { return m_held; }
    // Ends the other process, which drops its lock.
    void Release()
    {
        // Closing the pipe ends the script's last read. It has to come before waitpid, which would
        // otherwise wait for a child that never exits.
        if (m_toChild >= 0)
            ::close(m_toChild);
        m_toChild = -1;
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        // The reset values make a second Release, such as the destructor's after an explicit one,
        // do nothing.
        m_pid = -1;
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    bool m_held = false;
};

}  // namespace dbtest
