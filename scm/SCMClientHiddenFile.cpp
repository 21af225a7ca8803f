/*
 * Keeps a small text file in a working directory that names the branch and repository the
 * directory belongs to and notes a number, a time and two texts for each file. Two header lines
 * come first, then one line per file in the form name;number;text;time;text. The object holds only
 * paths: queries read the whole file again, and changes to its contents build the complete new
 * text and pass it to Rewrite. CreateHiddenFile has to run before UpdateServerFileInfo, which
 * refuses to work without an existing file.
 */
#include "SCMClientHiddenFile.h"

#include "KRFile.h"
#include "KRPath.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

const CKRString g_krstringSCMHiddenFilename(".MySCMServerInfo");

namespace
{

// Both keys must stand at the very start of their line and are matched with case.
constexpr std::string_view kBranchKey = "SCMBranch=";
constexpr std::string_view kRepositoryKey = "SCMRepository=";
// Records start at lines[2]; the loops over records and the index in GetSCMFileInfoForFileAt rely
// on this.
constexpr unsigned int kHeaderLines = 2;

std::string Bytes(const CKRString& text)
{
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

CKRString Text(std::string_view utf8)
{
    // A view into the middle of a line has no terminating zero, so the length has to be passed
    // along.
    return CKRString::fromUTF8(utf8.data(), static_cast<unsigned int>(utf8.size()));
}

// Used before writing, to keep separators and line breaks out of the stored fields.
bool HoldsAny(const CKRString& text, std::string_view characters)
{
    return Bytes(text).find_first_of(characters) != std::string::npos;
}

// The whole file as bytes; empty when it is missing or cannot be read.
std::string ReadWhole(const CKRString& path)
{
    std::string content;
    CKRFile file(path);
    if (!file.OpenReadOnly())
        return content;
    char block[8192];
    // A block holds at most 8192 bytes, so a file of 10000 bytes takes at least two passes; 0 or a
    // negative result ends the loop.
    for (int got; (got = file.Read(block, sizeof block)) > 0;)
        content.append(block, static_cast<size_t>(got));
    return content;
}

// The lines of a file as stored, without their LF.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size())
    {
        // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a". A last line without LF runs
        // to the end of the content, and start then passes the size and ends the loop.
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A stored line as UTF-8: as it stands when it is valid UTF-8, else taken
// as Latin-1.
std::string LineText(const std::string& raw)
{
    // Decided line by line, so one file may hold lines in both encodings.
    if (CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(raw.data()),
                                     static_cast<unsigned int>(raw.size())))
        return raw;
    std::string utf8;
    for (unsigned char c : raw)
    {
        if (c < 0x80)
            utf8 += static_cast<char>(c);
        else
        {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
            // 0xA9.
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

// The file name of a path: after its last '\', '/' or ':'.
std::string FileName(const CKRString& path)
{
    CKRString name;
    GetFilenameFromFullFilePathname(path, name);
    return Bytes(name);
}

bool BeginsWithRecordOf(const std::string& line, const std::string& name)
{
    // The size test keeps the index of the ';' inside the line. Requiring the ';' keeps "a.txt"
    // from matching the record of "a.txt2". Case counts.
    return line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ';';
}

// Decimal digits after optional blanks, saturated at the type's limits; 0
// when there are none.
template <class T>
T ParseNumber(std::string_view text)
{
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string_view::npos)
        return 0;
    const bool negative = text[at] == '-';
    // from_chars does not accept a '+', so the sign is skipped by hand and applied at the end.
    if (text[at] == '+' || text[at] == '-')
        ++at;
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const std::errc error = std::from_chars(text.data() + at, end, value).ec;
    // The largest value can be negated without overflow, so a huge negative number also reaches
    // the limits below. As uint32_t, "5000000000" gives 4294967295 and "-5" gives 0; as int32_t,
    // the first gives 2147483647.
    if (error == std::errc::result_out_of_range)
        value = std::numeric_limits<int64_t>::max();
    else if (error != std::errc())
        return 0;
    if (negative)
        value = -value;
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// One record line taken apart; complete only with its four ';'.
struct Record
{
    // These are views into the line given to Parse, so that string must outlive the record; the
    // callers keep it in a local of its own.
    std::string_view name, number, firstText, time, secondText;

    static bool Parse(std::string_view line, Record& record)
    {
        size_t semicolons[4];
        size_t from = 0;
        // Only the first four ';' separate fields. "a.txt;7;x;1000;y;z" has them at 5, 7, 9 and
        // 14, so the number is "7", the time "1000" and the last text "y;z".
        for (size_t& at : semicolons)
        {
            at = line.find(';', from);
            if (at == std::string_view::npos)
                return false;
            from = at + 1;
        }
        auto between = [line](size_t a, size_t b) { return line.substr(a + 1, b - a - 1); };
        record.name = line.substr(0, semicolons[0]);
        record.number = between(semicolons[0], semicolons[1]);
        record.firstText = between(semicolons[1], semicolons[2]);
        record.time = between(semicolons[2], semicolons[3]);
        record.secondText = line.substr(semicolons[3] + 1);
        while (!record.secondText.empty() && record.secondText.back() == '\n')
            record.secondText.remove_suffix(1);
        return true;
    }

    void Fill(unsigned int& outNumber, CVKDateTime* dateTime, CKRString* first, CKRString* second) const
    {
        // The number is always stored, while a null pointer skips its field.
        outNumber = ParseNumber<uint32_t>(number);
        if (dateTime != nullptr)
            dateTime->SetDateTimeFromSeconds(ParseNumber<int32_t>(time));
        if (first != nullptr)
            *first = Text(firstText);
        if (second != nullptr)
            *second = Text(secondText);
    }
};

// The kept lines, each ended by LF.
std::string Join(const std::vector<std::string>& lines, size_t from, size_t to)
{
    std::string content;
    // The second test allows a 'to' beyond the end, as with a file of fewer than two lines. A last
    // line stored without LF gains one, so a record appended later starts on its own line.
    for (size_t i = from; i < to && i < lines.size(); ++i)
        content += lines[i] + '\n';
    return content;
}

} // namespace

bool IsHiddenFile(const CKRString& name)
{
    // Whole names are compared, so a path has to be cut down to its file name first.
    return name.Compare(g_krstringSCMHiddenFilename, true) == 0 || name.Compare("vssver", true) == 0;
}

// Without a directory the bare name is used, which the system resolves against the current
// directory.
CSCMClientHiddenFile::CSCMClientHiddenFile() : m_strHiddenFilename(g_krstringSCMHiddenFilename)
{
}

CSCMClientHiddenFile::CSCMClientHiddenFile(const CKRString& workingDir) : m_strWorkingDir(workingDir)
{
    GetFullFilePathnameFromDirectoryAndFilename(m_strWorkingDir, g_krstringSCMHiddenFilename, m_strHiddenFilename, 0);
}

CSCMClientHiddenFile::~CSCMClientHiddenFile() = default;

bool CSCMClientHiddenFile::DoesHiddenFileExist() const
{
    return CKRFile::DoesFileExist(m_strHiddenFilename);
}

bool CSCMClientHiddenFile::Rewrite(const std::string& content) const
{
    // The reason is not passed on; callers learn only whether the replacement worked.
    CKRString reason;
    return CKRFile::ReplaceContentsSafely(m_strHiddenFilename, content.data(), static_cast<unsigned int>(content.size()),
                                          reason);
}

bool CSCMClientHiddenFile::CreateHiddenFile(const CKRString& branch, const CKRString& repository)
{
    // A line break inside a value would push the records away from their fixed start after two
    // lines.
    if (HoldsAny(branch, "\r\n") || HoldsAny(repository, "\r\n"))
        return false;
    // This replaces the complete file, so records from an earlier one are gone.
    return Rewrite(std::string(kBranchKey) + Bytes(branch) + '\n' + std::string(kRepositoryKey) + Bytes(repository) +
                   '\n');
}

bool CSCMClientHiddenFile::GetSCMBranchAndRepository(CKRString& branch, CKRString& repository) const
{
    // Both results are cleared first, but branch may be filled on false, when only the repository
    // line is missing or has another key.
    branch.Empty();
    repository.Empty();
    const std::vector<std::string> lines = SplitLines(ReadWhole(m_strHiddenFilename));
    if (lines.empty())
        return false;
    const std::string first = LineText(lines[0]);
    if (first.compare(0, kBranchKey.size(), kBranchKey) != 0)
        return false;
    branch = Text(std::string_view(first).substr(kBranchKey.size()));
    branch.StripWhiteSpace();
    if (lines.size() < 2)
        return false;
    const std::string second = LineText(lines[1]);
    if (second.compare(0, kRepositoryKey.size(), kRepositoryKey) != 0)
        return false;
    repository = Text(std::string_view(second).substr(kRepositoryKey.size()));
    repository.StripWhiteSpace();
    // Outer slashes are dropped, so a stored "/Main/Lib/" comes back as "Main/Lib".
    repository.TrimLeftAscii("/\\");
    repository.TrimRightAscii("/\\");
    return true;
}

// The stored repository is compared without its outer slashes, so pass repository without them
// too.
bool CSCMClientHiddenFile::IsForBranchAndRepo(const CKRString& branch, const CKRString& repository) const
{
    CKRString storedBranch, storedRepository;
    return GetSCMBranchAndRepository(storedBranch, storedRepository) && storedBranch.Compare(branch, true) == 0 &&
           storedRepository.Compare(repository, true) == 0;
}

bool CSCMClientHiddenFile::UpdateServerFileInfo(const CKRString& filePath, unsigned int number,
                                                const CVKDateTime& dateTime, const CKRString* firstText,
                                                const CKRString* secondText)
{
    const std::string name = FileName(filePath);
    // The first text must not hold a ';' because another field follows it. The second is the last
    // field and may hold one, as Parse takes everything after the fourth ';'.
    if (name.find_first_of(";\r\n") != std::string::npos ||
        (firstText != nullptr && HoldsAny(*firstText, ";\r\n")) || (secondText != nullptr && HoldsAny(*secondText, "\r\n")))
        return false;
    // No file is created here, as the header lines could not be filled in from the arguments.
    if (!DoesHiddenFileExist())
        return false;

    const std::string stored = ReadWhole(m_strHiddenFilename);
    const std::vector<std::string> lines = SplitLines(stored);
    std::string content = Join(lines, 0, kHeaderLines);
    for (size_t i = kHeaderLines; i < lines.size(); ++i)
    {
        // The decoded text serves only for the comparison; the stored bytes are copied, so other
        // lines keep their encoding.
        if (!BeginsWithRecordOf(LineText(lines[i]), name))
        {
            content += lines[i] + '\n';
            continue;
        }
        // Starting at i + 1 leaves out the old record. The new one goes to the end, so updating a
        // in the order a, b, c gives b, c, a and shifts the indexes used by
        // GetSCMFileInfoForFileAt.
        content += Join(lines, i + 1, lines.size());
        break;
    }
    // A null text is stored as an empty field, so the four ';' are there in any case:
    // "a.txt;7;;1000;".
    content += name + ';' + std::to_string(number) + ';' + (firstText != nullptr ? Bytes(*firstText) : std::string()) +
               ';' + std::to_string(dateTime.GetSecondsSince1970GMT()) + ';' +
               (secondText != nullptr ? Bytes(*secondText) : std::string()) + '\n';
    return Rewrite(content);
}

bool CSCMClientHiddenFile::GetSCMFileInfo(const CKRString& filePath, unsigned int& number, CVKDateTime* dateTime,
                                          CKRString* firstText, CKRString* secondText) const
{
    const std::string name = FileName(filePath);
    const std::vector<std::string> lines = SplitLines(ReadWhole(m_strHiddenFilename));
    for (size_t i = kHeaderLines; i < lines.size(); ++i)
    {
        const std::string line = LineText(lines[i]);
        Record record;
        // A line with the right name but fewer than four ';' is passed over and the search goes
        // on. The outputs stay untouched when nothing is found.
        if (BeginsWithRecordOf(line, name) && Record::Parse(line, record))
        {
            record.Fill(number, dateTime, firstText, secondText);
            return true;
        }
    }
    return false;
}

bool CSCMClientHiddenFile::GetSCMFileInfoForFileAt(unsigned int index, CKRString& fileName, unsigned int& number,
                                                   CVKDateTime* dateTime, CKRString* firstText,
                                                   CKRString* secondText) const
{
    if (index == 0)
        return false;
    const std::vector<std::string> lines = SplitLines(ReadWhole(m_strHiddenFilename));
    const size_t at = kHeaderLines + static_cast<size_t>(index) - 1;
    if (at >= lines.size())
        return false;
    const std::string line = LineText(lines[at]);
    Record record;
    // False can therefore mean an incomplete line as well as an index past the end.
    if (!Record::Parse(line, record))
        return false;
    fileName = Text(record.name);
    record.Fill(number, dateTime, firstText, secondText);
    return true;
}

bool CSCMClientHiddenFile::IsSCMFileUnchanged(const CKRString& filePath, unsigned int number,
                                              const CVKDateTime* dateTime) const
{
    unsigned int storedNumber = 0;
    CVKDateTime storedDate;
    // A file without a record counts as changed; a null dateTime leaves the number alone to
    // decide.
    return GetSCMFileInfo(filePath, storedNumber, &storedDate) && storedNumber == number &&
           (dateTime == nullptr || *dateTime == storedDate);
}

bool CSCMClientHiddenFile::Remove()
{
    CKRFile file(m_strHiddenFilename);
    return file.Remove();
}

bool CSCMClientHiddenFile::RemoveFile(const CKRString& filePath)
{
    const std::string name = FileName(filePath);
    const std::vector<std::string> lines = SplitLines(ReadWhole(m_strHiddenFilename));
    std::string content = Join(lines, 0, kHeaderLines);
    bool removed = false;
    for (size_t i = kHeaderLines; i < lines.size(); ++i)
    {
        if (BeginsWithRecordOf(LineText(lines[i]), name))
            removed = true;
        else
            content += lines[i] + '\n';
    }
    // With no matching record nothing is written and the result is true, so a missing file is
    // neither an error nor created.
    return !removed || Rewrite(content);
}

void CSCMClientHiddenFile::CorrectEndOfLine(CKRString&)
{
}
