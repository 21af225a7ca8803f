// The options file: an independent reader decodes what the writer wrote;
// the reader's rules for each kind of value; refusals and damage.
#include "ServerFileFixtures.h"

#include "SCMOptions.h"
#include "SCMServerDatabase.h"

#include "KRScrambler.h"
#include "KRStringList.h"

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

using namespace serverdbtest;

namespace {

// The record in which every member holds a value of its own, from the
// independent record builder of the domain tests, with a last update
// check in whole seconds.
void FillDistinct(CSCMOptions& options)
{
    // The script prints the record as hex text, so the expected values do not come from the C++
    // code being tested.
    const std::string hex = serverdbtest::CommandOutput("/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR
                                                        "/scm/scm_options_image.py' distinct");
    std::vector<unsigned char> body;
    unsigned int byte = 0;
    int used = 0;
    // Each pass reads up to two hex digits, and %n stores how many characters were used, including
    // skipped white space; it does not count in the return value, hence the test for 1. "0A1F"
    // gives 0x0A, moves on by 2 and gives 0x1F. The loop stops at the end of the text or at the
    // first thing that is not hex.
    for (const char* at = hex.c_str(); sscanf(at, "%2X%n", &byte, &used) == 1; at += used)
        body.push_back(static_cast<unsigned char>(byte));
    // Stops here if the script failed and printed little or nothing. A fatal assertion needs a
    // function returning void, which is why the record is filled through a reference.
    ASSERT_GT(body.size(), 200u);
    CKRReqBuffer buffer;
    buffer.AddDetail(body.data(), static_cast<unsigned int>(body.size()));
    // Moves the read position past the header to the first byte added above; the members are read
    // from there.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    options.ReadMembersFromReqBuffer(buffer);
    options.m_dtUpdateLastCheck.SetDateTime(2007, 12, 1, 13, 45, 0);
}

// Two records can be compared whole through these bytes, so a member that goes wrong is noticed
// without being named in a test.
std::string RecordBytes(const CSCMOptions& options)
{
    CKRReqBuffer buffer;
    options.WriteMembersToReqBuffer(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
}

// An options file with the default head and the given key and value lists
// (none at all when keys is null).
std::string OptionsFile(char version, const std::vector<std::string>* keys, const std::vector<std::string>& values)
{
    // The numbers 3 to 9 are all different, so a head value that lands in the wrong member shows.
    // They must be added in exactly this order and width, since nothing in the head labels them.
    CKRReqBuffer buffer;
    buffer += static_cast<short>(3);
    buffer += static_cast<short>(4);
    buffer += static_cast<unsigned char>(5);
    buffer += static_cast<unsigned char>(6);
    buffer += static_cast<unsigned char>(7);
    buffer += static_cast<unsigned char>(8);
    CKRString head;
    // The pad width and level are the server's own constants; the reader undoes the scrambling
    // with its own settings, and the tests expect "head text" back.
    EncryptString("head text", head, CSCMServerDatabase::kOptionsHeadTextPadWidth,
                  CSCMServerDatabase::kOptionsHeadTextLevel);
    buffer += head;
    buffer += static_cast<unsigned char>(9);
    // A null keys pointer leaves both lists out of the body altogether, which is different from
    // writing two empty lists.
    if (keys != nullptr) {
        CKRStringList keyList;
        CKRStringList valueList;
        for (const std::string& key : *keys)
            keyList.AddStringToList(S(key));
        for (const std::string& value : values)
            valueList.AddStringToList(S(value));
        // The key list goes first and the value list second. They are separate lists, so a test
        // can give fewer values than keys.
        keyList.WriteToReqBuffer(buffer);
        valueList.WriteToReqBuffer(buffer);
    }
    return serverdbtest::Framed(version, 'O', buffer);
}

// Uses the static reader with a CRC variable that is thrown away, so these tests need no database
// object or directory.
bool ReadOptions(const std::string& path, CSCMOptions& options)
{
    unsigned int crc = 0;
    return CSCMServerDatabase::ReadSCMOptionsFile(S(path), options, crc, false);
}

}  // namespace

TEST(OptionsFile, IndependentReaderDecodesWhatWasWrittenAndItReadsBack)
{
    ScratchDir dir;
    CSCMOptions written;
    FillDistinct(written);
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteSCMOptionsFile(S(dir / "SCMOPTNS.SDB"), written, crc, false));

    // Starts at -1 so that a command that never reports a status cannot pass for success.
    int status = -1;
    const std::string report = serverdbtest::CommandOutput(
        "/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/serverdb/options_file.py' check-distinct '" +
            (dir / "SCMOPTNS.SDB") + "'",
        &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "ok\n");
    // Looks through the files of the whole directory, so a text left in clear in a side file would
    // be found too.
    for (const char* secret : {"m9", "m11", "m21", "m37", "m40"})
        EXPECT_FALSE(serverdbtest::AnyFileContains(dir.path(), secret)) << secret;

    CSCMOptions read;
    ASSERT_TRUE(ReadOptions(dir / "SCMOPTNS.SDB", read));
    // Only the release text of the running program and the byte that is
    // not stored differ from what was written.
    written.m_strInstalledRelease = cszSCMInstalledRelease;
    // Copies the value just read into the expected record, which takes this member out of the
    // comparison below.
    written.m_nUpdateState = read.m_nUpdateState;
    EXPECT_EQ(RecordBytes(read), RecordBytes(written));

    struct stat status2 {};
    ASSERT_EQ(::stat((dir / "SCMOPTNS.SDB").c_str(), &status2), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(status2.st_mode & 0777, 0600u) << "a new file holding passwords is the owner's alone";
}

TEST(OptionsFile, ReaderRulesForEachKindOfValue)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::string> values;
        // Each row brings its own check, since the rows look at members of different types.
        std::function<void(const CSCMOptions&)> check;
    };
    // Numbers are cut to the width of their member: 70000 - 65536 = 4464 for the 16-bit port, 257
    // - 256 = 1 for the 8-bit flag, and 4000000000 fits because the tab size is unsigned. An
    // interval of 0, a negative one or plain text becomes 1.
    const std::vector<Case> cases = {
        {"first of two equal keys counts", {"EnableSMTP", "EnableSMTP"}, {"1", "0"},
         [](const CSCMOptions& o) { EXPECT_EQ(o.m_bEnableSMTP, 1); }},
        {"interval 0", {"AutoUpdateInterval"}, {"0"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_nAutoUpdateInterval, 1); }},
        {"interval -5", {"AutoUpdateInterval"}, {"-5"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_nAutoUpdateInterval, 1); }},
        {"interval text", {"AutoUpdateInterval"}, {"often"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_nAutoUpdateInterval, 1); }},
        {"interval 7", {"AutoUpdateInterval"}, {"7"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_nAutoUpdateInterval, 7); }},
        {"port keeps 16 bits", {"LSPort"}, {"70000"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_nLSPort, 4464); }},
        {"flag keeps 8 bits", {"EnableMAPI"}, {"257"}, [](const CSCMOptions& o) { EXPECT_EQ(o.m_bEnableMAPI, 1); }},
        {"unsigned 32 bits above the signed range", {"GuiffyTabSize"}, {"4000000000"},
         [](const CSCMOptions& o) { EXPECT_EQ(o.m_nGuiffyTabSize, 4000000000u); }},
        {"encoding trimmed", {"UTF8Encoding"}, {" UTF-8 "},
         [](const CSCMOptions& o) { EXPECT_STREQ(o.m_strUTF8Encoding.GetSafeStringPtr(), "UTF-8"); }},
        {"text kept as it stands", {"SMTPHost"}, {" mail "},
         [](const CSCMOptions& o) { EXPECT_STREQ(o.m_strSMTPHost.GetSafeStringPtr(), " mail "); }},
        {"date of 16 blanks is unset", {"UpdateLastCheck"}, {"                "},
         [](const CSCMOptions& o) { EXPECT_FALSE(o.m_dtUpdateLastCheck.IsDateTimeSet()); }},
        {"malformed date is unset", {"UpdateLastCheck"}, {"2007-12-01"},
         [](const CSCMOptions& o) { EXPECT_FALSE(o.m_dtUpdateLastCheck.IsDateTimeSet()); }},
        {"date with seconds", {"UpdateLastCheck"}, {"2007120113:45:00"},
         [](const CSCMOptions& o) {
             // The 16 characters 2007120113:45:00 are the date 20071201 followed directly by the
             // time 13:45:00.
             CVKDateTime expected;
             expected.SetDateTime(2007, 12, 1, 13, 45, 0);
             EXPECT_TRUE(o.m_dtUpdateLastCheck == expected);
         }},
        {"key without a value keeps the default", {"JVMHeapSize", "EnableSMTP"}, {"5"},
         [](const CSCMOptions& o) {
             // Keys and values are paired by position: JVMHeapSize takes the only value, 5, and
             // EnableSMTP has none left.
             EXPECT_EQ(o.m_nJVMHeapSize, 5);
             // The default is taken from a fresh object, so the row still holds if the default
             // changes.
             EXPECT_EQ(o.m_bEnableSMTP, CSCMOptions().m_bEnableSMTP);
         }},
        {"keys are case-sensitive", {"enablesmtp"}, {"1"},
         [](const CSCMOptions& o) { EXPECT_EQ(o.m_bEnableSMTP, CSCMOptions().m_bEnableSMTP); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteWhole(dir / "SCMOPTNS.SDB", OptionsFile(2, &c.keys, c.values));
        CSCMOptions options;
        ASSERT_TRUE(ReadOptions(dir / "SCMOPTNS.SDB", options));
        c.check(options);
        // Checked for every row, so an odd keyed value must not disturb the head read before it.
        EXPECT_STREQ(options.m_strLeadingText.GetSafeStringPtr(), "head text");
        // The release comes from the running program, as the file built here has no such key. The
        // head-only file of version 1 in the next test leaves it empty instead.
        EXPECT_STREQ(options.m_strInstalledRelease.GetSafeStringPtr(), cszSCMInstalledRelease);
    }
}

TEST(OptionsFile, VersionOneFileOfTheHeadAloneKeepsEveryKeyedDefault)
{
    ScratchDir dir;
    WriteWhole(dir / "SCMOPTNS.SDB", OptionsFile(1, nullptr, {}));
    CSCMOptions options;
    const CSCMOptions defaults;
    ASSERT_TRUE(ReadOptions(dir / "SCMOPTNS.SDB", options));
    // The head values land in the order in which OptionsFile added them, 3 and 4 as shorts and
    // then the single bytes.
    EXPECT_EQ(options.m_nLogLevel, 3);
    EXPECT_EQ(options.m_nLeadingValue2, 4);
    EXPECT_EQ(options.m_nLeadingValue4, 5);  // byte 17 is stored before byte 16
    EXPECT_EQ(options.m_nLeadingValue3, 6);
    EXPECT_EQ(options.m_nLeadingValue5, 9);
    EXPECT_TRUE(options.m_strInstalledRelease.IsEmpty());
    // Puts the eight members filled from the head back to their defaults, so the comparison of
    // whole records below proves that nothing else was touched.
    options.m_nLogLevel = defaults.m_nLogLevel;
    options.m_nLeadingValue2 = defaults.m_nLeadingValue2;
    options.m_nLeadingValue3 = defaults.m_nLeadingValue3;
    options.m_nLeadingValue4 = defaults.m_nLeadingValue4;
    options.m_bKeywordExpansionDefault = defaults.m_bKeywordExpansionDefault;
    options.m_bSharedCheckoutOfTextFiles = defaults.m_bSharedCheckoutOfTextFiles;
    options.m_strLeadingText = defaults.m_strLeadingText;
    options.m_nLeadingValue5 = defaults.m_nLeadingValue5;
    EXPECT_EQ(RecordBytes(options), RecordBytes(defaults));
}

TEST(OptionsFile, UnknownKeysAreReadAndDroppedByTheNextWrite)
{
    ScratchDir dir;
    const std::vector<std::string> keys = {"FromANewerServer", "EnableSMTP"};
    const std::string old = OptionsFile(2, &keys, {"x", "1"});
    WriteWhole(dir / "SCMOPTNS.SDB", old);
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMOptions options;
    ASSERT_TRUE(db.ReadSCMOptions(options));
    EXPECT_EQ(options.m_bEnableSMTP, 1);
    ASSERT_TRUE(db.WriteSCMOptions(options));
    const std::string bytes = ReadWhole(dir / "SCMOPTNS.SDB");
    // Keys stand in the file as readable text, so a plain search tells which ones were written.
    // The writer puts out the keys it knows, including ones the old file lacked.
    EXPECT_EQ(bytes.find("FromANewerServer"), std::string::npos);
    EXPECT_NE(bytes.find("AllowCheckinWithoutCheckout"), std::string::npos);
    EXPECT_EQ(ReadWhole(dir / "SCMOPTNS.SDB~"), old) << "the savepoint is the old file";
}

TEST(OptionsFile, RefusedAndDamagedFiles)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::string good = OptionsFile(2, nullptr, {});
    // The first two rows replace the version byte and the letter and keep the rest. The third
    // keeps 20 bytes, the 13 of the frame and 7 of the body, while the numbers in front of the
    // head text alone need 8; it is reported as an error in reading, not as a wrong format.
    const Case cases[] = {
        {"wrong letter", "\x02X" + good.substr(2), "Invalid DB file format - SCMOPTNS.SDB"},
        {"version 3", "\x03O" + good.substr(2), "Invalid DB file format - SCMOPTNS.SDB"},
        {"body shorter than the head", good.substr(0, 20),
         "An unexpected error occurred in CSCMServerDatabase::ReadSCMOptionsFile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteWhole(dir / "SCMOPTNS.SDB", c.bytes);
        LogCapture log;
        CSCMOptions options;
        EXPECT_FALSE(ReadOptions(dir / "SCMOPTNS.SDB", options));
        EXPECT_TRUE(log.Has(2, c.message)) << log.Dump();
    }
}
