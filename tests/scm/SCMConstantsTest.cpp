/*
 * Pins the texts of shared constants and of the lookups that turn a number into one of them. The
 * lookups are driven from one table that includes values outside their ranges, and a separate test
 * compares addresses to show that they return the constants themselves. The rest fixes directory
 * names, defaults, setting keys and the match between the Qt strings and their CKRString
 * counterparts.
 */
#include "SCMConstants.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

TEST(SCMConstants, LookupsNameEveryValueAndUnknownOutsideTheirRange)
{
    struct Case
    {
        const char* lookup;
        int value;
        const char* expected;
    };
    // Each lookup gets its whole range and at least the value just above it, some also -1. The
    // file types are named from 1 on, so there 0 is unknown as well.
    const Case cases[] = {
        {"eol", 0, "Windows (CR/LF)"},
        {"eol", 1, "Unix (LF)"},
        {"eol", 2, "Mac (CR)"},
        {"eol", 3, "Windows (CR/LF), Append extra EOL"},
        {"eol", 4, "Unix (LF), Append extra EOL"},
        {"eol", 5, "Mac (CR), Append extra EOL"},
        {"eol", 6, "Unknown"},
        {"eol", -1, "Unknown"},
        {"date", 0, "Current"},
        {"date", 1, "Modified"},
        {"date", 2, "Check In"},
        {"date", 3, "Unknown"},
        {"branch", 0, "Workspace"},
        {"branch", 1, "Baseline"},
        {"branch", 2, "Snapshot"},
        {"branch", 3, "Unknown"},
        {"branch", -1, "Unknown"},
        {"file", 0, "Unknown"},
        {"file", 1, "Auto Detect"},
        {"file", 2, "Text"},
        {"file", 3, "Binary"},
        {"file", 4, "Mac Binary"},
        {"file", 5, "UTF-8 Text"},
        {"file", 6, "UTF-16 Text"},
        {"file", 7, "Unknown"},
    };
    for (const Case& c : cases)
    {
        // Converted to a string because comparing two character pointers with == would compare
        // addresses, not text.
        const std::string lookup = c.lookup;
        std::string got;
        if (lookup == "eol")
            got = Text(GetEOLFormatString(static_cast<eEOLFormat>(c.value)));
        else if (lookup == "date")
            got = Text(GetFileDateString(static_cast<FileDate>(c.value)));
        else if (lookup == "branch")
            got = Text(GetBranchTypeNameFromType(static_cast<short>(c.value)));
        else
            got = Text(GetDescriptionForFileType(static_cast<enumSCMFileType>(c.value)));
        EXPECT_EQ(got, c.expected) << lookup << " " << c.value;
    }
}

TEST(SCMConstants, LookupsHandOutTheSharedConstants)
{
    // Equal addresses prove that the lookups return references and make no copies, so a caller may
    // keep the address. A value out of range also gives a shared constant: file types have their
    // own unknown text, branch types use the general one.
    EXPECT_EQ(&GetEOLFormatString(eEOLFormatMac), &g_krstringEOLFormatMac);
    EXPECT_EQ(&GetDescriptionForFileType(static_cast<enumSCMFileType>(9)), &g_krstringUnknownFileType);
    EXPECT_EQ(&GetBranchTypeNameFromType(7), &g_krstringUnknown);
}

TEST(SCMConstants, DirectoriesDefaultsAndQtTwins)
{
    EXPECT_EQ(g_DefaultEOLFormat, eEOLFormatUnix);
    EXPECT_EQ(Text(g_krstringEndOfLine), "\n");
    // The three directory names end in a slash, so a name can be appended without adding one.
    EXPECT_EQ(Text(g_krstringServerDbSubdirectory), "SCMServDb/");
    EXPECT_EQ(Text(g_krstringVKDbSubdirectory), "SCMRepos/");
    EXPECT_EQ(Text(g_krstringProxyServerDbSubdirectory), "SCMProxyCache/");
    EXPECT_STREQ(g_cszWorkDirLocationSeparator, "|");

    // Each text exists once as a QString and once as a CKRString, and nothing but this comparison
    // ties the two together here, so a change to one has to be made to the other.
    const std::pair<const QString*, const CKRString*> twins[] = {
        {&g_qstringUnknownFileType, &g_krstringUnknownFileType},
        {&g_qstringAutoDetectFileType, &g_krstringAutoDetectFileType},
        {&g_qstringTextFileType, &g_krstringTextFileType},
        {&g_qstringBinaryFileType, &g_krstringBinaryFileType},
        {&g_qstringMacBinaryFileType, &g_krstringMacBinaryFileType},
        {&g_qstringUTF8FileType, &g_krstringUTF8FileType},
        {&g_qstringUTF16FileType, &g_krstringUTF16FileType},
    };
    for (const auto& [qt, kr] : twins)
        EXPECT_EQ(qt->toStdString(), Text(*kr));
}

TEST(SCMConstants, SettingKeysWhoseConstantNamesDifferFromTheKey)
{
    // The expected strings are the key texts themselves and cannot be derived from the constant's
    // name: the constant with OverrideComputerName in its name holds OverrideHostname. Renaming a
    // constant must leave its text alone.
    EXPECT_EQ(Text(g_krstringEnv_OverrideComputerName), "OverrideHostname");
    EXPECT_EQ(Text(g_krstringEnv_ChangelistDefault_ActionsUseChangelists), "ChangelistDefault_Use");
    EXPECT_EQ(Text(g_krstringEnv_GuiffyMaxSizeCLI), "GuiffyCLIMaxSize");
    EXPECT_EQ(Text(g_krstringEnv_AddFilesDefault_ShowHiddenFiles), "AddFilesDefault_ShowHiddenFiles");
    EXPECT_EQ(Text(g_krstringChangelistNewName), "<New changelist>");
}

} // namespace
