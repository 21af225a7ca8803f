#include "RepositoryPathNames.h"

#include "KRLogSink.h"

#include <string>

namespace repodbpaths
{
CKRString JoinPath(const CKRString& dir, const CKRString& name)
{
    CKRString path(dir);
    if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
        path += '/';
    path += name;
    return path;
}

bool IsPlainPathComponent(const CKRString& name)
{
    if (name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0)
        return false;
    const char* bytes = name.GetSafeStringPtr();
    for (unsigned int i = 0; i < name.GetLength(); ++i)
        if (bytes[i] == '/' || bytes[i] == '\0')
            return false;
    return true;
}

CKRString ReplaceSuffix(const CKRString& path, const char* from, const char* to)
{
    const std::string text(path.GetSafeStringPtr(), path.GetLength());
    const size_t at = text.rfind(from);
    if (at == std::string::npos)
        return path;
    const std::string result = text.substr(0, at) + to + text.substr(at + std::char_traits<char>::length(from));
    return CKRString(CKRString::kConstructUTF8, result.data(), static_cast<unsigned int>(result.size()));
}

CKRString Concat(const CKRString& text, const char* suffix)
{
    CKRString out(text);
    out += suffix;
    return out;
}

void LogWithPath(int level, const char* text, const CKRString& path)
{
    CKRString message(text);
    message += path;
    LogMessage(level, message.GetSafeStringPtr(), 0, nullptr, nullptr);
}
}  // namespace repodbpaths
