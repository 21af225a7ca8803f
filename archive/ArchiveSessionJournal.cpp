#include "ArchiveSessionJournal.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "ArchiveStatus.h"
#include "KRFile.h"
#include "KRFileSystem.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace archivejournal {

namespace {

const char kMagic[] = "QSCMJNL1";
constexpr size_t kMagicLength = 8;
// A journal names at most the files of one archive directory; names and
// ids are far shorter than these.
constexpr uint32_t kLongestText = 4096;

void PutNumber(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void PutText(std::string& out, const char* text, size_t length)
{
    PutNumber(out, static_cast<uint32_t>(length));
    out.append(text, length);
}

// Reads the journal's fields in order; every read checks what is left.
class CJournalReader
{
public:
    explicit CJournalReader(const std::string& bytes) : m_bytes(bytes) {}
    bool Number(uint32_t& value)
    {
        if (m_bytes.size() - m_at < 4)
            return false;
        value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(m_bytes[m_at + static_cast<size_t>(i)]);
        m_at += 4;
        return true;
    }
    bool Text(std::string& text)
    {
        uint32_t length = 0;
        if (!Number(length) || length > kLongestText || m_bytes.size() - m_at < length)
            return false;
        text.assign(m_bytes, m_at, length);
        m_at += length;
        return true;
    }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::string& m_bytes;
    size_t m_at = kMagicLength;
};

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

CKRString PendingDirectory(const CKRString& path)
{
    CKRString directory = path;
    directory += "~pending";
    return directory;
}

CKRString Join(const CKRString& directory, const std::string& name)
{
    CKRString joined = directory;
    joined += CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(name.size()));
    return joined;
}

}  // namespace

CKRString SessionJournalPath(const CKRString& path)
{
    CKRString journal = PendingDirectory(path);
    journal += "/session~journal";
    return journal;
}

bool WriteSessionJournal(const CKRString& path, const CKRString& sessionID, const std::vector<std::string>& names,
                         CKRString& errorText)
{
    std::string bytes(kMagic, kMagicLength);
    PutText(bytes, sessionID.GetSafeStringPtr(), sessionID.GetLength());
    PutNumber(bytes, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        PutText(bytes, name.data(), name.size());
    PutNumber(bytes, static_cast<uint32_t>(
                         crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))));

    const CKRString journalPath = SessionJournalPath(path);
    CKRFile journal(journalPath);
    const unsigned int length = static_cast<unsigned int>(bytes.size());
    const bool durable = journal.OpenReadWriteCreate() && journal.Write(bytes.data(), length) == static_cast<int>(length) &&
                         journal.Flush() == 0;
    if (durable) {
        journal.Close();
        // The journal's name must last as well as its bytes.
        if (kr_syncdir(PendingDirectory(path)))
            return true;
        errorText = ArchiveErrorText(errno);
    } else {
        errorText = journal.GetErrorText();
        journal.Close();
    }
    kr_remove(journalPath);
    return false;
}

EJournal PendingFolderKind(const CKRString& path)
{
    struct stat status {};
    if (::lstat(PendingDirectory(path).GetSafeStringPtr(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EJournal::eNone : EJournal::eCannotRead;
    return S_ISDIR(status.st_mode) ? EJournal::eValid : EJournal::eCannotRead;
}

EJournal ReadJournalFile(const CKRString& journalPath, std::string& bytes, bool& tooLarge)
{
    bytes.clear();
    tooLarge = false;
    struct stat status {};
    if (::lstat(journalPath.GetSafeStringPtr(), &status) != 0)
        return errno == ENOENT ? EJournal::eNone : EJournal::eCannotRead;
    if (!S_ISREG(status.st_mode))
        return EJournal::eCannotRead;
    if (static_cast<uint64_t>(status.st_size) > kLargestJournal) {
        tooLarge = true;
        return EJournal::eCannotRead;
    }
    CKRFile file(journalPath);
    if (!OpenArchiveFileReadOnly(file))
        return errno == ENOENT ? EJournal::eNone : EJournal::eCannotRead;
    // What was opened must be the file looked at: a link put in its place
    // meanwhile is not read through.
    uint64_t device = 0;
    uint64_t inode = 0;
    if (!file.GetFileIdentity(device, inode) || device != static_cast<uint64_t>(status.st_dev) ||
        inode != static_cast<uint64_t>(status.st_ino))
        return EJournal::eCannotRead;
    int error = 0;
    if (!ReadOpenArchiveFile(file, bytes, error, kLargestJournal)) {
        tooLarge = error == EFBIG;
        bytes.clear();
        return EJournal::eCannotRead;
    }
    return EJournal::eValid;
}

EJournal ReadSessionJournal(const CKRString& path, std::vector<std::string>& names)
{
    names.clear();
    // Only a regular file is read; anything else in its place may stand
    // for a commit past its point. One too large to be a journal this
    // program wrote is none.
    std::string bytes;
    bool tooLarge = false;
    const EJournal read = ReadJournalFile(SessionJournalPath(path), bytes, tooLarge);
    if (read != EJournal::eValid)
        return tooLarge ? EJournal::eNone : read;
    if (bytes.size() < kMagicLength + 12 || memcmp(bytes.data(), kMagic, kMagicLength) != 0)
        return EJournal::eNone;
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = stored << 8 | static_cast<unsigned char>(bytes[body + static_cast<size_t>(i)]);
    if (stored != static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body))))
        return EJournal::eNone;
    const std::string content = bytes.substr(0, body);
    CJournalReader reader(content);
    std::string sessionID;
    uint32_t count = 0;
    if (!reader.Text(sessionID) || !reader.Number(count) || count > reader.Left() / 5)
        return EJournal::eNone;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!reader.Text(name) || !IsPlainName(name)) {
            names.clear();
            return EJournal::eNone;
        }
        names.push_back(name);
    }
    if (reader.Left() != 0) {
        names.clear();
        return EJournal::eNone;
    }
    return EJournal::eValid;
}

bool UnplaceableStagedCopy(const CKRString& path, const std::vector<std::string>& names, std::string& found)
{
    CKRString pendingFolder = PendingDirectory(path);
    pendingFolder += "/";
    for (const std::string& name : names) {
        struct stat status {};
        const bool looked = ::lstat(Join(pendingFolder, name).GetSafeStringPtr(), &status) == 0;
        if (looked ? !S_ISREG(status.st_mode) : errno != ENOENT) {
            found = name;
            return true;
        }
    }
    return false;
}

bool RollForwardSessionJournal(const CKRString& path, const std::vector<std::string>& names)
{
    // A staged copy that is no regular file (a link, a FIFO, a folder) or
    // cannot be looked at is never put in place, nor taken for one put in
    // place already: nothing is renamed and the journal stays.
    std::string unplaceable;
    if (UnplaceableStagedCopy(path, names, unplaceable)) {
        LogArchiveMessage(1, kArchiveRenameFailed,
                          "CSCMArchiveObjMgr::commitSession - %s~pending/%s is not a regular file: the commit cannot be "
                          "finished",
                          path.GetSafeStringPtr(), unplaceable.c_str());
        return false;
    }
    CKRString pendingFolder = PendingDirectory(path);
    pendingFolder += "/";
    bool allPlaced = true;
    for (const std::string& name : names) {
        const CKRString pending = Join(pendingFolder, name);
        struct stat status {};
        if (::lstat(pending.GetSafeStringPtr(), &status) != 0)
            continue;  // put in place already
        const CKRString live = Join(path, name);
        struct stat liveStatus {};
        if (::lstat(live.GetSafeStringPtr(), &liveStatus) == 0 && S_ISLNK(liveStatus.st_mode)) {
            // A stored file is never written through a link.
            LogArchiveMessage(1, kArchiveRenameFailed, "CSCMArchiveObjMgr::commitSession - %s is a symbolic link",
                              live.GetSafeStringPtr());
            allPlaced = false;
            continue;
        }
        if (!kr_rename(pending, live)) {
            LogArchiveMessage(1, kArchiveRenameFailed, "CSCMArchiveObjMgr::commitSession - Could not rename file %s to %s - error = %s",
                              pending.GetSafeStringPtr(), live.GetSafeStringPtr(), ArchiveErrorText(errno));
            allPlaced = false;
        }
    }
    if (!allPlaced)
        return false;
    CKRString directory = path;
    if (directory.GetLength() > 1)
        directory.TruncateAfterByte(directory.GetLength() - 1);  // without its closing '/'
    kr_syncdir(directory);
    kr_remove(SessionJournalPath(path));
    return true;
}

}  // namespace archivejournal
