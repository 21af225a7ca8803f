// Keyword stripping on check-in: expanded keywords collapsed, line ends
// brought to the stored kind, a final line end, history entries after
// "$Log$" with the CRC that leaves them out; and stripping undoes expansion.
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
// kInstant as a history entry prints it. It holds only while the fixture pins the clock, the zone
// and the locale, which supplies the names of day and month.
const char* const kDate = "Thu Mar 04 2021 12:05:06 PM";

// Apply copies all of these into the fixture's objects except history, which Strip hands to
// stripKeyWords as an argument.
struct Settings
{
    int fileType = kFileTypeASCII;
    bool crlfStored = false;
    bool extraLineEnd = false;
    int keywordFlag = 0;
    bool history = false;
    // "$NULL$" stands for no comment: a history entry then ends after its author and date line.
    std::string comment = "$NULL$";
};

struct Stripped
{
    int status;
    std::string text;
    // crc covers the whole output and crcWithoutHistory the output less the new history entry, so
    // the two agree when no entry is written.
    unsigned int crc, crcWithoutHistory, textCRC;
    bool keywordsFound;
};

uint32_t ZlibCrc(const std::string& bytes)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

class KeywordStrip : public ::testing::Test
{
protected:
    // The clock is pinned before this body runs, since m_pinned is the first member, so
    // NowSeconds() already gives kInstant. Unlike the settings, the values set here last for the
    // whole test: a test that changes the author keeps the change in its later calls.
    KeywordStrip() : m_pinned(kInstant, "EST5", "C"), m_data(&m_info)
    {
        m_data.setAuthor(S("alice"));
        m_data.m_archiveDate = NowSeconds();
        m_data.m_clientDate = NowSeconds() - 86400;
        m_data.setRevisionNum(S("1.4"));
        m_data.m_keywordFileName = S("f.c");
        m_data.m_keywordArchivePath = S("Main/src/f.c");
        m_data.m_keywordBranch = S("Main");
    }

    // Writes every field it covers on each call, so nothing is left from the previous settings.
    // Changes to m_info reach m_data through the pointer it was built with. m_lineEndKind is not
    // touched here; a test that expands text sets it itself.
    void Apply(const Settings& s)
    {
        m_info.m_fileType = s.fileType;
        m_info.m_deltaFlags = s.crlfStored ? 1 : 0;
        m_info.m_extraLineEnd = s.extraLineEnd;
        m_info.m_keywordFlag = s.keywordFlag;
        m_data.setComment(S(s.comment));
    }

    // Strips from one file into another, so the source is not the result as it is in expansion.
    // The output object is passed unopened, and stripKeyWords creates it when there is something
    // to write.
    Stripped Strip(const std::string& input, const Settings& s, bool onDisk = false)
    {
        Apply(s);
        Stripped r{0, "", 0, 0, 0, false};
        if (onDisk) {
            WriteAll(m_dir.Path("in"), input);
            CKRFile source(S(m_dir.Path("in")));
            CKRFile output(S(m_dir.Path("out")));
            // crcWithoutHistory comes before crc. Both are unsigned int, so swapping them would
            // compile without complaint.
            r.status = m_data.stripKeyWords(source, s.history, output, r.crcWithoutHistory, r.crc, &r.textCRC);
            r.text = Exists(m_dir.Path("out")) ? ReadAll(m_dir.Path("out")) : "<none>";
        } else {
            CKRMemFile source;
            source.OpenReadWriteCreate();
            source.Write(input.data(), static_cast<unsigned int>(input.size()));
            source.Close();
            CKRMemFile output;
            r.status = m_data.stripKeyWords(source, s.history, output, r.crcWithoutHistory, r.crc, &r.textCRC);
            r.text.assign(output.GetContents() != nullptr ? output.GetContents() : "", output.GetLength());
        }
        r.keywordsFound = m_data.m_keywordsFound;
        return r;
    }

    PinnedEnvironment m_pinned;
    ScratchDir m_dir;
    // Must stay above m_data, which is built with its address and is destroyed before it.
    CSCMArchiveInfoFile m_info;
    CSCMArchiveDataFile m_data;
};

}  // namespace

TEST_F(KeywordStrip, Cases)
{
    Settings lf;
    Settings crlf;
    crlf.crlfStored = true;
    Settings extra;
    extra.extraLineEnd = true;
    Settings noKeywords;
    noKeywords.keywordFlag = 1;
    // A keyword counts as found even if it was already collapsed. A value ends at the next $ or at
    // the line end, whichever comes first, so "$Author: bob\n" gets its missing $ and keeps its
    // LF. Lone CRs become LF in "a\rb\rc", but not once a CR LF has been converted.
    const struct Case
    {
        const char* name;
        std::string input;
        Settings settings;
        std::string output;
        bool found;
    } cases[] = {
        {"expanded keyword collapses", "v $Revision: 1.4$ end\n", lf, "v $Revision$ end\n", true},
        {"collapsed stays", "v $Revision$ end\n", lf, "v $Revision$ end\n", true},
        {"not a keyword name", "v $Revisions: 2$ $Date2$\n", lf, "v $Revisions: 2$ $Date2$\n", false},
        {"value without its closing $ keeps the line end", "$Author: bob\nnext\n", lf, "$Author$\nnext\n", true},
        {"header value holds several \": \"",
         "$Header: f.c: Revision: 1.4: Author: alice: Date: Thu Mar 04 2021 12:05:06 PM$ x\n", lf, "$Header$ x\n", true},
        {"nothing after $NoKeywords$", "$Date: d$ $NoKeywords$ $Date: d$\n", lf, "$Date$ $NoKeywords$ $Date: d$\n", true},
        {"keyword flag set: text untouched but its line ends", "$Date: d$\r\n", noKeywords, "$Date: d$\n", false},
        {"CR LF stored as LF", "a\r\nb\r\n", lf, "a\nb\n", false},
        {"lone CRs stored as LF", "a\rb\rc", lf, "a\nb\nc", false},
        {"a lone CR after the first conversion stays", "a\r\nb\rc\r\n", lf, "a\nb\rc\n", false},
        {"LF stored as CR LF", "a\nb\r\nc\n", crlf, "a\r\nb\r\nc\r\n", false},
        {"extra line end", "abc", extra, "abc\n", false},
        {"extra line end not needed", "abc\n", extra, "abc\n", false},
        {"$Log$ without history is copied", "// $Log$\n", lf, "// $Log$\n", false},
    };
    for (const Case& c : cases) {
        for (bool onDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " (disk)" : " (memory)"));
            const Stripped r = Strip(c.input, c.settings, onDisk);
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.text, c.output);
            EXPECT_EQ(r.crc, ZlibCrc(c.output));
            // No case asks for history, so there is no entry to leave out.
            EXPECT_EQ(r.crcWithoutHistory, r.crc);
            EXPECT_EQ(r.keywordsFound, c.found);
        }
    }
}

TEST_F(KeywordStrip, HistoryEntryAfterLog)
{
    Settings s;
    s.history = true;
    // The comment's own CR LF must not reach the output: its lines are split and written with the
    // stored line end.
    s.comment = "first line\r\nsecond line";
    const std::string input = "/*\n * file\n * $Log$\n * older entry\n */\n";
    // The text before $Log$ on its line, here " * ", is repeated before each line of the entry.
    // The entry starts with a line end and has none at its end, because the one that followed
    // $Log$ in the input comes after it.
    const std::string entry = std::string("\n * alice - ") + kDate + "\n * first line\n * second line";
    const Stripped r = Strip(input, s);
    ASSERT_EQ(r.status, 0);
    const std::string expected = "/*\n * file\n * $Log$" + entry + "\n * older entry\n */\n";
    EXPECT_EQ(r.text, expected);
    EXPECT_TRUE(r.keywordsFound);
    EXPECT_EQ(r.crc, ZlibCrc(expected));
    // Apart from the entry nothing in this input changes, so the CRC without history is that of
    // the input itself.
    EXPECT_EQ(r.crcWithoutHistory, ZlibCrc(input));

    // CR LF stored: the entry's lines end with CR LF too.
    s.crlfStored = true;
    // The 28 bytes are 4 for the first line, 9 for the second, 10 for the $Log$ line and 5 from
    // the start of the entry.
    const Stripped crlf = Strip(input, s);
    EXPECT_EQ(crlf.text.substr(0, 28), "/*\r\n * file\r\n * $Log$\r\n * al");

    // On the first line there is no prefix; a prefix of 126 bytes is
    // dropped, one of 125 kept.
    s.crlfStored = false;
    s.comment = "$NULL$";
    EXPECT_EQ(Strip("$Log$\nx", s).text, std::string("$Log$\nalice - ") + kDate + "\nx");
    EXPECT_EQ(Strip("ab $Log$", s).text, std::string("ab $Log$\nalice - ") + kDate);
    const std::string kept(125, 'p');
    // The leading line end puts $Log$ on the second line, since on the first the prefix would be
    // left out whatever its length.
    EXPECT_EQ(Strip("\n" + kept + "$Log$", s).text, "\n" + kept + "$Log$\n" + kept + "alice - " + kDate);
    const std::string dropped(126, 'p');
    EXPECT_EQ(Strip("\n" + dropped + "$Log$", s).text, "\n" + dropped + "$Log$\nalice - " + kDate);

    // An author of "$NULL$" is left out; a UTF-8 comment in an ASCII file
    // is written in Latin-1.
    m_data.setAuthor(S(""));
    s.comment = "caf\xC3\xA9";
    EXPECT_EQ(Strip("-- $Log$", s).text, std::string("-- $Log$\n - ") + kDate + "\ncaf\xE9");
    // In a UTF-8 file the two bytes C3 A9 are kept, where the ASCII file above got the single byte
    // E9.
    s.fileType = kFileTypeUTF8;
    EXPECT_EQ(Strip("-- $Log$", s).text, std::string("-- $Log$\n - ") + kDate + "\ncaf\xC3\xA9");
}

TEST_F(KeywordStrip, StrippingUndoesExpansion)
{
    // Text with every collapsed keyword ($Log$ aside, which only stripping
    // touches), in both encodings and both stored line ends.
    const std::string text =
        "$Archive$ $Logfile$\n$Header$\n$Author$ $Revision$ $Date$\n$JustDate$ $Modtime$ $Workfile$ $File$\n"
        "$Branch$ plain $ dollars $$\n";
    for (int type : {kFileTypeASCII, kFileTypeUTF8}) {
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (crlf ? " CR LF" : " LF"));
            std::string stored = text;
            if (crlf) {
                // After the insertion the LF lies at at + 1, so the search goes on from at + 2.
                // Starting one byte earlier would find the same LF again and never end.
                for (size_t at = stored.find('\n'); at != std::string::npos; at = stored.find('\n', at + 2))
                    stored.insert(at, 1, '\r');
            }
            m_info.m_fileType = type;
            m_info.m_deltaFlags = crlf ? 1 : 0;
            // The retrieved kind equals the stored one, so expansion changes keywords only and the
            // line ends take no part in the round trip.
            m_info.m_lineEndKind = crlf ? 0 : 1;
            m_info.m_keywordFlag = 0;
            CKRMemFile file;
            file.OpenReadWriteCreate();
            file.Write(stored.data(), static_cast<unsigned int>(stored.size()));
            file.Close();
            unsigned int crc = 0;
            ASSERT_EQ(m_data.expandKeyWords(file, &crc), 0);
            const std::string expanded(file.GetContents(), file.GetLength());
            // Without this check an expansion that did nothing would pass, because stripping
            // collapsed keywords gives the same text back.
            ASSERT_NE(expanded.find("$Revision: 1.4$"), std::string::npos);
            Settings s;
            s.fileType = type;
            s.crlfStored = crlf;
            const Stripped r = Strip(expanded, s);
            ASSERT_EQ(r.status, 0);
            EXPECT_EQ(r.text, stored);
        }
    }
}

TEST_F(KeywordStrip, NothingToDoAndFailures)
{
    Settings binary;
    binary.fileType = kFileTypeBinary;
    binary.keywordFlag = 1;
    // Run on disk because only there can a missing output be told from an empty one.
    const Stripped r = Strip("$Date: x$\r\n", binary, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "<none>");  // no output written

    // Binary with keywords on: keywords stripped, line ends kept.
    binary.keywordFlag = 0;
    // For a text file these settings would turn CR LF into LF; a binary file keeps it.
    EXPECT_EQ(Strip("$Date: x$\r\n", binary).text, "$Date$\r\n");

    LogCapture log;
    // The calls above left m_info set to binary. Text settings with keywords on give stripping a
    // reason to read the source, whose absence is then reported.
    Apply(Settings());
    CKRFile missing(S(m_dir.Path("missing")));
    CKRMemFile output;
    unsigned int a = 0, b = 0;
    EXPECT_EQ(m_data.stripKeyWords(missing, false, output, a, b, nullptr), -9406);
    CSCMArchiveDataFile unbound;
    // The source is missing here too, yet the result is -9415: the lack of an archive info takes
    // precedence over the file error.
    EXPECT_EQ(unbound.stripKeyWords(missing, false, output, a, b, nullptr), -9415);
}

TEST_F(KeywordStrip, LargeTextAcrossBlocks)
{
    // Keywords and CR LF pairs at every offset around the block edges.
    std::string input;
    std::string expected;
    // The revision number grows with i, so the keywords differ in length as well as in position,
    // and the collapsed text drifts further from the input with each line.
    for (int i = 0; input.size() < 200000; ++i) {
        const std::string pad(static_cast<size_t>(i % 13), 'x');
        input += pad + "$Revision: 1." + std::to_string(i) + "$\r\n";
        expected += pad + "$Revision$\n";
    }
    Settings lf;
    const Stripped memory = Strip(input, lf, false);
    const Stripped disk = Strip(input, lf, true);
    EXPECT_TRUE(memory.text == expected);
    EXPECT_TRUE(disk.text == expected);
    EXPECT_EQ(disk.crc, ZlibCrc(expected));
    // The text CRC treats line ends alike.
    EXPECT_EQ(disk.textCRC, memory.textCRC);
}
