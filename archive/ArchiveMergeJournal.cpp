#include "SCMAnalyzerMergeJournal.h"

#include "ArchiveSessionJournal.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"
#include "RepositoryDatabase.h"

#include <zlib.h>

#include <cerrno>
#include <string>

namespace {

// Version 2 ends in the CRC-32 of every byte before it; version 1, which a
// crash before an upgrade may have left, has none.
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

}  // namespace

CKRString SArchiveMergeJournal::PathFor(const CRepositoryDatabase& database)
{
    CKRString path(database.GetBaseFilePath());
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
    if (version != kJournalVersion && version != kJournalVersionWithoutSum)
        return kDamaged;
    size_t length = bytes.size();
    if (version == kJournalVersion) {
        // One changed byte would renumber a record to a version that does
        // not hold its content: a journal whose sum does not match is
        // never used.
        if (length < 6)
            return kDamaged;
        length -= 4;
        uint32_t stored = 0;
        for (int i = 3; i >= 0; --i)
            stored = stored << 8 | static_cast<unsigned char>(bytes[length + static_cast<size_t>(i)]);
        if (stored != SumOf(bytes, length))
            return kDamaged;
    }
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
