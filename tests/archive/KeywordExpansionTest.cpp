// Keyword expansion and line ends of retrieved text, in memory and on disk,
// with the clock, the time zone and the locale pinned.
#include "ArchiveTestUtil.h"

#include "KRMemFile.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace archive_test;

namespace {

// 2021-03-04 17:05:06 GMT: 12:05:06 PM in EST5.
constexpr int64_t kInstant = 1614877506;

// Expand copies these into the archive objects. The defaults describe an ASCII file stored and
// retrieved with LF and with keywords on, so a case with default settings changes nothing but
// keywords.
struct Settings
{
    int fileType = kFileTypeASCII;
    // As the cases below show, 0 writes CR LF, 1 writes LF and 2 writes a lone CR.
    int lineEndKind = 1;
    bool crlfStored = false;
    bool extraLineEnd = false;
    int keywordFlag = 0;
    std::string author = "alice";
};

struct Result
{
    int status;
    std::string text;
    unsigned int crc;
    bool keywordsFound;
};

class KeywordExpansion : public ::testing::Test
{
protected:
    KeywordExpansion() : m_pinned(kInstant, "EST5", "C") {}

    // Runs one expansion on fresh objects, so no setting carries over from one case to the next.
    // info is declared before data because data is bound to it by pointer and must not outlive it.
    // The text is expanded in place: the same file object is the input and the output.
    Result Expand(const std::string& input, const Settings& s, bool onDisk)
    {
        CSCMArchiveInfoFile info;
        info.m_fileType = s.fileType;
        info.m_lineEndKind = s.lineEndKind;
        info.m_deltaFlags = s.crlfStored ? 1 : 0;
        info.m_extraLineEnd = s.extraLineEnd;
        info.m_keywordFlag = s.keywordFlag;
        CSCMArchiveDataFile data(&info);
        data.setRevisionNum(S("1.4"));
        data.setAuthor(S(s.author));
        data.m_archiveDate = NowSeconds();
        // One day before the archive date, so $Modtime$ gives Wed Mar 03 where $Date$ gives Thu
        // Mar 04, and a mix-up of the two dates would show.
        data.m_clientDate = NowSeconds() - 86400;
        data.m_keywordFileName = S("f.c");
        data.m_keywordArchivePath = S("Main/src/f.c");
        data.m_keywordBranch = S("Main");
        // 12345 is a marker: a CRC still equal to it after the call means that expandKeyWords
        // stored none.
        Result r{0, "", 12345, false};
        if (onDisk) {
            const std::string path = m_dir.Path("text");
            WriteAll(path, input);
            CKRFile file(S(path));
            r.status = data.expandKeyWords(file, &r.crc);
            r.text = ReadAll(path);
            // The text must be the only file left in the directory, so a work file that stayed
            // behind fails the test.
            EXPECT_EQ(Listing(m_dir.Path()), std::vector<std::string>{"text"});
        } else {
            CKRMemFile file;
            file.OpenReadWriteCreate();
            file.Write(input.data(), static_cast<unsigned int>(input.size()));
            file.Close();
            r.status = data.expandKeyWords(file, &r.crc);
            // Null contents are read as empty text. Passing the length keeps the copy from
            // depending on a terminating zero.
            r.text.assign(file.GetContents() != nullptr ? file.GetContents() : "", file.GetLength());
        }
        r.keywordsFound = data.m_keywordsFound;
        return r;
    }

    PinnedEnvironment m_pinned;
    ScratchDir m_dir;
};

// Reference value from zlib, so the CRC that expansion reports is checked against an independent
// implementation.
uint32_t Crc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

Settings With(int lineEndKind, bool crlfStored, bool extra = false, int keywordFlag = 0)
{
    Settings s;
    s.lineEndKind = lineEndKind;
    s.crlfStored = crlfStored;
    s.extraLineEnd = extra;
    s.keywordFlag = keywordFlag;
    return s;
}

}  // namespace

TEST_F(KeywordExpansion, Cases)
{
    Settings nullAuthor;
    nullAuthor.author = "$NULL$";
    Settings utf8File;
    utf8File.fileType = kFileTypeUTF8;
    // C3 AB is the UTF-8 form of U+00EB. The same author in an ASCII file has to come out as the
    // single Latin-1 byte EB.
    utf8File.author = "Zo\xC3\xAB";
    Settings asciiFile;
    asciiFile.author = "Zo\xC3\xAB";
    struct Case
    {
        const char* name;
        std::string input;
        Settings settings;
        std::string expected;
        bool found;
    };
    // A keyword expands only if its closing $ follows the name directly, so "$Revision: 1.3$"
    // keeps its old value and does not count as found. The extra line end is added only where the
    // text lacks a final one: with kind 0, "a" and "a\n" both become "a\r\n".
    const Case cases[] = {
        {"revision", "r $Revision$ x", Settings(), "r $Revision: 1.4$ x", true},
        {"already expanded, or no closing $", "$Revision: 1.3$ $Revision $", Settings(), "$Revision: 1.3$ $Revision $", false},
        {"author $NULL$", "$Author$", nullAuthor, "$Author: $", true},
        {"header", "$Header$",
         Settings(), "$Header: f.c: Revision: 1.4: Author: alice: Date: Thu Mar 04 2021 12:05:06 PM$", true},
        {"dates", "$Date$|$JustDate$|$Modtime$", Settings(),
         "$Date: Thu Mar 04 2021 12:05:06 PM$|$JustDate: Thu Mar 04 2021$|$Modtime: Wed Mar 03 2021 12:05:06 PM$", true},
        {"names", "$File$ $Workfile$ $Archive$ $Logfile$ $Branch$", Settings(),
         "$File: f.c$ $Workfile: f.c$ $Archive: Main/src/f.c$ $Logfile: Main/src/f.c$ $Branch: Main$", true},
        {"no keywords after $NoKeywords$", "$Author$ $NoKeywords$ $Revision$", Settings(),
         "$Author: alice$ $NoKeywords$ $Revision$", true},
        {"log stays collapsed", "$Log$", Settings(), "$Log$", false},
        {"name at the end of the file", "x $Revision", Settings(), "x $Revision", false},
        {"UTF-8 file: author in UTF-8", "$Author$", utf8File, "$Author: Zo\xC3\xAB$", true},
        {"ASCII file: author in Latin-1", "$Author$", asciiFile, "$Author: Zo\xEB$", true},
        {"LF to CR LF", "a\nb\n", With(0, false), "a\r\nb\r\n", false},
        {"CR LF kept", "a\r\nb\r\n", With(0, true), "a\r\nb\r\n", false},
        {"CR LF to LF, last CR kept", "a\r\nb\r\nc\r", With(1, true), "a\nb\nc\r", false},
        {"LF to CR", "\na\nb\n", With(2, false), "\ra\rb\r", false},
        {"CR LF to CR", "a\r\nb\r\n", With(2, true), "a\rb\r", false},
        {"extra line end, kind 0", "a", With(0, false, true), "a\r\n", false},
        {"extra line end after a converted one", "a\n", With(0, false, true), "a\r\n", false},
        {"extra line end, kind 2", "a\r\n", With(2, true, true), "a\r", false},
        {"extra line end only", "a", With(1, false, true, 1), "a\n", false},
        {"keywords off", "$Revision$\n", With(1, false, false, 1), "$Revision$\n", false},
    };
    for (const Case& c : cases) {
        for (bool onDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " (disk)" : " (memory)"));
            const Result r = Expand(c.input, c.settings, onDisk);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, c.expected);
            EXPECT_EQ(r.keywordsFound, c.found);
            // With keywords on, the text is always processed and a CRC stored. The cases with
            // keywords off need no line end conversion, so only a missing final line end gives
            // them work: "a" is processed, "$Revision$\n" is not. back() requires that no case has
            // an empty input.
            const bool passRan = c.settings.keywordFlag == 0 || c.input.back() != '\n';
            EXPECT_EQ(r.crc, passRan ? Crc(c.expected) : 12345u);
        }
    }
}

TEST_F(KeywordExpansion, NothingToDoLeavesFileAndCRCUntouched)
{
    for (bool onDisk : {false, true}) {
        // Each reason for a pass is ruled out: keywords are off, LF is both stored and wanted, and
        // the extra line end is already there. The CR LF inside the text therefore stays as well.
        const Result r = Expand("a $Revision$\r\nb\n", With(1, false, true, 1), onDisk);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, "a $Revision$\r\nb\n");
        EXPECT_EQ(r.crc, 12345u);
    }
}

TEST_F(KeywordExpansion, LargeTextAcrossBlocks)
{
    // Keywords and CR LF pairs fall on every block boundary of a disk pass.
    std::string input;
    std::string expected;
    // The padding runs from 0 to 12 bytes before a fixed 12, so 13 lines take 234 bytes and the
    // whole input 107979. The changing line length shifts the keywords against any fixed block
    // size.
    for (int i = 0; i < 6000; ++i) {
        const std::string pad(static_cast<size_t>(i % 13), 'p');
        input += pad + "$Revision$\r\n";
        expected += pad + "$Revision: 1.4$\n";
    }
    for (bool onDisk : {false, true}) {
        const Result r = Expand(input, With(1, true), onDisk);
        EXPECT_EQ(r.status, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
        EXPECT_TRUE(r.text == expected);
        EXPECT_EQ(r.crc, Crc(expected));
    }
}

TEST_F(KeywordExpansion, UnboundObjectAndMissingFile)
{
    // An object made without an archive info has no settings to work with and must report -9415,
    // even though the file was not opened either.
    CSCMArchiveDataFile unbound;
    CKRMemFile file;
    EXPECT_EQ(unbound.expandKeyWords(file, nullptr), -9415);

    CSCMArchiveInfoFile info;
    info.m_fileType = kFileTypeASCII;
    CSCMArchiveDataFile data(&info);
    CKRFile missing(S(m_dir.Path("missing")));
    // Has to exist before the call, because the failure is expected to log exactly one line.
    LogCapture log;
    EXPECT_EQ(data.expandKeyWords(missing, nullptr), -9400);
    EXPECT_EQ(log.lines.size(), 1u);
}
