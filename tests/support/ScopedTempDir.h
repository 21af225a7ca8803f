// A scratch folder of a test: made empty under TMPDIR (or /tmp) and removed
// with everything in it when the object goes, and the temporary folder of
// a child that a crash may end. Used by the scratch folders of every test
// folder and by the crash tests.
//
// Only the process that made the folder removes it: a forked child that
// runs its destructors (a worker ending through exit, a copy of a fixture)
// leaves its parent's folder alone. A child that is killed or ends through
// _exit removes nothing: its parent gives it a folder of its own for its
// temporaries (ChildTemporaries) and removes that once the child is
// reaped.
#pragma once

#include "KRFileFaults.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// TMPDIR when it names a folder, else /tmp.
inline std::string TempRoot()
{
    const char* set = std::getenv("TMPDIR");
    std::error_code error;
    if (set != nullptr && *set != '\0' && std::filesystem::is_directory(set, error))
        return set;
    return "/tmp";
}

// Removes path and everything under it, without following symbolic links;
// quiet when it is gone already. Made writable first where a test took the
// write permission away, so that nothing stays behind.
inline void RemoveTree(const std::string& path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        return;
    std::error_code error;
    fs::remove_all(path, error);
    if (!error)
        return;
    for (auto entry = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

class ScopedTempDir
{
public:
    // A fresh folder named prefix + six unique characters in parent (empty:
    // TempRoot()); ok() is false when it could not be made.
    explicit ScopedTempDir(const std::string& prefix = "qscm-test", const std::string& parent = std::string())
        : m_owner(::getpid())
    {
        std::string pattern = (parent.empty() ? TempRoot() : parent) + "/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ScopedTempDir()
    {
        if (::getpid() == m_owner)
            RemoveTree(m_path);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    // The folder itself, without a closing slash (empty when not made).
    const std::string& path() const { return m_path; }
    // An entry of the folder (name empty: the folder itself).
    std::string Path(const std::string& name) const { return name.empty() ? m_path : m_path + "/" + name; }

private:
    std::string m_path;  // the folder, empty when it could not be made
    pid_t m_owner;       // the process that made it and removes it
};

// The default temporary folder of a forked child that a crash may end
// before it removes its temporaries: made by the parent before the fork,
// taken by the child with Take(), and removed with whatever the child left
// in it when the parent's object goes, after the child is reaped.
class ChildTemporaries
{
public:
    void Take() const { CKRFileFaults::SetTemporaryFolder(m_folder.path()); }

private:
    ScopedTempDir m_folder{"crashchild-"};  // empty when not made: the child uses /tmp
};

}  // namespace testsupport
