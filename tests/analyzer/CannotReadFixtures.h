// Helpers of the tests of stored files that cannot be read: sample
// databases from the fixture generator, the ways a stored file or folder is
// made unusable, a manifest of a folder that never opens a FIFO, and a run
// of the analyze pass in a child process that drops to the unprivileged
// user "nobody" when the tests run as root (root reads every file, so only
// an unprivileged run meets a permission problem).
#pragma once

#include "FixtureArchives.h"
#include "MainlineTestSupport.h"
#include "ServerFixture.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cannotread {

constexpr int kNobody = 65534;

// A mainline of the fixture generator: base branch "Main" with the
// repositories Main/src (archive directory aaaaaaab) and Main/src/lib
// (aaaaaaac), the branch "dev" made from Main/src, and the generator's
// archived files (readme.txt, main.c, ...) in Main's own directory
// aaaaaaaa.
inline bool WriteSampleMainline(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    {
        CMainlineFixtureBuilder builder(CKRString(folder.c_str()), "Main", mainlinetest::SampleDate());
        if (!builder.Ok())
            return false;
        CRepositoryObj* src = builder.AddRepository(builder.BaseRoot(), "src");
        if (src == nullptr || builder.AddRepository(*src, "lib") == nullptr ||
            builder.AddBranch({1, "dev", "Main/src", 0}) == nullptr || !builder.Save())
            return false;
    }
    return fixture::AddArchivedFiles(CKRString(folder.c_str()), CKRString("admin"));
}

// The fixture generator's server database (server) or WriteSampleMainline
// in folder.
inline bool WriteSampleDatabase(bool server, const std::string& folder)
{
    return server ? MakeServerFixture(CKRString(folder.c_str())) : WriteSampleMainline(folder);
}

// Every entry below the folder by relative path: a regular file's bytes,
// otherwise its kind. Lock files and "workDir" (made by opening a database
// and by the archive object manager) are left out. Nothing is opened but
// regular files, so a FIFO never blocks.
inline std::map<std::string, std::string> Manifest(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = std::filesystem::relative(it->path(), folder).string();
        if (name == "workDir" || name.find(".lck") != std::string::npos || name.find(".LCK") != std::string::npos)
            continue;
        struct stat status {};
        if (::lstat(it->path().c_str(), &status) != 0)
            continue;
        if (S_ISREG(status.st_mode))
            entries[name] = ReadBytes(it->path().string());
        else
            entries[name] = S_ISDIR(status.st_mode) ? "<folder>" : S_ISFIFO(status.st_mode) ? "<fifo>" : "<other>";
        entries[name] += "|mode " + std::to_string(status.st_mode & 07777);
    }
    return entries;
}

// Makes the tree below path (path included) belong to the unprivileged
// user when the tests run as root, so that a run as that user can read and
// repair everything that was not made unreadable on purpose.
inline void GiveToNobody(const std::string& path)
{
    if (::geteuid() != 0)
        return;
    ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
    ::lchown(path.c_str(), kNobody, kNobody);
    if (!std::filesystem::is_directory(path))
        return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        ::lchown(entry.path().c_str(), kNobody, kNobody);
}

// How a stored file or folder is made unusable.
enum class Fault
{
    Unreadable,  // no read permission for the user of the run
    Fifo,        // a FIFO in its place
    InPlace,     // a folder in place of a file, a regular file in place of a folder
    Missing      // not there
};

inline const char* FaultName(Fault fault)
{
    switch (fault) {
    case Fault::Unreadable: return "unreadable";
    case Fault::Fifo: return "FIFO";
    case Fault::InPlace: return "in place";
    case Fault::Missing: return "missing";
    }
    return "";
}

// Applies the fault to path. An unreadable entry belongs to root (as root)
// and has no permission bits for anyone else; not as root, it loses its
// owner's bits, which stops its owner too.
inline void Apply(Fault fault, const std::string& path)
{
    const bool folder = std::filesystem::is_directory(path);
    switch (fault) {
    case Fault::Unreadable:
        if (::geteuid() == 0) {
            ::lchown(path.c_str(), 0, 0);
            ::chmod(path.c_str(), folder ? 0700 : 0600);
        } else {
            ::chmod(path.c_str(), 0);
        }
        break;
    case Fault::Fifo:
        std::filesystem::remove_all(path);
        ::mkfifo(path.c_str(), 0600);
        GiveToNobody(path);
        break;
    case Fault::InPlace:
        std::filesystem::remove_all(path);
        if (folder)
            WriteBytes(path, "not a folder\n");
        else
            std::filesystem::create_directory(path);
        GiveToNobody(path);
        break;
    case Fault::Missing:
        std::filesystem::remove_all(path);
        break;
    }
}

// Runs run in a child process, as the unprivileged user when the tests
// run as root; what it gave back (result -2 when the child failed).
inline mainlinetest::PassRun RunUnprivileged(const std::function<mainlinetest::PassRun()>& run)
{
    mainlinetest::PassRun result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(3);
        const mainlinetest::PassRun done = run();
        std::string out = std::to_string(done.result);
        out += '\0';
        out += done.summary;
        for (const std::string& text : done.texts) {
            out += '\0';
            out += text;
        }
        for (size_t at = 0; at < out.size();) {
            const ssize_t wrote = ::write(fds[1], out.data() + at, out.size() - at);
            if (wrote <= 0)
                break;
            at += static_cast<size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string in;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        in.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t end = in.find('\0', start);
        parts.push_back(in.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.size() < 2 || parts[0].empty())
        return result;
    result.result = std::stoi(parts[0]);
    result.summary = parts[1];
    result.texts.assign(parts.begin() + 2, parts.end());
    return result;
}

// One analyze (repair false) or repair pass over folder with the options
// (letters of the command line: c, d, e, l) run in a child process, as the
// unprivileged user when the tests run as root.
inline mainlinetest::PassRun RunPassUnprivileged(const std::string& folder, bool repair, const std::string& options)
{
    return RunUnprivileged([&] {
        return mainlinetest::RunPass(folder, repair, [&](CSCMAnalyzer& e) {
            e.m_bCrossCheckArchiveFiles = options.find('c') != std::string::npos;
            e.m_bAnalyzeArchiveDeltaFiles = options.find('d') != std::string::npos;
            e.m_bExtractAllRevisions = options.find('e') != std::string::npos;
        });
    });
}

// True when one report text of the run holds every one of the pieces.
inline bool HasLineWith(const mainlinetest::PassRun& run, const std::vector<std::string>& pieces)
{
    for (const std::string& text : run.texts) {
        bool all = true;
        for (const std::string& piece : pieces)
            all = all && text.find(piece) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

}  // namespace cannotread
