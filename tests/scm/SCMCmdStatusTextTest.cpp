// Command status texts: every status from 0 to 255 against the table kept
// in data/cmd_status_texts.txt (one status, a tab and the text in double
// quotes a line, with \n, \" and \\ escapes), and the fallback texts.
#include "SCMCmdStatusText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

namespace
{

// Building the string from pointer and length keeps every character of the text. The cast keeps
// only the low eight bits, so callers stay within 0 to 255.
std::string Text(unsigned int status)
{
    CKRString text;
    SCMGetDefaultErrorTextForCmdStatus(static_cast<unsigned char>(status), text);
    return std::string(text.GetSafeStringPtr(), text.GetLength());
}

// A backslash before n gives a line feed; before any other character it gives that character,
// which covers the quote and the backslash itself. A single backslash at the very end is kept.
std::string Unescape(const std::string& quoted)
{
    std::string text;
    for (size_t i = 0; i < quoted.size(); ++i)
    {
        if (quoted[i] != '\\' || i + 1 == quoted.size())
        {
            text += quoted[i];
            continue;
        }
        const char next = quoted[++i];
        text += next == 'n' ? '\n' : next;
    }
    return text;
}

std::map<unsigned int, std::string> LoadTable()
{
    std::map<unsigned int, std::string> table;
    std::ifstream in(QSCM_TEST_SOURCE_DIR "/scm/data/cmd_status_texts.txt");
    std::string line;
    while (std::getline(in, line))
    {
        const size_t tab = line.find('\t');
        // The shortest valid line has two quotes after the tab: with a one-digit status that is
        // four characters, exactly tab + 3. A bad line is reported and skipped, so the remaining
        // ones are still checked.
        if (tab == std::string::npos || line.size() < tab + 3 || line[tab + 1] != '"' || line.back() != '"')
        {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        // For status 0 and "OK" the tab is at 1 and the line has 6 characters, so the text starts
        // at 3 and is 6 - 1 - 3 = 2 long, without its quotes.
        table[static_cast<unsigned int>(std::stoul(line.substr(0, tab)))] =
            Unescape(line.substr(tab + 2, line.size() - tab - 3));
    }
    return table;
}

} // namespace

TEST(SCMCmdStatusText, EveryStatusMatchesTheTable)
{
    const std::map<unsigned int, std::string> table = LoadTable();
    // A status listed twice would collapse into one entry and a lost line would make its status
    // expect a fallback text; the count catches both.
    ASSERT_EQ(table.size(), 153u);
    const unsigned int misc[] = {25, 26, 28, 30, 31, 32, 33, 34, 35, 44};
    // The counter is wider than the status byte, because an unsigned char never exceeds 255 and
    // the loop would not end.
    for (unsigned int status = 0; status <= 255; ++status)
    {
        std::string expected;
        if (auto found = table.find(status); found != table.end())
            expected = found->second;
        else if (std::find(std::begin(misc), std::end(misc), status) != std::end(misc))
            expected = "Misc error: cmdStat=" + std::to_string(status);
        else
            expected = "Unknown error: cmdStat=" + std::to_string(status);
        EXPECT_EQ(Text(status), expected) << "status " << status;
    }
}

TEST(SCMCmdStatusText, FallbacksAndTextsWithOddShapes)
{
    EXPECT_EQ(Text(0), "OK");
    EXPECT_EQ(Text(25), "Misc error: cmdStat=25");
    EXPECT_EQ(Text(68), "Unknown error: cmdStat=68");
    EXPECT_EQ(Text(255), "Unknown error: cmdStat=255");
    EXPECT_EQ(Text(6), Text(7));
    // The space at the end is part of the text and has to be kept.
    EXPECT_EQ(Text(92).back(), ' ');

    const std::string removeRepository = Text(69);
    EXPECT_EQ(std::count(removeRepository.begin(), removeRepository.end(), '\n'), 3);
    // The sentence searched for is 43 characters long, so finding it at size - 43 means that the
    // message ends with it.
    EXPECT_EQ(removeRepository.rfind("select the \"Force recursive remove\" option.", std::string::npos),
              removeRepository.size() - 43);

    // A previous text is replaced, not appended to.
    CKRString text("old");
    SCMGetDefaultErrorTextForCmdStatus(240, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "Unknown error: cmdStat=240");
}
