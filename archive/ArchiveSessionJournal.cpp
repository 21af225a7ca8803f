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
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <algorithm>

namespace archivejournal {

namespace {

const char kMagic[] = "QSCMJNL2";
const char kOldMagic[] = "QSCMJNL1";  // the layout without the copies' sums
constexpr size_t kMagicLength = 8;
// The name a journal is written under before it is renamed into place.
const char kJournalTemporaryName[] = "session~journal.~new";
// The least a recorded copy takes: a path of one byte, its length and CRC.
constexpr size_t kSmallestCopy = 4 + 1 + 4 + 4;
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

// Plain names joined by '/': a path that stays below the folder it is
// taken from.
bool IsPlainPath(const std::string& path)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (!IsPlainName(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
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

const char* SessionJournalTemporaryName()
{
    return kJournalTemporaryName;
}

std::string ArchivedFileOf(const std::string& journalName)
{
    const std::string info = ".info";
    if (journalName.size() > info.size() &&
        journalName.compare(journalName.size() - info.size(), info.size(), info) == 0)
        return journalName.substr(0, journalName.size() - info.size());
    const size_t segment = journalName.rfind(".d~");
    if (segment != std::string::npos && journalName.back() == '-')
        return journalName.substr(0, segment);
    return journalName;
}

std::string PendingStamp(const CKRString& path)
{
    std::string stamp;
    const auto add = [&](const CKRString& file) {
        struct stat status {};
        const bool there = ::lstat(file.GetSafeStringPtr(), &status) == 0;
        char line[160];
        snprintf(line, sizeof line, "%d %llu %llu %o %lld %lld.%09ld %lld.%09ld\n", there ? 1 : 0,
                 static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
                 static_cast<unsigned int>(status.st_mode), static_cast<long long>(status.st_size),
                 static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
                 static_cast<long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec);
        stamp += file.GetSafeStringPtr();
        stamp += ' ';
        stamp += line;
    };
    const CKRString folder = PendingDirectory(path);
    add(folder);
    CKRString name;
    if (DIR* scan = kr_startscandir(folder, name)) {
        do {
            if (!kr_isdotordotdot(name.GetSafeStringPtr())) {
                CKRString entry = folder;
                entry += "/";
                entry += name;
                add(entry);
            }
        } while (kr_scandirnext(scan, name));
        kr_scandirclose(scan);
    }
    std::vector<std::string> names;
    if (ReadSessionJournal(path, names) == EJournal::eValid)
        for (const std::string& named : names)
            add(Join(path, named));
    return stamp;
}

const char* JournalWithoutSumsText()
{
    return "records no sums of its staged copies (an earlier layout), so none of them can be proven to hold what "
           "was staged";
}

const SStagedSum* SSessionJournal::SumOf(const std::string& path) const
{
    const auto found = sums.find(path);
    return found != sums.end() ? &found->second : nullptr;
}

bool SumPendingCopies(const CKRString& path, const std::vector<std::string>& names, std::vector<SJournalCopy>& copies,
                      CKRString& errorText)
{
    CKRString pendingFolder = PendingDirectory(path);
    pendingFolder += "/";
    for (const std::string& name : names) {
        SJournalCopy copy{"~pending/" + name, {}};
        std::string why;
        if (!SumStagedCopy(Join(pendingFolder, name), copy.sum, why)) {
            errorText = Join(pendingFolder, name);
            errorText += " ";
            errorText += why.c_str();
            return false;
        }
        copies.push_back(copy);
    }
    return true;
}

bool WriteSessionJournal(const CKRString& path, const CKRString& sessionID, const std::vector<std::string>& names,
                         const std::vector<SJournalCopy>& copies, CKRString& errorText)
{
    std::string bytes(kMagic, kMagicLength);
    PutText(bytes, sessionID.GetSafeStringPtr(), sessionID.GetLength());
    PutNumber(bytes, static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        PutText(bytes, name.data(), name.size());
    PutNumber(bytes, static_cast<uint32_t>(copies.size()));
    for (const SJournalCopy& copy : copies) {
        PutText(bytes, copy.path.data(), copy.path.size());
        PutNumber(bytes, copy.sum.length);
        PutNumber(bytes, copy.sum.crc);
    }
    PutNumber(bytes, static_cast<uint32_t>(
                         crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()))));

    // Written whole under a temporary name and renamed: the journal's name
    // never stands for fewer bytes than were written, so a journal that is
    // there and does not check out was damaged after its commit point, and
    // is never taken for a commit that did not reach it.
    const CKRString journalPath = SessionJournalPath(path);
    CKRString temporaryPath = PendingDirectory(path);
    temporaryPath += "/";
    temporaryPath += kJournalTemporaryName;
    kr_remove(temporaryPath);
    CKRFile journal(temporaryPath);
    const unsigned int length = static_cast<unsigned int>(bytes.size());
    const bool durable = journal.OpenReadWriteCreate() && journal.Write(bytes.data(), length) == static_cast<int>(length) &&
                         journal.Flush() == 0;
    if (durable) {
        journal.Close();
        // The journal's name must last as well as its bytes.
        if (kr_rename(temporaryPath, journalPath) && kr_syncdir(PendingDirectory(path)))
            return true;
        errorText = ArchiveErrorText(errno);
    } else {
        errorText = journal.GetErrorText();
        journal.Close();
    }
    kr_remove(temporaryPath);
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
    SSessionJournal journal;
    const EJournal read = ReadSessionJournal(path, journal);
    names = std::move(journal.names);
    return read;
}

EJournal ReadSessionJournal(const CKRString& path, SSessionJournal& journal)
{
    journal = SSessionJournal();
    // Only a regular file is read; anything else in its place may stand
    // for a commit past its point. The journal is renamed into place whole
    // (WriteSessionJournal), so one that is there and does not check out
    // (too large, cut, of junk, a CRC that does not match) was damaged
    // after its commit point, or after the copies it names began to be put
    // in place: it cannot be told what it commits, and nothing is dropped
    // for it either.
    std::string bytes;
    bool tooLarge = false;
    const EJournal read = ReadJournalFile(SessionJournalPath(path), bytes, tooLarge);
    if (read != EJournal::eValid)
        return read;
    const EJournal notWhole = EJournal::eCannotRead;
    if (bytes.size() < kMagicLength + 12)
        return notWhole;
    const bool hasSums = memcmp(bytes.data(), kMagic, kMagicLength) == 0;
    if (!hasSums && memcmp(bytes.data(), kOldMagic, kMagicLength) != 0)
        return notWhole;
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = stored << 8 | static_cast<unsigned char>(bytes[body + static_cast<size_t>(i)]);
    if (stored != static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(body))))
        return notWhole;
    const std::string content = bytes.substr(0, body);
    CJournalReader reader(content);
    std::string sessionID;
    uint32_t count = 0;
    if (!reader.Text(sessionID) || !reader.Number(count) || count > reader.Left() / 5)
        return notWhole;
    SSessionJournal found;
    found.hasSums = hasSums;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (!reader.Text(name) || !IsPlainName(name))
            return notWhole;
        found.names.push_back(name);
    }
    if (hasSums) {
        uint32_t copies = 0;
        if (!reader.Number(copies) || copies > reader.Left() / kSmallestCopy)
            return notWhole;
        for (uint32_t i = 0; i < copies; ++i) {
            SJournalCopy copy;
            if (!reader.Text(copy.path) || !IsPlainPath(copy.path) || !reader.Number(copy.sum.length) ||
                !reader.Number(copy.sum.crc) || !found.sums.emplace(copy.path, copy.sum).second)
                return notWhole;
        }
    }
    if (reader.Left() != 0)
        return notWhole;
    journal = std::move(found);
    return EJournal::eValid;
}

namespace {

// The staged copies the journal (one that records sums) names in path,
// each with its recorded sum and the rename that puts it in place.
std::vector<SStagedCopy> PendingCopies(const CKRString& path, const SSessionJournal& journal)
{
    CKRString pendingFolder = PendingDirectory(path);
    pendingFolder += "/";
    std::vector<SStagedCopy> copies;
    for (const std::string& name : journal.names) {
        SStagedCopy copy;
        copy.staged = Join(pendingFolder, name);
        if (const SStagedSum* sum = journal.SumOf("~pending/" + name))
            copy.sum = *sum;
        else
            copy.ready = [](std::string& why) {
                why = "has no sum in the journal";
                return false;
            };
        const CKRString live = Join(path, name);
        copy.live = live;
        copy.place = [pending = copy.staged, live] {
            struct stat liveStatus {};
            if (::lstat(live.GetSafeStringPtr(), &liveStatus) == 0 && S_ISLNK(liveStatus.st_mode)) {
                // A stored file is never written through a link.
                LogArchiveMessage(1, kArchiveRenameFailed, "CSCMArchiveObjMgr::commitSession - %s is a symbolic link",
                                  live.GetSafeStringPtr());
                return false;
            }
            if (kr_rename(pending, live))
                return true;
            LogArchiveMessage(1, kArchiveRenameFailed, "CSCMArchiveObjMgr::commitSession - Could not rename file %s to %s - error = %s",
                              pending.GetSafeStringPtr(), live.GetSafeStringPtr(), ArchiveErrorText(errno));
            return false;
        };
        copies.push_back(copy);
    }
    return copies;
}

std::string NameIn(const CKRString& folder, const CKRString& path)
{
    const std::string whole(path.GetSafeStringPtr(), path.GetLength());
    return whole.substr(std::min<size_t>(whole.size(), folder.GetLength()));
}

}  // namespace

bool FailedStagedCopy(const CKRString& path, const SSessionJournal& journal, std::string& found, std::string& why,
                      bool* anyStaged)
{
    CKRString pendingFolder = PendingDirectory(path);
    pendingFolder += "/";
    if (anyStaged != nullptr)
        *anyStaged = false;
    for (const SStagedCopy& copy : PendingCopies(path, journal)) {
        switch (CheckStagedCopy(copy, why)) {
        case ECopyCheck::eFailed:
            found = NameIn(pendingFolder, copy.staged);
            return true;
        case ECopyCheck::eSound:
            if (anyStaged != nullptr)
                *anyStaged = true;
            break;
        case ECopyCheck::ePlaced:
            break;
        }
    }
    return false;
}

bool RollForwardSessionJournal(const CKRString& path, const SSessionJournal& journal)
{
    // A journal that records no sums proves no copy: a damaged copy, or
    // one exchanged with another file, would read as whole as the right
    // one. Nothing of it is put in place, and it stays.
    if (!journal.hasSums) {
        LogArchiveMessage(1, kArchiveRenameFailed,
                          "CSCMArchiveObjMgr::commitSession - the journal %s %s: the commit cannot be finished, and "
                          "nothing of it is put in place",
                          SessionJournalPath(path).GetSafeStringPtr(), JournalWithoutSumsText());
        return false;
    }
    // A staged copy that does not check out (a link, a FIFO, a folder, a
    // second name, bytes other than those staged, gone while its live file
    // does not hold it) is never put in place, nor is any other: nothing
    // is renamed and the journal stays.
    CKRString failed;
    std::string why;
    if (!PlaceCheckedCopies(PendingCopies(path, journal), failed, why)) {
        if (!failed.IsEmpty())
            LogArchiveMessage(1, kArchiveRenameFailed,
                              "CSCMArchiveObjMgr::commitSession - the staged copy %s %s: the commit cannot be "
                              "finished, and nothing of it is put in place",
                              failed.GetSafeStringPtr(), why.c_str());
        return false;
    }
    CKRString directory = path;
    if (directory.GetLength() > 1)
        directory.TruncateAfterByte(directory.GetLength() - 1);  // without its closing '/'
    kr_syncdir(directory);
    kr_remove(SessionJournalPath(path));
    return true;
}

}  // namespace archivejournal
