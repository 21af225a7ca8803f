// CSCMArchiveDataFile: keyword stripping, history entries and line ends of
// a text file on its way into the archive.
#include "SCMArchiveDataFile.h"

#include "ArchiveKeywords.h"
#include "ArchiveLog.h"
#include "ArchiveScanWindow.h"
#include "KRFile.h"
#include "KRLogFront.h"
#include "KRMemFile.h"
#include "SCMArchiveInfoFile.h"

#include <cstring>
#include <optional>
#include <string>

namespace {

// Turns a working file into the form the archive stores: expanded keywords are folded back to
// their bare names, history entries are inserted after the log keyword, and line ends of text
// files are brought to the stored kind. stripKeyWords scans the input through a window and passes
// its output to a CStripOutput, which collects it, writes it in pieces and keeps the checksums in
// step. historyEntry builds the inserted text. Checksums cover written bytes only, so the final
// flush has to come before they are read.
constexpr unsigned int kBlockLimit = 32768;
constexpr unsigned int kMinimumStripBlock = 256;
// A "$Log$" prefix longer than this is dropped.
constexpr size_t kLongestHistoryPrefix = 125;

// The output of a strip: bytes collected and written out with the CRC-32,
// the text CRC and the CRC without history entries.
class CStripOutput
{
public:
    CStripOutput(CKRFile& file, size_t flushMark, bool wantTextCRC)
        : m_file(file), m_flushMark(flushMark), m_wantTextCRC(wantTextCRC)
    {
    }

    void Put(char c) { m_bytes += c; }
    void Put(const char* bytes, size_t length) { m_bytes.append(bytes, length); }
    // True also when there was nothing to write yet; false means a failed write.
    bool FlushIfFull() { return m_bytes.size() <= m_flushMark || Flush(); }
    // Writes the collected bytes; they count for every CRC.
    bool Flush()
    {
        if (!Write(m_bytes))
            return false;
        // While this is 0 no entry has been written and m_crc serves for both values; afterwards
        // it is advanced separately.
        if (m_crcWithoutHistory != 0)
            CKRFile::baseCRC32(m_bytes.data(), static_cast<int>(m_bytes.size()), m_crcWithoutHistory);
        m_bytes.clear();
        return true;
    }
    // Writes a history entry after the collected bytes; it does not count
    // for the CRC without history, which from here on is kept apart.
    bool WriteHistory(const std::string& entry)
    {
        // The bytes before the entry must already be in m_crc when it is copied below. At a later
        // entry this flush brings the separate CRC up to date instead, and the copy is not
        // repeated.
        if (!Flush())
            return false;
        if (m_crcWithoutHistory == 0)
            m_crcWithoutHistory = m_crc;
        return Write(entry);
    }
    // Knows only bytes already written, not those still collected, so it is meaningful after a
    // flush. False when nothing has been written.
    bool Last(char& c) const
    {
        c = m_last;
        return m_any;
    }
    unsigned int Crc() const { return m_crc; }
    unsigned int TextCrc() const { return m_textCRC; }
    unsigned int CrcWithoutHistory() const { return m_crcWithoutHistory != 0 ? m_crcWithoutHistory : m_crc; }

private:
    bool Write(const std::string& bytes)
    {
        if (bytes.empty())
            return true;
        const unsigned int length = static_cast<unsigned int>(bytes.size());
        // A short write counts as a failure, and the checksums and the last byte move on only
        // after a complete one.
        if (m_file.Write(bytes.data(), length) != static_cast<int>(length))
            return false;
        if (m_wantTextCRC)
            CKRFile::baseCRC32andTextCRC32(bytes.data(), static_cast<int>(length), m_crc, m_textState, m_textCRC);
        else
            CKRFile::baseCRC32(bytes.data(), static_cast<int>(length), m_crc);
        m_last = bytes.back();
        m_any = true;
        return true;
    }

    CKRFile& m_file;
    const size_t m_flushMark;                // written out once holding more
    const bool m_wantTextCRC;
    std::string m_bytes;                     // collected, not yet written
    unsigned int m_crc = 0xFFFFFFFF;
    unsigned int m_textCRC = 0xFFFFFFFF;
    // Carried from one write to the next, so that the text CRC does not depend on where the output
    // happened to be cut into pieces.
    CKRFile::textcrcContext m_textState = CKRFile::kTextCRCOrdinary;
    unsigned int m_crcWithoutHistory = 0;    // 0 until a history entry is written
    char m_last = 0;
    bool m_any = false;
};

// A text in the file's encoding: UTF-8 as it stands, Latin-1 for ASCII.
std::string Encoded(const CKRString& text, bool utf8)
{
    if (utf8)
        return std::string(text.GetSafeStringPtr(), text.GetLength());
    const char* latin1 = text.GetLatin1Ptr();
    return latin1 != nullptr ? std::string(latin1) : std::string();
}

// The bytes the strip looks at one by one: a keyword's start and the line
// end bytes; all others are copied.
inline bool IsStripStop(char c)
{
    return c == '$' || c == '\n' || c == '\r' || c == '\0';
}

bool IsNullText(const CKRString& text)
{
    return text.IsEmpty() || text.Compare(cszNullValue) == 0;
}

}  // namespace

// Folds keywords when m_keywordFlag is 0 and converts line ends only for ASCII and UTF-8 files;
// other types keep their line end bytes. Sets m_keywordsFound when a keyword or a log entry was
// handled.
int CSCMArchiveDataFile::stripKeyWords(CKRFile& source, bool insertHistory, CKRFile& output,
                                       unsigned int& crcWithoutHistory, unsigned int& crc, unsigned int* textCRC)
{
    if (m_info == nullptr)
        return kArchiveUnbound;
    try {
        const int type = m_info->m_fileType;
        const bool text = type == kFileTypeASCII || type == kFileTypeUTF8;
        bool keywords = m_info->m_keywordFlag == 0;
        const bool crlfStored = (m_info->m_deltaFlags & 1) != 0;
        m_keywordsFound = false;
        // Nothing to do: neither file is opened, the output stays as it is and the CRC references
        // are not set.
        if (!keywords && !text)
            return kArchiveOK;

        if (!source.OpenReadOnly()) {
            LogArchiveMessage(1, kArchiveExpandOutputUnopenable, "CSCMArchiveDataFile::stripKeyWords - Could not open source file %s - error = %s",
                              source.GetFileName().GetSafeStringPtr(), source.GetErrorText().GetSafeStringPtr());
            return kArchiveExpandOutputUnopenable;
        }
        const uint64_t length = source.GetLength();
        const uint64_t wholeBlock = length + 20;
        // An empty memory output is grown once up front to about the input's size; the size is
        // capped before the cast so that it cannot wrap.
        if (output.IsMemFile() && output.GetLength() == 0)
            static_cast<CKRMemFile&>(output).GrowTo(static_cast<unsigned int>(std::min<uint64_t>(wholeBlock, 0xFFFFFFFFu)));
        const unsigned int blockSize = ArchiveScanBlockSize(length, 20, kMinimumStripBlock);
        if (!output.OpenReadWriteCreate()) {
            source.Close();
            LogArchiveMessage(1, kArchiveExpandOutputUnopenable, "CSCMArchiveDataFile::stripKeyWords - Could not open stripped file %s - error = %s",
                              output.GetFileName().GetSafeStringPtr(), output.GetErrorText().GetSafeStringPtr());
            return kArchiveExpandOutputUnopenable;
        }
        std::optional<CArchiveScanWindow> in;
        // A memory source is scanned where it lies, while a file is read in blocks through the
        // buffer of m_info.
        if (source.IsMemFile())
            in.emplace(static_cast<CKRMemFile&>(source).GetContents(), static_cast<unsigned int>(length), 0);
        else
            in.emplace(source, m_info->parseBuffer(), blockSize);
        CArchiveScanWindow& window = *in;
        // The flush mark is three quarters of the block, with the block capped at kBlockLimit: a
        // block of 40000 gives 32768 - 8192 = 24576, one of 256 gives 192.
        CStripOutput out(output, std::min(blockSize, kBlockLimit) - std::min(blockSize, kBlockLimit) / 4, textCRC != nullptr);
        // A failure here skips the loop but still runs the closing steps at the end.
        int result = window.Valid() ? kArchiveOK : kArchiveNoMemory;

        const bool utf8 = type != kFileTypeASCII;
        const char* lineEnd = crlfStored ? "\r\n" : "\n";
        const size_t lineEndLength = crlfStored ? 2 : 1;
        bool converted = false;          // a line end needed converting: lone CRs stay from now on
        char previous = 0;               // the last input byte given to the line-end rules
        uint64_t lineStart = UINT64_MAX; // after the last LF or NUL read; none yet
        for (uint64_t pos = 0; result == kArchiveOK && window.Ensure(pos, 1);) {
            // A run of bytes that none of the rules below looks at goes out
            // as it stands, in one piece.
            const char* run = window.At(pos);
            const unsigned int held = window.Held(pos);
            unsigned int plain = 0;
            while (plain < held && !IsStripStop(run[plain]))
                ++plain;
            if (plain > 0) {
                out.Put(run, plain);
                // Needed by the line-end rules: a line feed after this run must not be taken for
                // the second half of a CR LF pair.
                previous = run[plain - 1];
                pos += plain;
                if (!out.FlushIfFull())
                    result = kArchiveExpandWriteError;
                continue;
            }
            const char c = *window.At(pos);
            if (c == '$' && keywords) {
                const SArchiveKeyword* found = nullptr;
                bool expanded = false;
                // Two forms count: the name directly followed by "$", or by ": " and a value. The
                // table's names begin with the "$" at pos, and a name followed by anything else is
                // plain text.
                for (const SArchiveKeyword& keyword : kArchiveKeywords) {
                    if (!window.Matches(pos, keyword.name, keyword.length) || !window.Ensure(pos, keyword.length + 1))
                        continue;
                    const char* after = window.At(pos) + keyword.length;
                    if (after[0] == '$') {
                        found = &keyword;
                        break;
                    }
                    if (window.Ensure(pos, keyword.length + 2) && after[0] == ':' && window.At(pos)[keyword.length + 1] == ' ') {
                        found = &keyword;
                        expanded = true;
                        break;
                    }
                }
                if (found != nullptr) {
                    // Both forms come out alike: "$Word$" stays as it is and "$Word: some value$"
                    // becomes "$Word$".
                    out.Put(found->name, found->length);
                    out.Put('$');
                    pos += found->length;
                    if (expanded) {
                        // The value up to its closing "$", or up to the line's end.
                        while (window.Ensure(pos, 1)) {
                            const char v = *window.At(pos);
                            // The line feed or NUL is left unread so that the rules below still
                            // see it. A CR before the line feed is dropped with the value; in a
                            // text file stored with CR LF it comes back, because previous is then
                            // "$" and the lone line feed is written as a pair.
                            if (v == '\n' || v == '\0')
                                break;
                            ++pos;
                            if (v == '$')
                                break;
                        }
                    } else {
                        ++pos;
                    }
                    previous = '$';
                    // This keyword is folded too, but from here on neither keywords nor log
                    // entries are handled, since both depend on this flag.
                    if (found->id == ArchiveKeyword::kNoKeywords)
                        keywords = false;
                    else
                        m_keywordsFound = true;
                    if (!out.FlushIfFull())
                        result = kArchiveExpandWriteError;
                    continue;
                }
                if (insertHistory && window.Matches(pos, cszLogKeyword, kLogKeywordLength)) {
                    m_keywordsFound = true;
                    std::string prefix;
                    // The prefix is the input text between the line's start and the keyword, so
                    // that " * $Log$" gives " * " and the entry's lines continue the comment
                    // block. It stays empty before the first LF or NUL, when no line start is
                    // known yet.
                    if (lineStart != UINT64_MAX && pos - lineStart <= kLongestHistoryPrefix) {
                        window.Ensure(lineStart, static_cast<unsigned int>(pos - lineStart));
                        prefix.assign(window.At(lineStart), static_cast<size_t>(pos - lineStart));
                    }
                    // Put before WriteHistory, whose flush then counts the keyword in both CRCs;
                    // the entry goes into the full one alone.
                    out.Put(cszLogKeyword, kLogKeywordLength);
                    if (!out.WriteHistory(historyEntry(prefix, lineEnd, utf8)))
                        result = kArchiveExpandWriteError;
                    pos += kLogKeywordLength;
                    previous = '$';
                    continue;
                }
            }
            if (c == '\n' || c == '\0')
                lineStart = pos + 1;
            if (!text) {
                out.Put(c);
            } else if (c == '\r') {
                // With LF stored, "a\rb\r\nc\rd" becomes "a\nb\nc\rd": the first lone CR is
                // converted, the pair loses its CR and sets converted, and the later lone CR is
                // kept. With CR LF stored a pair passes unchanged and does not set converted.
                const bool pair = window.Ensure(pos, 2) && window.At(pos)[1] == '\n';
                if (pair && !crlfStored)
                    converted = true;  // the pair becomes its line feed
                else if (pair)
                    out.Put(c);
                else if (!converted)
                    out.Put(lineEnd, lineEndLength);
                else
                    out.Put(c);
            } else if (c == '\n' && crlfStored && previous != '\r') {
                out.Put(lineEnd, lineEndLength);
                converted = true;
            } else {
                out.Put(c);
            }
            // The input byte, not what was written for it: a CR that was dropped must still be
            // known here when its line feed comes.
            previous = c;
            ++pos;
            if (!out.FlushIfFull())
                result = kArchiveExpandWriteError;
        }
        // The loop ends in the same way at the end of the input and at a failed read, so the two
        // are told apart here.
        if (result == kArchiveOK && window.ReadError() != 0)
            result = kArchiveExpandOutputUnopenable;
        if (result == kArchiveOK && !out.Flush())
            result = kArchiveExpandWriteError;
        char last = 0;
        // Comes after the flush because Last sees only written bytes. "abc" gets a line end,
        // "abc\n" does not, and an empty output gets one as well.
        if (result == kArchiveOK && text && m_info->m_extraLineEnd && (!out.Last(last) || last != '\n')) {
            out.Put(lineEnd, lineEndLength);
            if (!out.Flush())
                result = kArchiveExpandWriteError;
        }
        if (result == kArchiveExpandWriteError)
            LogArchiveMessage(1, result, "CSCMArchiveDataFile::stripKeyWords - Could not write to stripped file %s - error = %s",
                              output.GetFileName().GetSafeStringPtr(), output.GetErrorText().GetSafeStringPtr());
        source.Close();
        output.Close();
        // Set after a failure too, when they cover only the part that was written; they describe
        // the whole output only with kArchiveOK.
        crc = out.Crc();
        crcWithoutHistory = out.CrcWithoutHistory();
        if (textCRC != nullptr)
            *textCRC = out.TextCrc();
        return result;
    } catch (...) {
        LogMessageForException(1, "CSCMArchiveDataFile::stripKeyWords", kArchiveNoMemory, nullptr, nullptr);
        return kArchiveNoMemory;
    }
}

// Builds the lines that go below the keyword. With LF, prefix "// ", author "user" and comment
// "a\r\nb" the result is "\n// user - DATE\n// a\n// b", DATE being the date value. It opens with
// a line end and adds none at its close, since the rest of the keyword's own line follows it in
// the output.
std::string CSCMArchiveDataFile::historyEntry(const std::string& prefix, const char* lineEnd, bool utf8) const
{
    std::string entry = lineEnd;
    entry += prefix;
    if (!IsNullText(m_author))
        entry += Encoded(m_author, utf8);
    entry += " - ";
    CKRString date;
    entry += Encoded(getKeyWordValueDate(date), utf8);
    if (!IsNullText(m_comment)) {
        entry += lineEnd;
        entry += prefix;
        const std::string comment = Encoded(m_comment, utf8);
        for (size_t i = 0; i < comment.size(); ++i) {
            // The CR of a pair is skipped and its line feed then writes the file's own line end; a
            // lone CR is copied.
            if (comment[i] == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n')
                continue;
            if (comment[i] == '\n') {
                entry += lineEnd;
                entry += prefix;
            } else {
                entry += comment[i];
            }
        }
    }
    return entry;
}
