// CSCMArchiveDataFile: binding, finding a wanted record and delivering its
// stored bytes, and the writers of the segment preamble and of records.
#include "SCMArchiveDataFile.h"

#include "ArchiveFileUtil.h"

#include "ArchiveHeaderWriter.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRMemFile.h"
#include "KRStringList.h"
#include "KRSubFile.h"
#include "SCMArchiveInfoFile.h"

#include <algorithm>
#include <cstring>

namespace {

// Serves both as the size of the copy buffer and as the amount of gathered text at which
// appendRecord writes out.
constexpr unsigned int kBlockLimit = 32768;
constexpr unsigned int kMinimumScanBlock = 64;

}  // namespace

CSCMArchiveDataFile::CSCMArchiveDataFile() : m_keywordsFound(false), m_info(nullptr)
{
}

CSCMArchiveDataFile::CSCMArchiveDataFile(CSCMArchiveInfoFile* info) : m_keywordsFound(false), m_info(info)
{
}

void CSCMArchiveDataFile::keepSegmentRead(bool keep)
{
    // Asking to keep again leaves the present holder and its bytes alone; only the first request
    // makes a new one.
    if (!keep)
        m_keptSegment.reset();
    else if (m_keptSegment == nullptr)
        m_keptSegment = std::make_unique<SArchiveHeldFile>();
}

CSCMArchiveDataFile::~CSCMArchiveDataFile()
{
    m_info = nullptr;
}

CKRStringList* CSCMArchiveDataFile::getVersionList()
{
    return m_versions;
}

// Scans forward for header start markers and lets parseHeader decide about each record: an
// unwanted one is stepped over, the first wanted one ends the scan and goes to deliverStoredBytes.
int CSCMArchiveDataFile::parseFile(CKRFile& archive, CKRFile& output, unsigned int& deltaLength, unsigned int& deltaCRC)
{
    deltaLength = 0;
    // The starting value of the running CRC, which baseCRC32 carries on block by block. It stays
    // as it is when a record delivers no bytes to a memory or disk file.
    deltaCRC = 0xFFFFFFFF;
    if (m_info == nullptr)
        return kArchiveUnbound;
    const int64_t position = archive.GetPosition();
    const uint64_t start = position > 0 ? static_cast<uint64_t>(position) : 0;
    const uint64_t length = archive.GetLength();
    const uint64_t rest = length > start ? length - start : 0;
    CArchiveScanWindow window(archive, m_info->parseBuffer(), ArchiveScanBlockSize(rest, 20, kMinimumScanBlock));
    if (!window.Valid())
        return kArchiveNoMemory;
    uint64_t pos = start;
    for (;;) {
        // Ensure fails both at the end of the file and on a read error; ReadError tells the two
        // apart.
        if (!window.Ensure(pos, 1)) {
            if (window.ReadError() == 0)
                return kArchiveRevisionNotFound;
            LogArchiveMessage(1, kArchiveReadError, "CSCMArchiveDataFile::parseFile - Could not read from source file - error = %s",
                              ArchiveErrorText(window.ReadError()));
            return kArchiveReadError;
        }
        // Only a '/' can begin a header start line: the bytes up to the
        // next one are passed over in one step, and a hole of a sparse file
        // (zero bytes only) unread.
        if (!window.FindLead(pos, cszHeaderStartLine[0]))
            continue;  // the end of the file: the check above says so
        if (!window.Matches(pos, cszHeaderStartLine, kMarkerLineLength)) {
            ++pos;
            continue;
        }
        // The jump over a skipped record uses this size, so a value from an earlier header must
        // not survive into one that gives none.
        m_deltaSize = 0;
        pos += kMarkerLineLength;
        // The held bytes are handed to parseHeader only when they reach the end of the file, so it
        // is never given a header cut off at the window's edge. Otherwise it gets a null pointer
        // and a count of 0.
        const bool toEnd = window.Base() + window.HeldTotal() >= window.FileLength();
        uint64_t stop = pos;
        const int result = parseHeader(archive, stop, toEnd ? const_cast<char*>(window.At(pos)) : nullptr,
                                       toEnd ? static_cast<int>(window.Held(pos)) : 0, m_info->headerBuffer());
        if (result == kHeaderSkipped) {
            // Over the stored bytes by their size, when the record's trailer
            // confirms it; else on byte by byte.
            const uint64_t trailer = stop + 1 + m_deltaSize;
            // With stop at 500 and a delta size of 200, the trailer is expected at 701. If its
            // marker is there, the scan goes on behind it; if not, it resumes at 501. The sum is
            // made in 64 bits, so a huge damaged size cannot wrap to an earlier position.
            pos = window.Matches(trailer, cszTrailerStartLine, kMarkerLineLength) ? trailer + kMarkerLength : stop + 1;
            continue;
        }
        if (result == kArchiveNoMemory)
            return kArchiveNoMemory;
        if (result != kArchiveOK)
            return kArchiveMalformedHeader;
        // The stored bytes begin right after the closing marker line, so that marker is looked for
        // from where parseHeader stopped.
        uint64_t close = stop;
        while (!window.Matches(close, cszHeaderEndLine, kMarkerLineLength)) {
            if (!window.Ensure(close, 1))
                return kArchiveMalformedHeader;
            ++close;
        }
        return deliverStoredBytes(archive, close + kMarkerLineLength, output, deltaLength, deltaCRC);
    }
}

// Works in one of two ways: a sub-file is only pointed at the bytes in the archive, while any
// other output receives a copy. The copying path adds to deltaLength and deltaCRC, so the caller
// must set their starting values first, as parseFile does.
int CSCMArchiveDataFile::deliverStoredBytes(CKRFile& archive, uint64_t start, CKRFile& output, unsigned int& deltaLength,
                                            unsigned int& deltaCRC)
{
    const uint64_t length = archive.GetLength();
    const uint64_t present = start < length ? length - start : 0;
    // In a file of 1200 bytes, a record starting at 700 with a claimed size of 1000 yields 500
    // bytes.
    const unsigned int count = static_cast<unsigned int>(std::min<uint64_t>(m_deltaSize, present));
    if (output.IsSubFile()) {
        CKRSubFile& window = static_cast<CKRSubFile&>(output);
        window.Close();
        window.Initialize(archive.GetFileName());
        window.m_windowOffset = start;
        window.m_windowLength = count;
        deltaLength = count;
        // Nothing is read on this path, so there is no computed CRC to give and the header's value
        // stands in.
        deltaCRC = m_deltaCRC;
        return kArchiveOK;
    }
    if (output.IsMemFile() && !static_cast<CKRMemFile&>(output).GrowTo(count))
        return kArchiveNoMemory;
    if (!m_copyBuffer.GrowTo(kBlockLimit, false))
        return kArchiveNoMemory;
    // An empty record needs no seek, and its start may lie at the very end of the file.
    if (count > 0 && !archive.SeekToOffset(start)) {
        LogArchiveMessage(1, kArchiveReadError, "CSCMArchiveDataFile::parseFile - Could not read from source file - error = %s",
                          archive.GetErrorText().GetSafeStringPtr());
        return kArchiveReadError;
    }
    char* buffer = reinterpret_cast<char*>(m_copyBuffer.GetBufferPtr());
    unsigned int left = count;
    while (left > 0) {
        const int got = archive.Read(buffer, std::min(left, kBlockLimit));
        if (got < 0) {
            LogArchiveMessage(1, kArchiveReadError, "CSCMArchiveDataFile::parseFile - Could not read from source file - error = %s",
                              archive.GetErrorText().GetSafeStringPtr());
            return kArchiveReadError;
        }
        if (got == 0)
            break;
        if (output.Write(buffer, static_cast<unsigned int>(got)) != got) {
            LogArchiveMessage(1, kArchiveOutputWriteError,
                              "CSCMArchiveDataFile::parseFile - Could not write to destination file - error = %s",
                              output.GetErrorText().GetSafeStringPtr());
            return kArchiveOutputWriteError;
        }
        deltaLength += static_cast<unsigned int>(got);
        // Length and CRC are updated only after the write succeeded, so both describe exactly the
        // bytes the output took.
        CKRFile::baseCRC32(buffer, got, deltaCRC);
        left -= static_cast<unsigned int>(got);
    }
    return kArchiveOK;
}

void CSCMArchiveDataFile::appendPreamble(std::string& out, const CKRString& originalName)
{
    out += cszKeySCMVersion;
    out += cszArchiveFormatVersion;
    out += '\n';
    CArchiveHeaderWriter(out).OriginalName(originalName);
    // This adds a real NUL byte that counts in the string's size. The text must therefore be
    // written by size, as appendRecord does, not as a C string.
    out += '\0';
}

void CSCMArchiveDataFile::appendRecordHeader(std::string& out, const CSCMArchiveObj& info)
{
    CArchiveHeaderWriter w(out);
    w.Marker(cszHeaderStartLine);
    w.Text(cszKeyCurrentVersion, info.getRevisionNum());
    w.Text(cszKeyParentVersion, info.m_parentRevisionNum);
    w.Text(cszKeyPreviousVersion, info.m_previousRevisionNum);
    w.Fixed(cszKeyArchiveDate, info.m_archiveDate);
    w.Fixed(cszKeyClientDate, info.m_clientDate);
    w.Unsigned(cszKeyFileSize, info.m_fileSize);
    w.Unsigned(cszKeyFileCRC, info.m_fileCRC);
    // Size and CRC are the values info already carries, not measured from the stored bytes, so
    // they must be set before the record is appended. appendRecord's count lets the caller
    // compare.
    w.Unsigned(cszKeyDeltaSize, info.m_deltaSize);
    w.Unsigned(cszKeyDeltaCRC, info.m_deltaCRC);
    w.Unsigned(cszKeyDeltaFlags, info.m_deltaFlags);
    w.Unsigned(cszKeyAction, static_cast<uint32_t>(info.m_action));
    w.TextOrNull(cszKeyAuthor, info.m_author);
    w.Fixed(cszKeyActionDate, info.m_actionDate);
    w.Comment(info.m_comment);
    w.Marker(cszHeaderEndLine);
}

void CSCMArchiveDataFile::appendRecordTrailer(std::string& out, const CKRString& revision)
{
    CArchiveHeaderWriter w(out);
    w.Marker(cszTrailerStartLine);
    w.Text(cszKeyCurrentVersion, revision);
    w.Marker(cszTrailerEndLine);
}

// A failure after the first write leaves part of a record at the end of the segment; nothing is
// cut back here, so that is left to the caller.
int CSCMArchiveDataFile::appendRecord(CKRFile& segment, CKRFile& stored, unsigned int& count, CKRFile* mirror)
{
    count = 0;
    if (m_info == nullptr)
        return kArchiveUnbound;
    // The header, the stored bytes and the trailer are gathered and
    // written together: a record of up to one block goes out in one
    // write, a larger one in writes of about a block each.
    std::string text;
    const auto flush = [&]() {
        const unsigned int length = static_cast<unsigned int>(text.size());
        // The mirror gets a block only after the segment took all of it, so it never runs ahead of
        // the segment.
        if (segment.Write(text.data(), length) != static_cast<int>(length))
            return false;
        if (mirror != nullptr)
            mirror->Write(text.data(), length);
        text.clear();
        return true;
    };
    segment.SeekToEnd(0);
    // Tested before anything is written, so only the first record of a new segment is preceded by
    // the preamble.
    if (segment.GetLength() == 0)
        appendPreamble(text, m_info->m_originalName);
    appendRecordHeader(text, *m_info);
    // Header and preamble are still only in memory here, so running out of memory leaves the
    // segment unchanged.
    if (!m_copyBuffer.GrowTo(kBlockLimit, false))
        return kArchiveNoMemory;
    char* buffer = reinterpret_cast<char*>(m_copyBuffer.GetBufferPtr());
    for (;;) {
        // With full reads, a 400-byte header and 70000 stored bytes go out in three writes: 33168
        // bytes, 32768 bytes, then the last 4464 with the trailer. Testing before each read keeps
        // the text below two blocks.
        if (text.size() >= kBlockLimit && !flush())
            return kArchiveOutputWriteError;
        const int got = stored.Read(buffer, kBlockLimit);
        if (got < 0)
            return kArchiveOutputWriteError;
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        // Counts stored bytes only; preamble, header and trailer are left out.
        count += static_cast<unsigned int>(got);
    }
    appendRecordTrailer(text, m_info->getRevisionNum());
    return flush() ? kArchiveOK : kArchiveOutputWriteError;
}
