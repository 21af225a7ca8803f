/*
 * Checks the handling of extension texts such as "*.c;*.h", from validation through splitting to
 * the two users of the result: the map from extension to file type and the exclusion list in the
 * options. A text is validated before it is stored, so a refused text leaves the earlier setting
 * in place. Lookups ignore case and use the extension of the last path component. The map is kept
 * sorted by extension, which the tests observe both in the returned texts and in the stored form.
 */
#include "FileExtensionToFileType.h"
#include "SCMOptions.h"

#include "ByteImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The blank counts as a separator too, which is why the hint expected further down quotes it in
// front of the colon.
const char kSeparators[] = " :;,";
const char kForbiddenMessage[] = "Cannot contain one or more of the following characters: \\/?\"<>|";

// One text to validate with the first line of the error it must produce.
struct ValidationCase
{
    const char* text;
    const char* message;  // null: accepted
};

// The accepted rows show that an empty text, empty pieces between separators, a trailing separator
// and surrounding blanks are fine. The refused rows each break one rule, and the last one shows
// that a bad second extension fails the whole text.
const ValidationCase kValidationCases[] = {
    {"", nullptr},
    {"*.c;*.h", nullptr},
    {" *.c , *.h", nullptr},
    {"*.c;;*.h", nullptr},
    {"*.c;", nullptr},
    {"c", "File extension should start with a '*'"},
    {"*", "Missing file extension after '.'."},
    {"*c", "First character after '*' must be a '.'"},
    {"*.", "First character after '.' is either missing or contains either a ':' or '*'."},
    {"*.;", "First character after '.' is either missing or contains either a ':' or '*'."},
    {"*.*", "First character after '.' is either missing or contains either a ':' or '*'."},
    {"*.c.h", "File extensions cannot have multiple '.'."},
    {"*.c*", "File extension cannot have '*'."},
    {"*.c|", kForbiddenMessage},
    {"*.c;*.d/e", kForbiddenMessage},
};

TEST(FileExtensionValidation, TableOfTextsAndMessages)
{
    for (const ValidationCase& c : kValidationCases)
    {
        // The preset text reveals whether validation writes to the error: on success it must still
        // be there.
        CKRString error("untouched");
        const bool accepted = IsFileExtensionsStringValid(CKRString(c.text), &error, kSeparators);
        EXPECT_EQ(accepted, c.message == nullptr) << c.text;
        if (c.message == nullptr)
        {
            EXPECT_STREQ(error.GetSafeStringPtr(), "untouched") << c.text;
            continue;
        }
        // A refusal carries two lines, the specific message and a hint that quotes the separators
        // passed in.
        const std::string expected = std::string(c.message) + "\nUse ' :;,' as separator if there are multiple file extensions.";
        EXPECT_EQ(std::string(error.GetSafeStringPtr()), expected) << c.text;
        // The error pointer is optional; without it the verdict has to be the same.
        EXPECT_FALSE(IsFileExtensionsStringValid(CKRString(c.text), nullptr, kSeparators)) << c.text;
    }
}

// A separator left out of the argument turns into a forbidden character. With ";" alone, the colon
// and comma are appended to the forbidden list in the message, giving ":," at its end.
TEST(FileExtensionValidation, SeparatorsNotGivenBecomeForbidden)
{
    for (const char* text : {"*.c,*.h", "*.c:*.h"})
    {
        CKRString error;
        EXPECT_FALSE(IsFileExtensionsStringValid(CKRString(text), &error, ";")) << text;
        EXPECT_EQ(std::string(error.GetSafeStringPtr()),
                  std::string(kForbiddenMessage) + ":,\nUse ';' as separator if there are multiple file extensions.");
    }
    // With only ';' as separator a blank still separates the extensions.
    EXPECT_TRUE(IsFileExtensionsStringValid(CKRString("*.c; *.h"), nullptr, ";"));
}

// Returns the pieces of a text in list order. The list starts with a "stale" string, so each
// expected result also proves that the conversion empties the list first.
std::vector<std::string> Split(const char* text)
{
    CKRStringList list;
    list.AddStringToList("stale");
    ConvertFileExtensionStringToFileExtensionList(CKRString(text), list);
    std::vector<std::string> pieces;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        pieces.push_back(list.GetStringAt(i)->GetSafeStringPtr());
    return pieces;
}

TEST(FileExtensionValidation, SplittingIntoExtensions)
{
    EXPECT_EQ(Split("*.c;*.h"), (std::vector<std::string>{"c", "h"}));
    // Blanks and empty pieces vanish: between the two commas there is just a blank, which yields
    // no extension.
    EXPECT_EQ(Split(" *.c , ,*.cpp:*.h"), (std::vector<std::string>{"c", "cpp", "h"}));
    EXPECT_EQ(Split(""), std::vector<std::string>{});
    // A tab ends only the first piece.
    EXPECT_EQ(Split("\t*.a\tb;*.c\td"), (std::vector<std::string>{"a", "b", "c\td"}));
}

TEST(FileExtensionToFileTypeList, TypeOfFileNames)
{
    CFileExtensionToFileTypeList list;
    EXPECT_EQ(list.GetFileTypeForFile(CKRString("a.c")), eSCMFileTypeAutoDetect);  // empty list
    // Registers "old" and "profile" on purpose, so that the rows for "dir.old/file" and ".profile"
    // would turn into text files if a dot in a directory name or a leading dot were taken as the
    // start of an extension.
    list.SetFileExtensionsForFileType(eSCMFileTypeText, CKRString("*.c;*.old;*.profile"));
    struct
    {
        const char* name;
        enumSCMFileType type;
    } cases[] = {
        {"README", eSCMFileTypeAutoDetect},    {".profile", eSCMFileTypeAutoDetect},
        {"dir.old/file", eSCMFileTypeAutoDetect}, {"file.", eSCMFileTypeAutoDetect},
        {"src/Main.C", eSCMFileTypeText},       {"dir\\x.c", eSCMFileTypeText},
        {"", eSCMFileTypeAutoDetect},           {"a.cc", eSCMFileTypeAutoDetect},
    };
    // An extension has to match as a whole, so "a.cc" misses "c", while "src/Main.C" matches it
    // because case is ignored. Both slash and backslash end a directory name.
    for (const auto& c : cases)
        EXPECT_EQ(list.GetFileTypeForFile(CKRString(c.name)), c.type) << c.name;
}

TEST(FileExtensionToFileTypeList, SettingTypesMovesExtensionsAndKeepsOrder)
{
    CFileExtensionToFileTypeList list;
    list.SetFileExtensionsForFileType(eSCMFileTypeText, CKRString("*.c;*.h"));
    // An extension belongs to one type at a time: "*.H" takes the existing "h" away from text. The
    // list then holds c, h, exe and A, hence the count of 4 below.
    list.SetFileExtensionsForFileType(eSCMFileTypeBinary, CKRString("*.H;*.exe;*.A"));
    CKRString text;
    list.GetFileExtensionsForFileType(eSCMFileTypeText, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.c");
    list.GetFileExtensionsForFileType(eSCMFileTypeBinary, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.A;*.exe;*.h");  // sorted ignoring case; h kept its spelling
    EXPECT_EQ(list.GetCount(), 4u);

    // A refused text changes nothing; a new text drops the type's others.
    list.SetFileExtensionsForFileType(eSCMFileTypeBinary, CKRString("exe"));
    list.GetFileExtensionsForFileType(eSCMFileTypeBinary, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.A;*.exe;*.h");
    // The new text replaces the whole set of the binary type, so A and h go and exe stays; the
    // text type's c is not touched.
    list.SetFileExtensionsForFileType(eSCMFileTypeBinary, CKRString("*.exe"));
    list.GetFileExtensionsForFileType(eSCMFileTypeBinary, text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.exe");
    EXPECT_EQ(list.GetFileExtensionToFileTypeItemForExtension("C")->m_eFileType, eSCMFileTypeText);
    EXPECT_EQ(list.GetFileExtensionToFileTypeItemForExtension(""), nullptr);
    EXPECT_EQ(list.GetFileExtensionToFileTypeItemForExtension(nullptr), nullptr);
    EXPECT_EQ(list.GetFileExtensionToFileTypeItemAt(0), nullptr);
    // Two items are left, c and exe, so position 3 is the first one past the end.
    EXPECT_EQ(list.GetFileExtensionToFileTypeItemAt(3), nullptr);
}

TEST(FileExtensionToFileTypeList, CountedFormSortsOnRead)
{
    // The stored entries are out of order, z before b, to show that reading sorts them.
    const ByteImage stored = ByteImage().u32(2).str("z").i32(3).str("b").i32(2);
    CKRReqBuffer buffer;
    stored.FillBuffer(buffer);
    CFileExtensionToFileTypeList list;
    list.SetFileExtensionsForFileType(eSCMFileTypeText, CKRString("*.old"));
    list.ReadFromReqBuffer(buffer);
    // A count of 2 shows that reading replaced the held "old" entry instead of adding to it.
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_STREQ(list.GetFileExtensionToFileTypeItemAt(1)->m_strExtension.GetSafeStringPtr(), "b");

    // Writing follows the sorted order, so the bytes differ from those read, while each extension
    // keeps its own type number.
    CKRReqBuffer out;
    list.WriteToReqBuffer(out);
    EXPECT_EQ(ByteImage::BodyOf(out), ByteImage().u32(2).str("b").i32(2).str("z").i32(3));
}

// Exclusion is tested through two overloads that disagree on one input: for ".obj" the CKRString
// form sees a name without an extension, while the character pointer form sees the extension obj
// and excludes the file. Keep both expectations when touching either overload.
TEST(SCMOptionsExclusions, SetGetAndMatch)
{
    CSCMOptions options;
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(CKRString("x.obj")));
    ASSERT_TRUE(options.SetExcludedFileExtensions(CKRString("*.obj;*.exe")));
    CKRString text;
    options.GetExcludedFileExtensions(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.obj;*.exe");

    EXPECT_TRUE(options.ShouldFileBeExcludedOnAdd(CKRString("x.OBJ")));
    EXPECT_TRUE(options.ShouldFileBeExcludedOnAdd(CKRString("dir/y.exe")));
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(CKRString("obj")));
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(CKRString(".obj")));
    EXPECT_TRUE(options.ShouldFileBeExcludedOnAdd(".obj"));
    EXPECT_TRUE(options.ShouldFileBeExcludedOnAdd("a.b/c.Exe"));
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd("d.obj/file"));
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(""));
    // The cast selects the character pointer overload, which must accept null and answer false.
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(static_cast<const char*>(nullptr)));

    // A text without "*." is refused, and the two extensions set before remain in force.
    EXPECT_FALSE(options.SetExcludedFileExtensions(CKRString("obj")));
    options.GetExcludedFileExtensions(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.obj;*.exe");
    // An empty text is valid and clears the exclusions, so x.obj is no longer excluded.
    EXPECT_TRUE(options.SetExcludedFileExtensions(CKRString("")));
    options.GetExcludedFileExtensions(text);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(options.ShouldFileBeExcludedOnAdd(CKRString("x.obj")));
}

} // namespace
