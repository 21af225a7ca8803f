#include "RepositoryFileFrame.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"

#include <string>

namespace repodbframe
{
namespace
{
void LogWithPath(int level, const char* text, const CKRString& path)
{
    CKRString message(text);
    message += path;
    LogMessage(level, message.GetSafeStringPtr(), 0, nullptr, nullptr);
}

// First byte of the file; 0 when it cannot be opened or is empty.
uint8_t FirstByte(const CKRString& path)
{
    CKRFile file(path);
    uint8_t version = 0;
    if (file.OpenReadOnly() && file.Read(&version, 1) != 1)
        version = 0;
    return version;
}
}  // namespace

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
    CKRString out;
    out.SetFromUTF8(reinterpret_cast<const unsigned char*>(result.data()), static_cast<unsigned int>(result.size()));
    return out;
}

void LogFileErrorMsg(int level, const CKRFile& file)
{
    CKRString message("Repository Database file error: ");
    message += file.GetErrorText();
    message += "[";
    message += file.GetFileName();
    message += "]";
    LogMessage(level, message.GetSafeStringPtr(), 0, nullptr, nullptr);
}

bool ReadBodyFile(const CKRString& path, uint8_t current, char letter, uint8_t utf8From, bool allowOld,
                  uint32_t* crc, CKRReqBuffer& body, uint8_t& version)
{
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        LogFileErrorMsg(1, file);
        return false;
    }
    if (crc != nullptr)
        *crc = file.GetCRC32(false, nullptr, nullptr);
    uint8_t header[2] = {0, 0};
    if (file.Read(header, 2) != 2 || header[0] < 1 || header[0] > current || header[1] != static_cast<uint8_t>(letter)) {
        LogWithPath(1, "Invalid DB file format - ", path);
        return false;
    }
    version = header[0];
    if (version != current && !allowOld) {
        LogWithPath(1, "Old DB file format - ", path);
        return false;
    }
    const unsigned int length = file.GetLength();
    body.ClearBuffer();
    if (body.LoadDetailFromFile(file, length > 2 ? length - 2 : 0) < 0) {
        LogFileErrorMsg(1, file);
        return false;
    }
    body.SetUTF8Encoded(version >= utf8From);
    body.m_bStrict = true;
    body.m_nPosition = CKRReqBuffer::kHeaderSize;
    return true;
}

bool SafeWriteBodyFile(const CKRString& path, uint8_t version, char letter, const CKRReqBuffer& body,
                       uint32_t& crc, bool allowOld)
{
    CKRFile current(path);
    const uint32_t currentCRC = current.GetCRC32(false, nullptr, nullptr);
    const uint8_t firstByte = FirstByte(path);
    if (!allowOld && firstByte != 0 && firstByte != version) {
        LogWithPath(1, "Old DB file format - ", path);
        return false;
    }
    if (crc != 0 && currentCRC != 0 && crc != currentCRC) {
        LogWithPath(1, "Repository Database file error: CRC has changed. - ", path);
        return false;
    }

    // The new content is complete and on disk before the old file moves.
    CKRFile temp(ReplaceSuffix(path, ".rpo", ".~po"));
    if (!temp.OpenReadWriteCreate()) {
        LogFileErrorMsg(1, temp);
        return false;
    }
    const uint8_t header[2] = {version, static_cast<uint8_t>(letter)};
    const unsigned int bodyLength = body.GetLength() - CKRReqBuffer::kHeaderSize;
    const unsigned char* bodyBytes = static_cast<const unsigned char*>(body.GetBufferPtr()) + CKRReqBuffer::kHeaderSize;
    const bool written = temp.Write(header, 2) == 2 &&
                         (bodyLength == 0 || temp.Write(bodyBytes, bodyLength) == static_cast<int>(bodyLength)) &&
                         temp.Flush() == 0;
    if (!written) {
        LogFileErrorMsg(1, temp);
        temp.Remove();
        return false;
    }
    temp.Close();

    const CKRString savepoint = ReplaceSuffix(path, ".rpo", ".rp~");
    if (CKRFile::DoesFileExist(path) && !current.Rename(savepoint, true))
        LogFileErrorMsg(3, current);

    bool ok = true;
    CKRFile target(path);
    unsigned int newCRC = 0;
    if (target.CreateFromFile(temp, &newCRC)) {
        crc = newCRC;
    } else {
        LogFileErrorMsg(1, target);
        if (kr_rename(temp.GetFileName(), path)) {
            CKRFile renamed(path);
            crc = renamed.GetCRC32(false, nullptr, nullptr);
        } else {
            kr_rename(savepoint, path);
            ok = false;
        }
    }
    kr_remove(temp.GetFileName());
    return ok;
}
}  // namespace repodbframe
