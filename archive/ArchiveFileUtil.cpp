#include "ArchiveFileUtil.h"

#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"

#include <cerrno>

bool ReadWholeArchiveFile(const CKRString& path, std::string& bytes, int& errorNumber)
{
    CKRFile file(path);
    if (!OpenArchiveFileReadOnly(file)) {
        errorNumber = errno;
        return false;
    }
    const unsigned int length = file.GetLength();
    bytes.resize(length);
    unsigned int got = 0;
    while (got < length) {
        const int n = file.Read(bytes.data() + got, length - got);
        if (n < 0) {
            errorNumber = errno;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<unsigned int>(n);
    }
    bytes.resize(got);
    return true;
}

bool ReplaceArchiveFile(const CKRString& path, const std::string& bytes, CKRString& errorText)
{
    return CKRFile::ReplaceContentsSafely(path, bytes.data(), static_cast<unsigned int>(bytes.size()), errorText);
}

bool CreateArchiveWorkFile(CKRFile& file)
{
    if (!file.OpenReadWriteCreate())
        return false;
    kr_chmod(file.GetFileName(), kArchiveModeWritable);
    return true;
}

CKRString ReplaceLastByte(const CKRString& path, char replacement)
{
    std::string bytes(path.GetSafeStringPtr(), path.GetLength());
    if (!bytes.empty())
        bytes.back() = replacement;
    return CKRString(CKRString::kConstructUTF8, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

CKRString ArchiveSegmentPath(const CKRString& dataFilePath, unsigned int segment)
{
    CKRString path = dataFilePath;
    if (segment > 0) {
        path += ".d~";
        path += segment;
        path += "-";
    }
    return path;
}
