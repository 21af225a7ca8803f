// CSCMArchiveDataFile: keyword expansion and line-end conversion of a text
// revision on its way out of the archive.
#include "SCMArchiveDataFile.h"

#include "ArchiveKeywords.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "SCMArchiveInfoFile.h"
#include "VKDateTime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Output is written out once it holds this much.
constexpr size_t kFlushBytes = 65536;
// Used only for a source on disk, when its scan block size is worked out; a memory file is scanned
// in place.
constexpr unsigned int kMinimumExpandBlock = 256;

enum class LineEnds
{
    kUnchanged,
    kLFToCRLF,
    kCRLFToLF,
    // Both "\n" and "\r\n" come out as a single '\r'.
    kToCR,
};

// Compares the line ends wanted with those stored and returns the work left to do. Kind 0 wants
// CRLF, 1 wants LF, 2 wants CR; kind 0 on text already stored with CRLF gives kUnchanged, as does
// any other kind.
LineEnds ConversionFor(int lineEndKind, bool crlfStored)
{
    if (lineEndKind == 0 && !crlfStored)
        return LineEnds::kLFToCRLF;
    if (lineEndKind == 1 && crlfStored)
        return LineEnds::kCRLFToLF;
    // Needs no look at crlfStored, because the kToCR branch of the scan copes with either form.
    if (lineEndKind == 2)
        return LineEnds::kToCR;
    return LineEnds::kUnchanged;
}

// The text of a date field as the keywords show it; empty when not set.
CKRString& LongLocalDate(double seconds, bool withTime, CKRString& out)
{
    out.Empty();
    // Zero stands for a date that was not set, so it must not reach the formatter, which would
    // show it as a real date.
    if (seconds == 0)
        return out;
    CVKDateTime date;
    date.SetBaseDateTimeFromDouble(seconds);
    if (withTime)
        date.GetLongDateTimeLocal(out, true, false);
    else
        date.GetLongDateLocal(out);
    return out;
}

// The output of one pass: bytes collected, flushed to the file with the CRC.
class CExpandOutput
{
public:
    // Keeps references only, so the file and the CRC variable must outlive this object. The caller
    // also chooses the CRC's starting value.
    CExpandOutput(CKRFile& file, unsigned int& crc) : m_file(file), m_crc(crc) {}

    void Put(char c) { m_bytes += c; }
    void Put(const char* bytes, size_t length) { m_bytes.append(bytes, length); }
    // True also when there was nothing to flush yet; false means only a failed write. The buffer
    // may pass the limit by one keyword value before this is asked.
    bool FlushIfFull() { return m_bytes.size() < kFlushBytes || Flush(); }
    bool Flush()
    {
        if (m_bytes.empty())
            return true;
        const unsigned int length = static_cast<unsigned int>(m_bytes.size());
        // A short write counts as a failure, and the CRC, m_last and the buffer are then left as
        // they were.
        if (m_file.Write(m_bytes.data(), length) != static_cast<int>(length))
            return false;
        // Taken over the bytes as written, so the CRC describes the expanded text and not the
        // source.
        CKRFile::baseCRC32(m_bytes.data(), static_cast<int>(length), m_crc);
        // Must come before the clear. Last therefore knows flushed bytes only, and callers flush
        // before asking it.
        m_last = m_bytes.back();
        m_any = true;
        m_bytes.clear();
        return true;
    }
    // The last byte written; false when nothing was.
    bool Last(char& c) const
    {
        c = m_last;
        return m_any;
    }

private:
    CKRFile& m_file;
    unsigned int& m_crc;
    std::string m_bytes;
    char m_last = 0;
    bool m_any = false;
};

}  // namespace

CKRString& CSCMArchiveDataFile::getKeyWordValueDate(CKRString& out) const
{
    return LongLocalDate(m_archiveDate, true, out);
}

CKRString& CSCMArchiveDataFile::getKeyWordValueJustDate(CKRString& out) const
{
    return LongLocalDate(m_archiveDate, false, out);
}

// Unlike the two getters above, this one shows the client's date and not the archive's.
CKRString& CSCMArchiveDataFile::getKeyWordValueModtime(CKRString& out) const
{
    return LongLocalDate(m_clientDate, true, out);
}

namespace {

// Reads the last byte of a closed file; false when it has none.
bool LastByteOf(CKRFile& file, char& last)
{
    if (!file.OpenReadOnly())
        return false;
    const uint64_t length = file.GetLength();
    // The length test comes first because length - 1 would wrap round to a huge offset for an
    // empty file.
    const bool read = length > 0 && file.SeekToOffset(length - 1) && file.Read(&last, 1) == 1;
    file.Close();
    return read;
}

}  // namespace

// Rewrites the file through a second one, in memory or on disk as the source is, and puts the
// result in its place only once the whole pass has succeeded. *crc is set only when a rewrite took
// place, so a caller must fill it beforehand with the CRC of the unexpanded text, as getRevision
// does.
int CSCMArchiveDataFile::expandKeyWords(CKRFile& file, unsigned int* crc)
{
    if (m_info == nullptr)
        return kArchiveUnbound;
    try {
        const int type = m_info->m_fileType;
        const bool text = type == kFileTypeASCII || type == kFileTypeUTF8;
        // Bit 0 of m_deltaFlags tells that the text is stored with CRLF. Files of other types
        // never have their line ends touched.
        const LineEnds conversion = text ? ConversionFor(m_info->m_lineEndKind, (m_info->m_deltaFlags & 1) != 0)
                                         : LineEnds::kUnchanged;
        const bool extraLineEnd = text && m_info->m_extraLineEnd;
        bool expand = m_info->m_keywordFlag == 0;
        m_keywordsFound = false;
        // Nothing to rewrite unless a closing line end is missing. An empty file has no last byte,
        // so with m_extraLineEnd set it goes on to the full pass and may gain one.
        if (!expand && conversion == LineEnds::kUnchanged) {
            char last = 0;
            if (!extraLineEnd || (LastByteOf(file, last) && last == '\n'))
                return kArchiveOK;
        }

        if (!file.OpenReadOnly()) {
            LogArchiveMessage(1, kArchiveFileUnopenable, "CSCMArchiveDataFile::expandKeyWords - Could not open source file %s - error = %s",
                              file.GetFileName().GetSafeStringPtr(), file.GetErrorText().GetSafeStringPtr());
            return kArchiveFileUnopenable;
        }
        const bool inMemory = file.IsMemFile();
        const uint64_t length = file.GetLength();
        CKRString outputPath;
        if (!inMemory) {
            // Built from the source's own path, so the temporary file lies in the same directory
            // and can replace the source by a rename.
            outputPath = file.GetFileName();
            outputPath += ".XXXXXX";
        }
        CKRMemFile memoryOutput;
        CKRFile diskOutput(outputPath);
        CKRFile& output = inMemory ? static_cast<CKRFile&>(memoryOutput) : diskOutput;
        if (inMemory) {
            memoryOutput.OpenReadWriteCreate();
            // Reserves half as much again for growth: 1000 bytes reserve 1500. The clamp comes
            // before the cast, which would otherwise cut a larger sum down to its low 32 bits.
            memoryOutput.GrowTo(static_cast<unsigned int>(std::min<uint64_t>(length + length / 2, UINT32_MAX)));
        } else if (!kr_mktemp(outputPath) || (diskOutput.Initialize(outputPath), !diskOutput.OpenReadWrite())) {
            // Saved at once, since the logging calls may change errno.
            const int error = errno;
            LogArchiveMessage(1, kArchiveExpandOutputUnopenable,
                              "CSCMArchiveDataFile::expandKeyWords - Could not open expanded file %s - error = %s",
                              outputPath.GetSafeStringPtr(), ArchiveErrorText(error));
            file.Close();
            return kArchiveExpandOutputUnopenable;
        }
        const bool utf8Values = type != kFileTypeASCII;
        CKRMemFile* memorySource = inMemory ? static_cast<CKRMemFile*>(&file) : nullptr;
        // Optional, because the window is built by one of two constructors chosen at run time and
        // must live through the whole scan.
        std::optional<CArchiveScanWindow> source;
        if (inMemory)
            source.emplace(memorySource->GetContents(), static_cast<unsigned int>(length), 0);  // a memory file's fits
        else
            source.emplace(file, m_info->parseBuffer(), ArchiveScanBlockSize(length, 10, kMinimumExpandBlock));
        CArchiveScanWindow& window = *source;
        // The CRC starts from all ones and is handed back without a final inversion, the same form
        // in which the retrieval starts its base and delta CRCs.
        unsigned int running = 0xFFFFFFFF;
        CExpandOutput out(output, running);
        // A bad window skips the loop but still passes through the common closing and removal
        // below.
        int result = window.Valid() ? kArchiveOK : kArchiveNoMemory;

        CKRString value;
        // An author stored as cszNullValue is shown as an empty value, not as that marker text.
        CKRString author = m_author.Compare(cszNullValue) == 0 ? CKRString() : m_author;
        char previous = 0;
        // Ensure fails at the end of the source and on a read error alike; ReadError tells them
        // apart after the loop.
        for (uint64_t pos = 0; result == kArchiveOK && window.Ensure(pos, 1);) {
            const char c = *window.At(pos);
            if (c == '$' && expand) {
                const SArchiveKeyword* found = nullptr;
                for (const SArchiveKeyword& keyword : kArchiveKeywords) {
                    // The table's names include the leading '$'. For a name of length 7 the
                    // closing '$' is looked for at offset 7, and pos then moves on by 8. A keyword
                    // already expanded has ": " there instead, so it doesn't match and is copied
                    // as it stands.
                    if (window.Matches(pos, keyword.name, keyword.length) && window.Ensure(pos, keyword.length + 1) &&
                        window.At(pos)[keyword.length] == '$') {
                        found = &keyword;
                        break;
                    }
                }
                if (found != nullptr) {
                    pos += found->length + 1;
                    previous = '$';
                    // The marker stays in the output and stops expansion for the rest of the text;
                    // keywords before it remain expanded. It doesn't count towards
                    // m_keywordsFound.
                    if (found->id == ArchiveKeyword::kNoKeywords) {
                        out.Put(found->name, found->length);
                        out.Put('$');
                        expand = false;
                        continue;
                    }
                    m_keywordsFound = true;
                    switch (found->id) {
                    case ArchiveKeyword::kArchive:
                    case ArchiveKeyword::kLogfile:
                        value = m_keywordArchivePath;
                        break;
                    // Gives, for example, "a.c: Revision: 1.2: Author: ann: Date: " followed by
                    // the long local date and time.
                    case ArchiveKeyword::kHeader: {
                        CKRString date;
                        value = m_keywordFileName;
                        value += ": Revision: ";
                        value += m_keywordRevision.IsEmpty() ? getRevisionNum() : m_keywordRevision;
                        value += ": Author: ";
                        value += author;
                        value += ": Date: ";
                        value += getKeyWordValueDate(date);
                        break;
                    }
                    case ArchiveKeyword::kAuthor:
                        value = author;
                        break;
                    case ArchiveKeyword::kRevision:
                        // A revision number set for the keywords takes precedence over the
                        // record's own.
                        value = m_keywordRevision.IsEmpty() ? getRevisionNum() : m_keywordRevision;
                        break;
                    case ArchiveKeyword::kDate:
                        getKeyWordValueDate(value);
                        break;
                    case ArchiveKeyword::kJustDate:
                        getKeyWordValueJustDate(value);
                        break;
                    case ArchiveKeyword::kModtime:
                        getKeyWordValueModtime(value);
                        break;
                    case ArchiveKeyword::kFile:
                    case ArchiveKeyword::kWorkfile:
                        value = m_keywordFileName;
                        break;
                    case ArchiveKeyword::kBranch:
                        value = m_keywordBranch;
                        break;
                    case ArchiveKeyword::kNoKeywords:
                        break;
                    }
                    // Writes the name, ": ", the value and '$'. The value goes straight to the
                    // output, so a '$' or a line end inside it is neither expanded nor converted.
                    out.Put(found->name, found->length);
                    out.Put(": ", 2);
                    // The Latin-1 form can be shorter than the string's own length, so it is
                    // measured separately.
                    if (utf8Values)
                        out.Put(value.GetSafeStringPtr(), value.GetLength());
                    else
                        out.Put(value.GetLatin1Ptr(), strlen(value.GetLatin1Ptr()));
                    out.Put('$');
                    if (!out.FlushIfFull())
                        result = kArchiveExpandWriteError;
                    continue;
                }
            }
            switch (conversion) {
            case LineEnds::kLFToCRLF:
                // A '\n' that already follows '\r' gets no second one: "a\nb\r\n" becomes
                // "a\r\nb\r\n".
                if (c == '\n' && previous != '\r')
                    out.Put('\r');
                out.Put(c);
                break;
            case LineEnds::kCRLFToLF:
                // Only a '\r' directly before '\n' is dropped. A lone one is kept, also as the
                // last byte, where Ensure can't supply a second.
                if (!(c == '\r' && window.Ensure(pos, 2) && window.At(pos)[1] == '\n'))
                    out.Put(c);
                break;
            case LineEnds::kToCR:
                // In "\r\n" the '\r' has already been put out, so the '\n' is simply dropped.
                if (c != '\n')
                    out.Put(c);
                else if (previous != '\r')
                    out.Put('\r');
                break;
            case LineEnds::kUnchanged:
                out.Put(c);
                break;
            }
            // Holds the source byte, not the one put out, so a pair is recognised even after a
            // flush.
            previous = c;
            ++pos;
            if (!out.FlushIfFull())
                result = kArchiveExpandWriteError;
        }
        if (result == kArchiveOK && window.ReadError() != 0)
            result = kArchiveFileUnopenable;
        // Must precede the Last call below, which would otherwise miss the bytes still in the
        // buffer.
        if (result == kArchiveOK && !out.Flush())
            result = kArchiveExpandWriteError;
        char last = 0;
        if (result == kArchiveOK && extraLineEnd) {
            const bool any = out.Last(last);
            // Adds the line end of the wanted kind if the text doesn't end in one. With kind 2 a
            // final '\r' is enough, so "a\n" turned into "a\r" gains nothing more; an unknown kind
            // adds nothing.
            if (!any || last != '\n') {
                const int kind = m_info->m_lineEndKind;
                if (kind == 1)
                    out.Put('\n');
                else if (kind == 0)
                    out.Put("\r\n", 2);
                else if (kind == 2 && !(any && last == '\r'))
                    out.Put('\r');
                if (!out.Flush())
                    result = kArchiveExpandWriteError;
            }
        }
        if (result == kArchiveExpandWriteError)
            LogArchiveMessage(1, result, "CSCMArchiveDataFile::expandKeyWords - Could not write to expanded file %s - error = %s",
                              output.GetFileName().GetSafeStringPtr(), output.GetErrorText().GetSafeStringPtr());
        // Both files are closed before the output is removed or takes the source's place.
        file.Close();
        output.Close();
        if (result != kArchiveOK) {
            // On failure only the output goes; the source still holds the unexpanded text.
            output.Remove();
            return result;
        }
        if (inMemory) {
            memorySource->StealContentsFrom(memoryOutput);
        } else if (!diskOutput.Rename(file.GetFileName(), true)) {
            LogArchiveMessage(1, kArchiveExpandWriteError, "CSCMArchiveDataFile::expandKeyWords - Could not write to expanded file %s - error = %s",
                              outputPath.GetSafeStringPtr(), diskOutput.GetErrorText().GetSafeStringPtr());
            diskOutput.Remove();
            return kArchiveExpandWriteError;
        }
        // Set last, so every failure leaves the caller's value alone.
        if (crc != nullptr)
            *crc = running;
        return kArchiveOK;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveDataFile::expandKeyWords", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}
