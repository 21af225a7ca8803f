/*
 * Splits, joins and completes path names as plain byte strings, without asking the file system
 * whether they exist. Each function copies its CKRString inputs to std::string, works on the copy
 * and writes the result through Store, so an input may also be the output. The exceptions to pure
 * text work are the two functions that read the current directory, and GetAppDir also changes it
 * for the whole process. A relative program path therefore has to be resolved before anything else
 * moves the current directory.
 */
#include "KRPath.h"

#include <unistd.h>

#include <string>
#include <vector>

#if __has_include("KRRegistry.h")
#include "KRRegistry.h"
// Without this header RegistryAppDir gives false and GetAppDir works from the program path alone.
#define QSCM_HAVE_REGISTRY 1
#endif

namespace {

std::string Bytes(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

unsigned int Store(CKRString& out, const std::string& value)
{
    out = CKRString(CKRString::kConstructUTF8, value.c_str(), 0xFFFFFFFF);
    return static_cast<unsigned int>(value.size());
}

bool IsSlash(char c)
{
    return c == '/' || c == '\\';
}

size_t LastSeparator(const std::string& path)
{
    // The colon counts too, so "C:name" splits into "C:" and "name".
    return path.find_last_of("\\/:");
}

bool ReadCurrentDirectory(std::string& out, size_t bufferSize)
{
    std::vector<char> buffer(bufferSize);
    if (!getcwd(buffer.data(), buffer.size()))
        return false;
    out = buffer.data();
    return true;
}

// The registry's application directory, when a registry is given and holds it.
bool RegistryAppDir(const CKRRegistry* registry, CKRString& value)
{
#ifdef QSCM_HAVE_REGISTRY
    return registry && registry->GetProperty("ApplicationDirectory", value, 0) && !value.IsEmpty();
#else
    (void)registry;
    (void)value;
    return false;
#endif
}

}  // namespace

unsigned int GetDirectoryFromFullFilePathname(const CKRString& path, CKRString& out, char separator)
{
    std::string p = Bytes(path);
    if (p.empty())
        return Store(out, p);
    size_t last = LastSeparator(p);
    std::string dir = last == std::string::npos ? p : p.substr(0, last + 1);
    // A final ':' is not a slash: "C:a" with separator '\\' gives "C:\", while "/a/b.txt" gives
    // "/a/" and, with separator 0, "/a".
    bool endsInSlash = !dir.empty() && IsSlash(dir.back());
    if (separator != 0 && !endsInSlash)
        dir += separator;
    else if (separator == 0 && endsInSlash)
        dir.pop_back();
    return Store(out, dir);
}

unsigned int GetFilenameFromFullFilePathname(const CKRString& path, CKRString& out)
{
    std::string p = Bytes(path);
    size_t last = LastSeparator(p);
    return Store(out, last == std::string::npos ? p : p.substr(last + 1));
}

unsigned int GetRootFromFullFilePathname(const CKRString& path, CKRString& out)
{
    std::string p = Bytes(path);
    size_t start = 0;
    while (start < p.size() && IsSlash(p[start]))
        ++start;
    std::string rest = p.substr(start);
    // Only '/' ends the component, although backslashes are skipped at the front: "//proj/src/a"
    // gives "proj".
    size_t slash = rest.find('/');
    return Store(out, slash == std::string::npos ? rest : rest.substr(0, slash));
}

unsigned int GetFullFilePathnameFromDirectoryAndFilename(const CKRString& directory, const CKRString& name,
                                                         CKRString& out, char separator)
{
    std::string dir = Bytes(directory);
    std::string file = Bytes(name);
    // No separator is put in front here, as that would turn a relative name into an absolute one.
    if (dir.empty())
        return Store(out, file);
    char join = separator == 0 ? '/' : separator;
    // Keeps one style within a path: "/srv/a" and "b" with '\\' give "/srv/a/b".
    if (join == '\\' && dir.find('/') != std::string::npos)
        join = '/';
    if (dir.back() != join)
        dir += join;
    return Store(out, dir + file);
}

bool GetFullPathFromAnyPathInput(const CKRString& input, CKRString& out, bool* isFile)
{
    std::string in = Bytes(input);
    bool wholeDirectory = false;
    if (in.size() > 1 && in.back() == '*' && IsSlash(in[in.size() - 2])) {
        while (!in.empty() && in.back() == '*')
            in.pop_back();
        wholeDirectory = true;
    }
    bool star = in == "*";
    // Only a leading '/' makes the input absolute. Parts such as ".." are not resolved: "../x" is
    // simply appended to the current directory.
    if (!in.empty() && in[0] == '/') {
        Store(out, in);
    } else {
        std::string cwd;
        if (!ReadCurrentDirectory(cwd, 1024))
            return false;
        if (in == "." || star) {
            Store(out, cwd);
        } else {
            CKRString dir(CKRString::kConstructUTF8, cwd.c_str(), 0xFFFFFFFF);
            CKRString name(CKRString::kConstructUTF8, in.c_str(), 0xFFFFFFFF);
            GetFullFilePathnameFromDirectoryAndFilename(dir, name, out, 0);
        }
    }
    if (isFile)
        *isFile = !(star || wholeDirectory);
    return true;
}

CKRString& GetAppDir(CKRString& out, const CKRString& programPath, const CKRRegistry* registry)
{
    CKRString fromRegistry;
    std::string dir;
    if (RegistryAppDir(registry, fromRegistry)) {
        dir = Bytes(fromRegistry);
        if (chdir(dir.c_str()) != 0) {
            // The folder stays what the registry says; callers see the
            // failure when they use it.
        }
    } else {
        std::string program = Bytes(programPath);
        size_t slash = program.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash);
        // For "/server" the cut leaves an empty folder, which would be taken for a program path
        // without any '/'.
        if (slash == 0)
            folder = "/";
        // Entering the folder and reading the current directory back turns a relative folder into
        // an absolute one. An empty folder skips chdir and so yields the directory the process is
        // already in; if either call fails, the folder stays as cut.
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            dir = folder;
        } else if (!ReadCurrentDirectory(dir, 8192)) {
            dir = folder;
        }
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    Store(out, dir);
    return out;
}
