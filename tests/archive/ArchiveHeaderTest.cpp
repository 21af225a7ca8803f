// Revision header blocks: every line kind written and parsed back, the
// parser's cases, and labels and comments that try to break the format.
#include "ArchiveTestUtil.h"

#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveInfoFile.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <gtest/gtest.h>

using namespace archive_test;

namespace {

// Each marker is 26 characters and a newline. The tests rely on both lengths: kOpen.size() steps
// over the whole line, and 26 is the marker without its newline.
const std::string kOpen = "/*/*/*/*/*/DH 1/*/*/*/*/*/\n";
const std::string kClose = "*/*/*/*/*/*DH 2*/*/*/*/*/*\n";

// Parses text, which starts right after an opening marker line, from memory.
int ParseText(CSCMArchiveObj& object, const std::string& text, uint64_t& position)
{
    // An empty file: the parser has nothing beyond the buffer to read, so a text that stops early
    // has to fail.
    CKRMemFile file;
    CKRBuffer work;
    position = 0;
    // The parser takes a writable pointer, so it works on a copy and the caller can still compare
    // its own text by position.
    std::string copy = text;
    return object.parseHeader(file, position, copy.data(), static_cast<int>(copy.size()), work);
}

int ParseText(CSCMArchiveObj& object, const std::string& text)
{
    uint64_t position = 0;
    return ParseText(object, text, position);
}

// A header of revision with the given action lines.
std::string Header(const std::string& revision, const std::string& actions, const std::string& fixed = "")
{
    // The text has no opening marker, as ParseText expects, but does carry the closing one. Lines
    // passed as fixed come before the first action, where the fields of the revision itself
    // belong.
    return "Current Version:  " + revision + "\nParent Version:  -1\nFile Size:  5\n" + fixed + actions + kClose;
}

// Null stands for no list as well as for a count other than one, so callers assert on the pointer
// first. The list counts from 1.
CSCMEvent* OnlyEvent(CSCMArchiveObj& object)
{
    if (object.m_events == nullptr || object.m_events->GetCount() != 1)
        return nullptr;
    return object.m_events->FetchSCMEventAt(1);
}

// ExpectEveryField repeats these values one by one, so a change here needs the same change there.
void FillEveryField(CSCMArchiveInfoFile& w)
{
    w.m_newRevisionNum = S("1.2");
    w.m_parentRevisionNum = S("1.1");
    w.m_repoVersion = S("7");
    w.m_previousRevisionNum = S("1.1");
    w.m_archiveDate = 63782096706.123456;
    w.m_clientDate = 63782000000.5;
    w.m_nextBranchNum = S("3");
    w.m_fileSize = 1234;
    // Above the signed 32-bit maximum of 2147483647, so the round trip covers a CRC with its top
    // bit set.
    w.m_fileCRC = 0xDEADBEEF;
    w.m_versionOffset = 77;
    w.m_versionIndex = 2;
    w.m_deltaSize = 99;
    w.m_deltaCRC = 0x12345678;
    w.m_deltaFlags = 1;
    w.m_fileType = kFileTypeUTF8;
    w.m_textCRC = 42;
    w.m_action = 12;
    w.setAuthor(S("Zo\xC3\xAB Smith"));
    w.m_actionDate = 63782096707.000001;
    w.m_actionBranchName = S("Rel 2");
    w.m_actionBranchVersion = S("1.1.1.1");
    w.m_actionBranchAction = 3;
    w.m_changeListName = S("CL one");
    w.m_changeListID = 57;
    w.setLabel(S("L1"));
    // The newline makes the comment span two lines of the block, so the parser has to go on past
    // the first line end.
    w.setComment(S("two\nlines"));
}

void ExpectEveryField(const CSCMArchiveObj& r)
{
    EXPECT_EQ(Str(r.m_newRevisionNum), "1.2");
    EXPECT_EQ(Str(r.m_parentRevisionNum), "1.1");
    EXPECT_EQ(Str(r.m_repoVersion), "7");
    EXPECT_EQ(Str(r.m_previousRevisionNum), "1.1");
    // Doubles of this size lie about 0.0000076 apart, so a tolerance of 1e-6 accepts nothing but
    // the same double. The six decimals written to the header are enough to get it back.
    EXPECT_NEAR(r.m_archiveDate, 63782096706.123456, 1e-6);
    EXPECT_NEAR(r.m_clientDate, 63782000000.5, 1e-6);
    EXPECT_EQ(Str(r.m_nextBranchNum), "3");
    EXPECT_EQ(r.m_fileSize, 1234u);
    EXPECT_EQ(r.m_fileCRC, 0xDEADBEEFu);
    EXPECT_EQ(r.m_versionOffset, 77u);
    EXPECT_EQ(r.m_versionIndex, 2u);
    EXPECT_EQ(r.m_deltaSize, 99u);
    EXPECT_EQ(r.m_deltaCRC, 0x12345678u);
    EXPECT_EQ(r.m_deltaFlags, 1u);
    EXPECT_EQ(r.m_fileType, kFileTypeUTF8);
    EXPECT_EQ(r.m_textCRC, 42u);
    EXPECT_EQ(r.m_action, 12);
    EXPECT_EQ(Str(r.m_author), "Zo\xC3\xAB Smith");
    EXPECT_NEAR(r.m_actionDate, 63782096707.000001, 1e-6);
    EXPECT_EQ(Str(r.m_actionBranchName), "Rel 2");
    EXPECT_EQ(Str(r.m_actionBranchVersion), "1.1.1.1");
    EXPECT_EQ(r.m_actionBranchAction, 3u);
    EXPECT_EQ(Str(r.m_changeListName), "CL one");
    EXPECT_EQ(r.m_changeListID, 57);
    EXPECT_EQ(Str(r.m_label), "L1");
    EXPECT_EQ(Str(r.m_comment), "two\nlines");
}

}  // namespace

TEST(ArchiveHeader, EveryLineKindParsesBackFromMemoryAndFromFile)
{
    CSCMArchiveInfoFile w;
    FillEveryField(w);
    std::string block;
    w.appendHeaderBlock(block);
    ASSERT_EQ(block.compare(0, kOpen.size(), kOpen), 0);

    CSCMArchiveInfoFile fromMemory;
    // The wanted revision has to be set before parsing, because a block of another revision is
    // skipped with -2.
    fromMemory.setRevisionNum(S("1.2"));
    uint64_t position = 0;
    ASSERT_EQ(ParseText(fromMemory, block.substr(kOpen.size()), position), 0);
    ExpectEveryField(fromMemory);
    // On success the position stops in front of the closing marker, not behind it.
    EXPECT_EQ(block.substr(kOpen.size() + position), kClose);
    // The block has one action group, so one event must come out of it, with the values of that
    // group.
    CSCMEvent* event = OnlyEvent(fromMemory);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->m_nEventType, 12);
    EXPECT_EQ(Str(event->m_author), "Zo\xC3\xAB Smith");
    EXPECT_EQ(Str(event->m_label), "L1");
    EXPECT_EQ(Str(event->m_comment), "two\nlines");
    EXPECT_EQ(event->m_nChangelistID, 57u);
    EXPECT_EQ(Str(event->m_changelistName), "CL one");

    ScratchDir dir;
    const std::string path = dir.Path("header");
    WriteAll(path, "leading text\n" + block);
    CKRFile file(S(path));
    ASSERT_TRUE(file.OpenReadOnly());
    CSCMArchiveInfoFile fromFile;
    fromFile.setRevisionNum(S("1.2"));
    CKRBuffer work;
    // The leading line is 13 bytes long, so this is the file offset just behind the opening marker
    // line.
    uint64_t start = 13 + kOpen.size();
    // With no buffer and a length of 0 the parser has to fetch the whole header from the file
    // itself.
    ASSERT_EQ(fromFile.parseHeader(file, start, nullptr, 0, work), 0);
    ExpectEveryField(fromFile);
    // Here the position is an offset in the file, again at the start of the closing marker, and
    // the file's own position must agree with it.
    EXPECT_EQ(start, 13 + block.size() - kClose.size());
    EXPECT_EQ(file.GetPosition(), static_cast<int64_t>(start));
}

TEST(ArchiveHeader, ParserCases)
{
    const std::string action = "Action::  4\nAuthor:  bob\nAction Date:  5.0\nLabels:  $NULL$\nComments:  $NULL$\n";
    struct Case
    {
        const char* name;
        std::string text;
        int result;
        uint32_t deltaFlags;
        uint32_t textCRC;
        uint32_t versionIndex;
    };
    // Both spacings of Delta Flags are accepted. A header needs at least one action group that
    // reaches its comment line, or the result is -1. In the last row the 30 characters kept are
    // two whole lines, 12 and 13 bytes, and "Actio" of the third.
    const Case cases[] = {
        {"flags, one blank", Header("1.2", action, "Delta Flags: 5\n"), 0, 5, 0, 0},
        {"flags, two blanks", Header("1.2", action, "Delta Flags:  5\n"), 0, 5, 0, 0},
        {"no text CRC, no index", Header("1.2", action), 0, 0, 0, 0},
        {"text CRC and index", Header("1.2", action, "Version Index:  3\nText CRC:  9\n"), 0, 0, 9, 3},
        {"no comment line", Header("1.2", "Action::  4\nAuthor:  bob\nLabels:  x\n"), -1, 0, 0, 0},
        {"no action", Header("1.2", ""), -1, 0, 0, 0},
        {"text ends early", "Current Version:  1.2\n" + action.substr(0, 30), -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSCMArchiveObj r;
        // Stale values from an earlier parse: a line missing from the header must leave 0 behind,
        // not 77, and that holds for the failing cases too.
        r.m_textCRC = r.m_deltaFlags = r.m_versionIndex = 77;
        r.setRevisionNum(S("1.2"));
        EXPECT_EQ(ParseText(r, c.text), c.result);
        EXPECT_EQ(r.m_deltaFlags, c.deltaFlags);
        EXPECT_EQ(r.m_textCRC, c.textCRC);
        EXPECT_EQ(r.m_versionIndex, c.versionIndex);
    }
}

TEST(ArchiveHeader, BlockOfAnotherRevisionIsSkippedToItsClosingMarker)
{
    const std::string text = Header("1.3", "Action::  4\nAuthor:  a\nComments:  x\n", "Delta Size:  12\n") + "rest";
    CSCMArchiveObj r;
    r.setRevisionNum(S("1.2"));
    uint64_t position = 0;
    EXPECT_EQ(ParseText(r, text, position), -2);
    // After -2 the position is behind the marker's 26 characters, on its newline, unlike the
    // success case, which stops before the marker. A caller can go on searching from here without
    // meeting the same marker again.
    EXPECT_EQ(text[position], '\n');
    EXPECT_EQ(text.substr(position - 26, 26), kClose.substr(0, 26));
    // The fixed fields of the skipped block have been stored all the same, so after -2 the object
    // holds values of a revision nobody asked for. Its actions have left no events.
    EXPECT_EQ(r.m_deltaSize, 12u);
    EXPECT_EQ(r.m_events, nullptr);
}

TEST(ArchiveHeader, VersionsListIsConsumedAsHeadersAreFound)
{
    const std::string action = "Action::  4\nAuthor:  a\nAction Date:  1.0\nLabels:  $NULL$\nComments:  c\n";
    CSCMArchiveObj r;
    // With a list set and no revision number, a block is accepted when its revision is in the
    // list.
    r.m_versions = new CKRStringList();
    r.m_versions->AddStringToList("1.2");
    r.m_versions->AddStringToList("1.4");
    EXPECT_EQ(ParseText(r, Header("1.2", action)), 0);
    ASSERT_NE(r.m_versions, nullptr);
    EXPECT_EQ(r.m_versions->GetCount(), 1u);
    // 1.3 is not in the list. The entry 1.4 must outlast this miss, as the next successful parse
    // shows.
    EXPECT_EQ(ParseText(r, Header("1.3", action)), -2);
    // Cleared so that the last check proves the number was stored by the parse of 1.4.
    r.m_newRevisionNum.Empty();
    EXPECT_EQ(ParseText(r, Header("1.4", action)), 0);
    // Finding the last wanted revision leaves no empty list behind but a null pointer, so code
    // that reads the list afterwards has to test for null.
    EXPECT_EQ(r.m_versions, nullptr);
    EXPECT_EQ(Str(r.m_newRevisionNum), "1.4");
}

TEST(ArchiveHeader, TextsDecodeByTheKindOfTheirActionGroup)
{
    struct Case
    {
        const char* key;
        const char* author;
        const char* label;
        const char* comment;
    };
    // The same three texts in both encodings: é is the single byte E9 under one colon and the pair
    // C3 A9 under two. Both rows must end up as the same UTF-8 strings.
    const Case cases[] = {
        {"Action:  ", "Ren\xE9", "L\xE9", "c\xE9"},                    // Latin-1
        {"Action::  ", "Ren\xC3\xA9", "L\xC3\xA9", "c\xC3\xA9"},       // UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        CSCMArchiveObj r;
        r.setRevisionNum(S("1"));
        const std::string actions = std::string(c.key) + "4\nAuthor:  " + c.author + "\nLabels:  " + c.label +
                                    "\nComments:  " + c.comment + "\n";
        ASSERT_EQ(ParseText(r, Header("1", actions)), 0);
        EXPECT_EQ(Str(r.m_author), "Ren\xC3\xA9");
        EXPECT_EQ(Str(r.m_label), "L\xC3\xA9");
        EXPECT_EQ(Str(r.m_comment), "c\xC3\xA9");
    }
}

TEST(ArchiveHeader, EventsOfActions)
{
    // The first group is a label action whose label was deleted. The second has no ChangeListID
    // line, so an id of 5 there would have leaked from the first.
    const std::string actions =
        "Action::  8\nAuthor:  a\nAction Date:  3.0\nChangeListID:  5\nLabels:  $DELETED$\nComments:  $NULL$\n"
        "Action::  8\nAuthor:  $NULL$\nAction Date:  2.0\nLabels:  Rel\nComments:  $NULL$\n"
        "Action::  4\nAuthor:  b\nAction Date:  1.0\nActionBranchName:  B\nChangeListID:  9\nLabels:  $NULL$\nComments:  fix\n";
    CSCMArchiveObj r;
    r.setRevisionNum(S("1"));
    ASSERT_EQ(ParseText(r, Header("1", actions)), 0);
    ASSERT_NE(r.m_events, nullptr);
    ASSERT_EQ(r.m_events->GetCount(), 2u);  // the deleted label gives none
    bool labeled = false;
    // Events are told apart by type, so the test does not depend on their order in the list.
    for (unsigned int i = 1; i <= 2; ++i) {
        const CSCMEvent* e = r.m_events->FetchSCMEventAt(i);
        if (e->m_nEventType == 8) {
            labeled = true;
            // The author was written as $NULL$, which reads back as empty text and not as that
            // word.
            EXPECT_EQ(Str(e->m_author), "");
            EXPECT_EQ(Str(e->m_label), "Rel");
            EXPECT_EQ(Str(e->m_comment), "");
            EXPECT_EQ(e->m_nChangelistID, 0xFFFFFFFFu);  // not the id of the group before
        } else {
            EXPECT_EQ(e->m_nChangelistID, 9u);
            EXPECT_EQ(Str(e->m_comment), "fix");
            EXPECT_EQ(Str(e->m_label), "");
        }
    }
    EXPECT_TRUE(labeled);
}

TEST(ArchiveHeader, LongLabelsAreReadUpTo255BytesAtACharacterBoundary)
{
    struct Case
    {
        const char* name;
        const char* key;
        std::string label;
        std::string expected;
    };
    std::string utf8;
    for (int i = 0; i < 255; ++i)
        utf8 += "\xC3\xA9";
    // The limit counts bytes as stored. Byte 255 would split the 128th two-byte character, so 127
    // of them, 254 bytes, remain. Latin-1 text is cut to 255 bytes first and then grows to 510 in
    // UTF-8, which is why the expected text may be longer than the limit.
    const Case cases[] = {
        {"300 ASCII bytes", "Action::  ", std::string(300, 'x'), std::string(255, 'x')},
        {"150 two-byte characters", "Action::  ", utf8.substr(0, 300), utf8.substr(0, 254)},
        {"300 Latin-1 bytes", "Action:  ", std::string(300, '\xE9'), utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSCMArchiveObj r;
        r.setRevisionNum(S("1"));
        const std::string actions = std::string(c.key) + "8\nAuthor:  a\nLabels:  " + c.label + "\nComments:  ok\n";
        ASSERT_EQ(ParseText(r, Header("1", actions)), 0);
        EXPECT_EQ(Str(r.m_label), c.expected);
        // The unread rest of a long label must be skipped to its line end, or it would be taken
        // for the next line and the comment would be lost.
        EXPECT_EQ(Str(r.m_comment), "ok");
    }
}

TEST(ArchiveHeader, SanitisedLabelsAndCommentsReadBackAndForgeNothing)
{
    std::string longLabel;
    for (int i = 0; i < 200; ++i)
        longLabel += "\xC3\xA9";  // 400 bytes
    // Written unchanged, this would end the real header and open a second one for a revision 9.9.
    const std::string forged = kClose + kOpen + "Current Version:  9.9\n";
    struct Case
    {
        const char* name;
        std::string label;
        std::string comment;
        std::string label2;    // as read back
        std::string comment2;  // as read back
    };
    // The rewrites trade characters one for one, so the length stays the same: "Action:  5"
    // becomes " Action: 5", with one of its two blanks moved to the front. Marker lines lose their
    // first two characters to blanks. Only the long label gets shorter, to 127 whole characters.
    const Case cases[] = {
        {"key at a line start", "L", "a\nAction:  5\nb", "L", "a\n Action: 5\nb"},
        {"utf-8 key", "L", "a\nAction::  5", "L", "a\nAction: : 5"},
        {"labels key", "L", "a\nLabels:  x\nCurrent Version:  2", "L", "a\n Labels: x\nCurrent  Version: 2"},
        {"marker lines in a comment", "L", "x\n" + forged, "L", "x\n  " + kClose.substr(2) + "  " + kOpen.substr(2) + "Current  Version: 9.9\n"},
        {"closing marker at the comment's end", "L", "x\n" + kClose.substr(0, 26), "L", "x\n  " + kClose.substr(2, 24)},
        {"comments key in a label", "a\nComments:  b", "c", "a Comments:  b", "c"},
        {"marker lines in a label", "a\n" + forged, "c", "a\n  " + kClose.substr(2) + "  " + kOpen.substr(2) + "Current  Version: 9.9\n", "c"},
        {"label of 200 two-byte characters", longLabel, "c", longLabel.substr(0, 254), "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSCMArchiveInfoFile w;
        FillEveryField(w);
        w.setLabel(S(c.label));
        w.setComment(S(c.comment));
        std::string block;
        w.appendHeaderBlock(block);
        // The search starts at 1 to pass the block's own opening marker at 0. The first closing
        // marker found must in turn be the one that ends the block.
        EXPECT_EQ(block.find(kOpen, 1), std::string::npos);
        EXPECT_EQ(block.find(kClose), block.size() - kClose.size());
        CSCMArchiveObj r;
        r.setRevisionNum(S("1.2"));
        ASSERT_EQ(ParseText(r, block.substr(kOpen.size())), 0);
        EXPECT_EQ(Str(r.m_label), c.label2);
        EXPECT_EQ(Str(r.m_comment), c.comment2);
    }
}

TEST(ArchiveHeader, CommentsAreBoundedSoTheyReadBackWhole)
{
    std::string wide;
    for (int i = 0; i < 4096; ++i)
        wide += "\xE2\x82\xAC";  // 4096 three-byte characters: 12288 bytes
    struct Case
    {
        std::string comment;
        size_t bytesBack;
    };
    // ASCII text is cut at 4096 characters. The wide text has no more characters than that but is
    // still cut, by its size in bytes: 5118 is 1706 whole three-byte characters, and one more
    // would end at 5121.
    const Case cases[] = {{std::string(4090, 'c'), 4090}, {std::string(4200, 'c'), 4096}, {wide, 5118}};
    for (const Case& c : cases) {
        CSCMArchiveInfoFile w;
        FillEveryField(w);
        w.setComment(S(c.comment));
        std::string block;
        w.appendHeaderBlock(block);
        CSCMArchiveObj r;
        r.setRevisionNum(S("1.2"));
        ASSERT_EQ(ParseText(r, block.substr(kOpen.size())), 0);
        EXPECT_EQ(r.m_comment.GetLength(), c.bytesBack);
        // What comes back must be a plain prefix of the comment, cut at its end and otherwise
        // unchanged.
        EXPECT_EQ(Str(r.m_comment), c.comment.substr(0, c.bytesBack));
    }
}
