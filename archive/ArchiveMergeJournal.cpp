#include "ArchiveMergeJournal.h"

#include "ArchiveFileUtil.h"
#include "ArchiveLog.h"
#include "ArchiveSessionJournal.h"
#include "KRFile.h"
#include "KRDirectoryList.h"
#include "KRFileSystem.h"
#include "KRStringList.h"
#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"

#include <zlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

namespace {

// Version 2 ends in the CRC-32 of every byte before it; version 1, which a
// crash before an upgrade may have left, has none and is never used.
constexpr unsigned char kJournalVersion = 2;
constexpr unsigned char kJournalVersionWithoutSum = 1;
constexpr char kJournalLetter = 'j';

uint32_t SumOf(const std::string& bytes, size_t length)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(length)));
}
// The least a record change takes: branch id, empty name, local version,
// two empty versions.
constexpr unsigned int kSmallestChangeBytes = 4 + 4 + 4 + 4 + 4;

constexpr const char* kBaseFileEnding = "_base.rpo";

// The mainline's base file: the one entry whose name ends in "_base.rpo".
// Its name is remembered per mainline, since it does not change while a
// server runs, and looked up again once that file is gone. Empty when the
// mainline holds none.
CKRString BaseFileOf(const CKRString& mainlineDirectory)
{
    static std::mutex guard;
    static std::map<std::string, CKRString> known;
    const std::string key = mainlineDirectory.GetSafeStringPtr();
    const std::lock_guard<std::mutex> lock(guard);
    const auto found = known.find(key);
    struct stat status {};
    if (found != known.end() && ::lstat(found->second.GetSafeStringPtr(), &status) == 0)
        return found->second;
    CKRStringList names;
    const CKRString ending(kBaseFileEnding);
    GetFileListForDirectory(mainlineDirectory, names, &ending);
    if (names.GetCount() == 0) {
        known.erase(key);
        return CKRString();
    }
    CKRString path(mainlineDirectory);
    CKRFile::AddDirSeperator(path, '/');
    path += *names.GetStringAt(1);
    known[key] = path;
    return path;
}

// Whether the folders at the two paths are one (device and inode).
bool SameFolder(const CKRString& a, const CKRString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.GetSafeStringPtr(), &first) == 0 && ::stat(b.GetSafeStringPtr(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether a name the journal holds is one archive directory of the
// mainline (one plain path component).
bool NamesArchiveDirectory(const CKRString& name)
{
    CKRString stored("/");
    stored += name;
    return !name.IsEmpty() && IsStoredArchiveDirectory(stored);
}

}  // namespace

CKRString SArchiveMergeJournal::PathFor(const CKRString& baseFilePath)
{
    CKRString path(baseFilePath);
    const CKRString ending("_base.rpo");
    if (path.EndsWith(ending))
        path.TruncateAfterByte(path.GetLength() - ending.GetLength());
    path += "_merge.jnl";
    return path;
}

bool SArchiveMergeJournal::Write(const CKRString& path) const
{
    CKRReqBuffer buffer;
    buffer += entryPath;
    buffer += targetBaseName;
    buffer += strayBaseName;
    buffer += static_cast<unsigned int>(movedBranches.size());
    for (const uint32_t branch : movedBranches)
        buffer += static_cast<unsigned int>(branch);
    buffer += static_cast<unsigned int>(changes.size());
    for (const RecordChange& change : changes) {
        buffer += static_cast<unsigned int>(change.branchID);
        buffer += change.archiveName;
        buffer += static_cast<unsigned int>(change.localVersion);
        buffer += change.oldVersion;
        buffer += change.newVersion;
    }
    std::string image{static_cast<char>(kJournalVersion), kJournalLetter};
    image.append(reinterpret_cast<const char*>(buffer.GetBufferPtr()) + CKRReqBuffer::kHeaderSize,
                 buffer.GetLength() - CKRReqBuffer::kHeaderSize);
    const uint32_t sum = SumOf(image, image.size());
    for (int shift = 0; shift < 32; shift += 8)
        image += static_cast<char>((sum >> shift) & 0xFF);
    CKRFile::ReplaceOptions options;
    options.temporarySuffix = ".jn~";
    options.ending = ".jnl";
    options.refuseLinks = true;
    CKRFile::ReplaceOutcome outcome;
    return CKRFile::ReplaceContentsSafely(path, image.data(), static_cast<unsigned int>(image.size()), options,
                                          outcome);
}

SArchiveMergeJournal::ReadResult SArchiveMergeJournal::Read(const CKRString& path)
{
    // Read as the commit journal is: a symbolic link is not followed, and
    // a file too large for a journal is not read.
    std::string bytes;
    bool tooLarge = false;
    const archivejournal::EJournal read = archivejournal::ReadJournalFile(path, bytes, tooLarge);
    if (read != archivejournal::EJournal::eValid)
        return read == archivejournal::EJournal::eNone ? kNoJournal : kDamaged;
    if (bytes.size() < 2 || bytes[1] != kJournalLetter)
        return kDamaged;
    const unsigned char version = static_cast<unsigned char>(bytes[0]);
    // One changed byte would renumber a record to a version that does not
    // hold its content: a journal without a sum, or whose sum does not
    // match, is never used.
    if (version == kJournalVersionWithoutSum)
        return kUnproven;
    if (version != kJournalVersion || bytes.size() < 6)
        return kDamaged;
    const size_t length = bytes.size() - 4;
    uint32_t stored = 0;
    for (int i = 3; i >= 0; --i)
        stored = stored << 8 | static_cast<unsigned char>(bytes[length + static_cast<size_t>(i)]);
    if (stored != SumOf(bytes, length))
        return kDamaged;
    try {
        CKRReqBuffer buffer;
        buffer.AddDetail(bytes.data() + 2, static_cast<unsigned int>(length - 2));
        buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
        buffer.m_bStrict = true;
        buffer.GetDetail(entryPath);
        buffer.GetDetail(targetBaseName);
        buffer.GetDetail(strayBaseName);
        const uint32_t moved = records::ReadU32(buffer);
        buffer.CheckCountFits(moved, 4);
        movedBranches.clear();
        for (uint32_t i = 0; i < moved; ++i)
            movedBranches.push_back(records::ReadU32(buffer));
        const uint32_t count = records::ReadU32(buffer);
        buffer.CheckCountFits(count, kSmallestChangeBytes);
        changes.clear();
        for (uint32_t i = 0; i < count; ++i) {
            RecordChange change;
            change.branchID = records::ReadU32(buffer);
            buffer.GetDetail(change.archiveName);
            change.localVersion = records::ReadU32(buffer);
            buffer.GetDetail(change.oldVersion);
            buffer.GetDetail(change.newVersion);
            changes.push_back(change);
        }
        return buffer.GetBytesRemaining() == 0 ? kRead : kDamaged;
    } catch (...) {
        return kDamaged;
    }
}

bool SArchiveMergeJournal::Remove(const CKRString& path)
{
    return kr_remove(path) || errno == ENOENT;
}

CKRString MergeJournalBlockingWrite(const CKRString& mainlineDirectory, const CKRString& archivePath)
{
    const CKRString baseFile = BaseFileOf(mainlineDirectory);
    if (baseFile.IsEmpty())
        return CKRString();
    const CKRString journalPath = SArchiveMergeJournal::PathFor(baseFile);
    SArchiveMergeJournal journal;
    const SArchiveMergeJournal::ReadResult read = journal.Read(journalPath);
    if (read == SArchiveMergeJournal::kNoJournal)
        return CKRString();
    CKRString reason;
    if (read != SArchiveMergeJournal::kRead || !NamesArchiveDirectory(journal.targetBaseName) ||
        !NamesArchiveDirectory(journal.strayBaseName)) {
        reason = "the merge journal ";
        reason += journalPath;
        reason += " cannot be used, so no archive directory of this mainline is written until a repair has dealt with it";
        return reason;
    }
    for (const CKRString* name : {&journal.strayBaseName, &journal.targetBaseName}) {
        CKRString directory(mainlineDirectory);
        CKRFile::AddDirSeperator(directory, '/');
        directory += *name;
        directory += "/data";
        if (!SameFolder(directory, archivePath))
            continue;
        reason = "the merge of archive directory ";
        reason += journal.strayBaseName;
        reason += " into ";
        reason += journal.targetBaseName;
        reason += " recorded in ";
        reason += journalPath;
        reason += " is unfinished; a repair finishes it";
        return reason;
    }
    return CKRString();
}

int RefuseWriteWhileMergeWaits(const CKRString& mainlineDirectory, const CKRString& archivePath, const char* caller,
                               int failure)
{
    const CKRString reason = MergeJournalBlockingWrite(mainlineDirectory, archivePath);
    if (reason.IsEmpty())
        return 0;
    LogArchiveMessage(1, failure, "%s - nothing written to %s: %s", caller, archivePath.GetSafeStringPtr(),
                      reason.GetSafeStringPtr());
    return failure;
}
