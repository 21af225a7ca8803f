/*
 * Builds option records, writes them to a request buffer and compares the bytes with an image that
 * a separate Python script produces, so a layout error made alike in the C++ reader and writer
 * still shows. The fixture points the system configuration folder at a temporary directory, and
 * its tests write the configuration file before they construct the options that should see it. One
 * filler gives the members distinct values, and the round-trip, clone, damage and truncation tests
 * all start from it. The two tests at the end use no fixture, as they check only lookups on values
 * they set and fixed display texts.
 */
#include "SCMOptions.h"

#include "ByteImage.h"
#include "KRRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

// Goes both into the configuration file and unquoted onto the script's command line, so it must
// hold no characters that a shell would interpret.
const char kTestPassword[] = "s3cret-test";

// Runs the independent image builder beside this test and parses its hex.
ByteImage ImageFromScript(const std::string& arguments)
{
    // The single quotes keep a source path with spaces together as one argument. The caller's
    // arguments are appended as they stand, so any quoting they need must come with them.
    return ByteImage::FromHexCommand("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/scm/scm_options_image.py' " +
                                     arguments);
}

// Gives the member bytes without the buffer's header, so an image can be compared with the
// script's output and also loaded into another buffer with FillBuffer.
ByteImage WrittenImage(const CSCMOptions& options)
{
    CKRReqBuffer buffer;
    options.WriteMembersToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// Gives every member the value the script's "distinct" mode gives it.
void FillDistinct(CSCMOptions& o)
{
    // Each value carries the member's position in the stored form, from 1 to 76, some with 1000,
    // 40000 or 70000 added. If two members change places, the image shows two wrong numbers
    // instead of two equal ones. A new member needs a value here and the same value in the script.
    o.m_nLogLevel = 1001;
    o.m_nLeadingValue2 = 1002;
    o.m_nLogLevelEmailNotification = 1003;
    o.m_strLogEmailNotificationAddress = "m4";
    o.m_bEnableSMTP = 5;
    o.m_bOneMsgPerSMTPConnection = 6;
    o.m_strSMTPHost = "m7";
    o.m_strSMTPUsername = "m8";
    o.m_strSMTPPassword = "m9";
    o.m_bEnableMAPI = 10;
    o.m_strMAPIPassword = "m11";
    o.m_strMAPIProfile = "m12";
    o.m_bPauseSMTP = 13;
    o.m_bPauseMAPI = 14;
    o.m_strLogReturnEmailAddress = "m15";
    o.m_nLeadingValue3 = 16;
    o.m_nLeadingValue4 = 17;
    o.m_nLogEmailType = 1018;
    o.m_bKeywordExpansionDefault = 19;
    o.m_bSharedCheckoutOfTextFiles = 20;
    o.m_strLeadingText = "m21";
    o.m_nLeadingValue5 = 22;
    o.m_bEncryptTransactions = 23;
    o.m_bCompressArchiveFiles = 24;
    o.m_nMinimumCommentLength = 1025;
    o.m_bUseGuiffyAutoMerge = 26;
    o.m_nJVMHeapSize = 1027;
    o.m_bGuiffyIgnoreCase = 28;
    o.m_bGuiffyIgnoreWhitespace = 29;
    o.m_bGuiffyIgnoreBlankLines = 30;
    // Values above 65535 show that these members keep more than 16 bits: 70031 cut to 16 bits
    // would come back as 4495.
    o.m_nGuiffyTabSize = 70031;
    o.m_nGuiffyIgnoreCol1Start = 70032;
    o.m_nGuiffyIgnoreCol1Stop = 70033;
    o.m_nGuiffyIgnoreCol2Start = 70034;
    o.m_nGuiffyIgnoreCol2Stop = 70035;
    o.m_strGuiffyIgnoreRegEx = "m36";
    o.m_strSuperuserPasswd = "m37";
    o.m_strLSAddress = "m38";
    // 40039 lies above 32767 but below 65536, so a port handled as a signed 16-bit number would
    // turn negative.
    o.m_nLSPort = 40039;
    o.m_strLSPasswd = "m40";
    o.m_nCacheRefreshRate = 1041;
    o.m_nReturnAddressOption = 1042;
    o.m_strReturnEmailName = "m43";
    o.m_strReturnEmailAddress = "m44";
    o.m_bAddTextAsUTF8 = 45;
    o.m_bUseUTF8ForAllText = 46;
    o.m_strUTF8Encoding = "m47";
    o.m_strUTF16Encoding = "m48";
    o.m_nChangelistUseOption = 1049;
    o.m_bRetainHistoricalChangelists = 50;
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
    // failure here ends the helper but not the test that called it. The exclusions are position 51
    // and the extension list below is position 52.
    ASSERT_TRUE(o.SetExcludedFileExtensions("*.obj;*.exe"));
    o.m_FileExtToFileTypeList.SetFileExtensionsForFileType(eSCMFileTypeBinary, CKRString("*.h"));
    o.m_FileExtToFileTypeList.SetFileExtensionsForFileType(eSCMFileTypeText, CKRString("*.c"));
    o.m_bThumbnailsEnabled = 53;
    o.m_nThumbnailsX = 1054;
    o.m_nThumbnailsY = 1055;
    o.m_nThumbnailsCompressionLevel = 1056;
    o.m_bEmailOnLoginFail = 57;
    // This is 5011200.25, position 58 counted in days of seconds plus a fraction. A quarter is
    // exact in binary, so the bytes can be compared without rounding.
    o.m_dtUpdateLastCheck.SetBaseDateTimeFromDouble(58 * 86400 + 0.25);
    o.m_strInstalledRelease = "m59";
    o.m_strUpdateAvailableRelease = "m60";
    o.m_strUpdateAvailableBetaRelease = "m61";
    o.m_strUpdateReleaseNotes = "m62";
    o.m_strUpdateErrorMessage = "m63";
    o.m_nUpdateState = 64;
    o.m_bAutoUpdateEnabled = 65;
    o.m_nAutoUpdateInterval = 1066;
    o.m_bAutoUpdateProductEnabled = 67;
    o.m_nAutoUpdateProductNotify = 1068;
    o.m_bAutoUpdateBetaNotify = 69;
    o.m_strAutoUpdateSendToAddress = "m70";
    o.m_nAutoUpdateSendToType = 1071;
    o.m_strAutoUpdateReturnAddress = "m72";
    o.m_strHyperlinkHostname = "m73";
    o.m_bAllowStateChangeOnCheckin = 74;
    o.m_nMinCommentLengthForStateChange = 1075;
    o.m_bAllowCheckinWithoutCheckout = 76;
}

// Points the system configuration folder at a private folder for the test.
class SCMOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/scmoptions.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // The registry gets the folder with a trailing slash while m_folder is kept without one,
        // which is why WriteConfiguration adds its own. The call hands back the folder used
        // before, which TearDown needs.
        m_previousFolder = CKRRegistryInd::SetSystemConfigFolder(CKRString((m_folder + "/").c_str()));
    }
    // The folder setting is static and outlives the fixture, so it is put back before the
    // directory it names is deleted.
    void TearDown() override
    {
        CKRRegistryInd::SetSystemConfigFolder(m_previousFolder);
        std::filesystem::remove_all(m_folder);
    }
    void WriteConfiguration(const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so options constructed on the next line find the whole text. A second call
        // replaces the earlier contents.
        std::ofstream(m_folder + "/vkscm.conf", std::ios::binary) << text;
    }

    std::string m_folder;        // private configuration folder
    CKRString m_previousFolder;  // restored afterwards
};

TEST_F(SCMOptionsTest, DefaultImageEqualsTheIndependentScript)
{
    WriteConfiguration(std::string("ApplicationDirectory:/opt/x\nDefaultSuperuserPassword:") + kTestPassword + "\n");
    CSCMOptions options;
    const ByteImage expected = ImageFromScript(std::string("default ") + kTestPassword);
    // Stops the test with a clear message when the script returns nothing or only a fragment.
    ASSERT_GT(expected.size(), 76u);
    EXPECT_EQ(WrittenImage(options), expected);

    CKRReqBuffer buffer;
    options.WriteMembersToReqBuffer(buffer);
    // The reader starts at m_nPosition, so it is set to the first byte behind the header before
    // the buffer just written is read back.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    CSCMOptions copy;
    copy.ReadMembersFromReqBuffer(buffer);
    EXPECT_STREQ(copy.m_strLSAddress.GetSafeStringPtr(), "localhost");
    EXPECT_EQ(copy.m_nLSPort, 5100);
    EXPECT_EQ(copy.m_bThumbnailsEnabled, 1);
    EXPECT_EQ(copy.m_nThumbnailsX, 128);
    EXPECT_EQ(copy.m_nThumbnailsY, 128);
    EXPECT_EQ(copy.m_nThumbnailsCompressionLevel, 70);
    EXPECT_EQ(copy.m_nGuiffyTabSize, 8u);
    EXPECT_EQ(copy.m_nJVMHeapSize, 128);
    EXPECT_STREQ(copy.m_strReturnEmailName.GetSafeStringPtr(), "Drevanta SCM");
    // An unset date has to come back as unset, not as some date with value zero.
    EXPECT_FALSE(copy.m_dtUpdateLastCheck.IsDateTimeSet());
}

TEST_F(SCMOptionsTest, NoPasswordIsBuiltInWhenNoneIsConfigured)
{
    // Covers two ways of having no password: no configuration file at all, then a file that lacks
    // the key. The first object must be built before the file is written.
    CSCMOptions withoutFile;
    EXPECT_TRUE(withoutFile.m_strSuperuserPasswd.IsEmpty());
    WriteConfiguration("ApplicationDirectory:/opt/x\n");
    CSCMOptions withoutKey;
    EXPECT_TRUE(withoutKey.m_strSuperuserPasswd.IsEmpty());
    EXPECT_EQ(WrittenImage(withoutKey), ImageFromScript("default ''"));
}

TEST_F(SCMOptionsTest, DistinctValueInEveryMemberMatchesScriptAndRoundTripsExactly)
{
    CSCMOptions original;
    FillDistinct(original);
    const ByteImage image = WrittenImage(original);
    EXPECT_EQ(image, ImageFromScript("distinct"));

    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    CSCMOptions read;
    read.ReadMembersFromReqBuffer(buffer);
    // Nothing may be left over: the reader has to take exactly the bytes the writer produced.
    EXPECT_EQ(buffer.GetBytesRemaining(), 0u);
    // Writing the read object again compares all stored members at once, so a value that is
    // narrowed or read into the wrong member shows up here.
    EXPECT_EQ(WrittenImage(read), image);

    CSCMOptions cloned;
    original.Clone(cloned);
    EXPECT_EQ(WrittenImage(cloned), image);
    // The clone's exclusions must work as patterns too, not only write the same text. "x.OBJ"
    // matches "*.obj", so case is ignored.
    EXPECT_TRUE(cloned.ShouldFileBeExcludedOnAdd(CKRString("x.OBJ")));
    EXPECT_TRUE(cloned.ShouldFileBeExcludedOnAdd(CKRString("a.exe")));
}

TEST_F(SCMOptionsTest, StoredExclusionTextThatFailsTheCheckKeepsTheExclusions)
{
    CSCMOptions target;
    ASSERT_TRUE(target.SetExcludedFileExtensions("*.tmp"));
    CSCMOptions source;
    FillDistinct(source);
    CKRReqBuffer buffer;
    source.WriteMembersToReqBuffer(buffer);
    // Replace the exclusion text "*.obj;*.exe" by the refused "obj;exe;xx".
    ByteImage image = ByteImage::BodyOf(buffer);
    const std::string hex = image.Hex();
    // Both texts are 11 characters long, so the stored length stays right and every member behind
    // the text keeps its offset. Only the content becomes unacceptable.
    const std::string good = ByteImage().str("*.obj;*.exe").Hex();
    const std::string bad = ByteImage().str("obj;exe;xx!").Hex();
    const size_t at = hex.find(good);
    ASSERT_NE(at, std::string::npos);
    const std::string patched = hex.substr(0, at) + bad + hex.substr(at + good.size());
    ByteImage damaged;
    // Each byte is two hex digits followed by a separator, hence steps of three. The last byte has
    // no separator, which the loop condition allows for.
    for (size_t i = 0; i < patched.size(); i += 3)
        damaged.u8(static_cast<uint8_t>(std::stoul(patched.substr(i, 2), nullptr, 16)));
    damaged.FillBuffer(buffer);
    target.ReadMembersFromReqBuffer(buffer);
    CKRString text;
    target.GetExcludedFileExtensions(text);
    EXPECT_STREQ(text.GetSafeStringPtr(), "*.tmp");
    // The host name is position 73, well behind the exclusions at 51, so this shows that a refused
    // text does not end or shift the rest of the read.
    EXPECT_STREQ(target.m_strHyperlinkHostname.GetSafeStringPtr(), "m73");
}

TEST_F(SCMOptionsTest, ShortOrDamagedInputNeverCrashes)
{
    CSCMOptions source;
    FillDistinct(source);
    const ByteImage image = WrittenImage(source);
    // The cuts leave nothing, a single byte, a few early members, half the form, and everything
    // but the last byte.
    for (size_t cut : {size_t(0), size_t(1), size_t(40), image.size() / 2, image.size() - 1})
    {
        CKRReqBuffer buffer;
        image.Prefix(cut).FillBuffer(buffer);
        CSCMOptions lenient;
        // A lenient buffer only has to let the read return. No values are checked, as they depend
        // on where the cut falls.
        lenient.ReadMembersFromReqBuffer(buffer);

        image.Prefix(cut).FillBuffer(buffer);
        // The buffer is filled afresh because the lenient read has used it up. In strict mode even
        // one missing byte at the very end must raise the int exception.
        buffer.m_bStrict = true;
        CSCMOptions strict;
        EXPECT_THROW(strict.ReadMembersFromReqBuffer(buffer), int) << cut;
    }

    // An extension list count far beyond the bytes left reads as no list.
    CKRReqBuffer buffer;
    // The count claims 2147483647 entries while the bytes hold one, the extension "c" with type 2.
    // The result is an empty list, so even that one complete entry is not kept.
    ByteImage().u32(0x7FFFFFFF).str("c").i32(2).FillBuffer(buffer);
    CFileExtensionToFileTypeList list;
    list.ReadFromReqBuffer(buffer);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SCMOptions, EncodingsAndMergeableTypes)
{
    CSCMOptions o;
    o.m_strUTF8Encoding = "utf-8-name";
    CKRString out("before");
    EXPECT_TRUE(o.GetEncodingForFileType(eSCMFileTypeUTF16Text, out));
    // A UTF-16 file with no encoding configured still succeeds and yields a fixed placeholder name
    // in place of "before".
    EXPECT_STREQ(out.GetSafeStringPtr(), "UndefinedUTF-16");
    o.m_strUTF16Encoding = "utf-16-name";
    EXPECT_TRUE(o.GetEncodingForFileType(eSCMFileTypeUTF16Text, out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "utf-16-name");
    EXPECT_TRUE(o.GetEncodingForFileType(eSCMFileTypeUTF8Text, out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "utf-8-name");
    EXPECT_TRUE(o.GetEncodingForFileType(eSCMFileTypeText, out));
    // Plain text succeeds with an empty name until m_bUseUTF8ForAllText is set, after which it
    // gets the UTF-8 name.
    EXPECT_TRUE(out.IsEmpty());
    o.m_bUseUTF8ForAllText = 1;
    EXPECT_TRUE(o.GetEncodingForFileType(eSCMFileTypeText, out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "utf-8-name");
    // Sets a marker to show that a failed lookup leaves the output argument as it was.
    out = "kept";
    EXPECT_FALSE(o.GetEncodingForFileType(eSCMFileTypeBinary, out));
    EXPECT_STREQ(out.GetSafeStringPtr(), "kept");

    // Walks the codes 0 to 7, so the refusals are checked as well as the three types that can be
    // merged.
    for (short type = 0; type <= 7; ++type)
        EXPECT_EQ(o.CanAutoMergeFileType(type), type == 2 || type == 5 || type == 6) << type;
}

TEST(SCMOptions, DisplayTexts)
{
    // The log levels start at 0 and end at 6, while 0 is already unknown among the e-mail types.
    // Codes outside a table, negative ones included, give "<unknown>" and never a null pointer in
    // the cases tried here.
    EXPECT_STREQ(g_SCMLogLevelTexts.TextFor(0), "no logging");
    EXPECT_STREQ(g_SCMLogLevelTexts.TextFor(6), "debug information");
    EXPECT_STREQ(g_SCMLogLevelTexts.TextFor(7), "<unknown>");
    EXPECT_STREQ(g_SCMLogEmailTypeTexts.TextFor(1), "Internet");
    EXPECT_STREQ(g_SCMLogEmailTypeTexts.TextFor(0), "<unknown>");
    EXPECT_STREQ(g_SCMAutoUpdateProductNotifyTexts.TextFor(2), " major and minor releases");
    EXPECT_STREQ(g_SCMChangelistUseOptionTexts.TextFor(2), "users must use changelists");
    EXPECT_STREQ(g_SCMReturnAddressOptionTexts.TextFor(-1), "<unknown>");
}

} // namespace
