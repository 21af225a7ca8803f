// Database types and the server database location: xBase file paths,
// directory creation with its failure texts, type, driver, vendor and
// platform tables, validation reasons, differences, the configuration
// form's drop-downs and posted changes, and the warning texts, byte for
// byte. The location's password appears in no text and no log line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../core/FileTestSupport.h"
#include "FieldFixtures.h"
#include "KRDropdownData.h"
#include "KRLogSink.h"

using namespace field_fixtures;

namespace {

// Collects every log line while it lives.
class LogCapture
{
public:
    // The sink is shared by the whole program, so the previous one is kept for the destructor to
    // put back. The lambda holds this object's address, so the object must stay in place while
    // installed, and nested captures must end in reverse order.
    LogCapture()
    {
        m_previous = SetLogSink([this](const KRLogRecord& r) {
            // A record may carry a null text, from which a std::string must not be built, so it is
            // stored as an empty line.
            m_lines.push_back({r.level, r.text ? r.text : ""});
        });
    }
    ~LogCapture() { SetLogSink(m_previous); }

    struct Line
    {
        int level;
        std::string text;
    };
    std::vector<Line> m_lines;

private:
    KRLogSink m_previous;
};

std::string Text(const CKRString& s)
{
    return s.GetSafeStringPtr();
}

// The entries of a drop-down as (data, text).
std::vector<std::pair<uint32_t, std::string>> Entries(const CKRDropdownData& d)
{
    std::vector<std::pair<uint32_t, std::string>> out;
    // Drop-down entries are numbered from 1 to GetCount() inclusive, unlike the zero-based vector
    // they are copied into.
    for (unsigned int i = 1; i <= d.GetCount(); ++i) {
        uint32_t data = 0;
        CKRString text;
        d.GetEntryAt(static_cast<int>(i), &data, text);
        out.push_back({data, Text(text)});
    }
    return out;
}

// A posted change: the code's bytes reversed in the entry's data value.
void Post(CKRDropdownData& changes, uint32_t code, const char* value)
{
    // Each term moves one byte to its mirrored place: 0x61626364 becomes 0x61 + 0x6200 + 0x630000
    // + 0x64000000, which is 0x64636261. UpdateFromWebChanges expects codes in this order, so
    // adding the plain code would not select the intended field.
    const uint32_t swapped = (code >> 24) | ((code >> 8) & 0xFF00) | ((code << 8) & 0xFF0000) | (code << 24);
    changes.AddEntry(swapped, CKRString(value));
}

}  // namespace

// ---------------------------------------------------------------- types and paths

TEST(DatabaseTypes, XBasePaths)
{
    // The functions share one signature, output first, so a single loop can drive them. The rows
    // with and without a trailing slash on the directory show that a separator is added just when
    // it is missing: "db" and "db/" both lead to one slash, and the root "/" with "x" gives "/x".
    // A slash that ends the name, as in "Log/", is kept.
    const struct
    {
        void (*path)(CKRString&, const CKRString&, const CKRString&);
        const char* dir;
        const char* name;
        const char* expected;
    } cases[] = {
        {CCodeBaseUtils::GetDbTablePath, "/srv/LicenseServDb", "LSUSER", "/srv/LicenseServDb/LSUSER.KRT"},
        {CCodeBaseUtils::GetDbTablePath, "/srv/LicenseServDb/", "LSUSER", "/srv/LicenseServDb/LSUSER.KRT"},
        {CCodeBaseUtils::GetDbIndexPath, "db", "LSUSER", "db/LSUSER.KRI"},
        {CCodeBaseUtils::GetDbMemoFilePath, "db/", "LSMSG", "db/LSMSG.FPT"},
        {CCodeBaseUtils::MakeSubDir, "db", "Log/", "db/Log/"},
        {CCodeBaseUtils::MakeSubDir, "/", "x", "/x"},
    };
    for (const auto& c : cases) {
        // Starting from "old" shows that the output is replaced and not appended to.
        CKRString path("old");
        c.path(path, CKRString(c.dir), CKRString(c.name));
        EXPECT_EQ(Text(path), c.expected);
    }
    CKRString logs;
    // The result ends in a slash, so a log file name can be joined to it directly.
    CCodeBaseUtils::GetLogFileDirectory(logs, CKRString("/srv/db"));
    EXPECT_EQ(Text(logs), "/srv/db/Log/");
    EXPECT_STREQ(CCodeBaseUtils::kCbCurrentLogFile, "SCMACTIVE.LOG");
    EXPECT_STREQ(CCodeBaseUtils::kCbLastLogFile, "SCMLAST.LOG");
    EXPECT_STREQ(CCodeBaseUtils::kCbLastSuccessfulLogFile, "SCMLASTOK.LOG");
}

TEST(DatabaseTypes, DirectoryCreationAndItsFailureTexts)
{
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    // This plain file serves two rows below: once as a name that is already taken, and once as a
    // parent that is not a directory.
    WriteBytes(scratch / "file", "x");
    const std::string prefix = "Unable to create directory for the LicenseServerDB";
    // The order of the first two rows matters: the first creates the directory and the second
    // finds it there, which also counts as success. The failing rows differ in the reason that
    // goes between the fixed prefix and the directory name.
    const struct
    {
        std::string dir;
        bool made;
        std::string reason;
    } cases[] = {
        {scratch / "db", true, ""},
        {scratch / "db", true, ""},  // exists and is readable
        {scratch / "missing/db", false, " because the parent directory does not exist"},
        {scratch / "file", false, " because the name matched an existing file or device"},
        {scratch / "file/db", false, ""},  // not a directory: no reason of its own
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the count of log lines separate, so a failure must add
        // exactly one line and a success none.
        LogCapture log;
        CKRString error;
        EXPECT_EQ(CCodeBaseUtils::CreateDirForNewLicenseServDB(CKRString(c.dir.c_str()), true, &error), c.made)
            << c.dir;
        if (c.made) {
            EXPECT_TRUE(error.IsEmpty());
            EXPECT_TRUE(log.m_lines.empty());
            continue;
        }
        // The error text and the log line are the same sentence. When no reason is known the
        // prefix runs straight into the full stop, as for "file/db", whose parent is a plain file.
        const std::string expected = prefix + c.reason + ".  Directory name is " + c.dir;
        EXPECT_EQ(Text(error), expected);
        ASSERT_EQ(log.m_lines.size(), 1u);
        EXPECT_EQ(log.m_lines[0].level, 2);
        EXPECT_EQ(log.m_lines[0].text, expected);
    }

    // Without the log flag and without an error text nothing is said.
    LogCapture quiet;
    EXPECT_FALSE(CCodeBaseUtils::CreateDirectoryWithLogging(CKRString((scratch / "no/dir").c_str()),
                                                            CKRString("test"), false));
    EXPECT_TRUE(quiet.m_lines.empty());

    // The superuser is not held back by directory modes, so the permission failure can be provoked
    // only under an ordinary account.
    if (geteuid() != 0) {
        // Mode 0500 lets the owner list and enter the directory but not create entries in it, so
        // making "db" inside fails for lack of permission and not because the parent is absent.
        ASSERT_EQ(mkdir((scratch / "locked").c_str(), 0500), 0);
        CKRString error;
        // The log flag is off here, yet the error text is still filled: the two outputs are
        // controlled separately.
        EXPECT_FALSE(CCodeBaseUtils::CreateDirectoryWithLogging(CKRString((scratch / "locked/db").c_str()),
                                                                CKRString("archive"), false, &error));
        EXPECT_EQ(Text(error), "Unable to create directory for the archive because permission was denied.  "
                               "Directory name is " + scratch / "locked/db");
        // Gives the owner write access again, so the directory does not stay locked after the
        // check.
        chmod((scratch / "locked").c_str(), 0700);
    }
}

TEST(DatabaseTypes, TypeDriverVendorAndPlatformTables)
{
    // Types 1 to 5 are the known ones; 0 and 6 sit just outside on either side and must give
    // "Unknown" with no driver. A host name and a port go together and are needed for types 3 to
    // 5, while ODBC, type 2, needs neither.
    const struct
    {
        int16_t type;
        const char* name;
        const char* driver;
        bool host;
    } types[] = {
        {0, "Unknown", "", false},           {1, "License Server Native", "", false},
        {2, "ODBC", "QPrefetchODBC", false}, {3, "Oracle Native", "QOCI8", true},
        {4, "MySQL", "QMYSQL", true},        {5, "PostgreSQL", "QPSQL", true},
        {6, "Unknown", "", false},
    };
    for (const auto& t : types) {
        CKRString name;
        CKRString driver;
        EXPECT_STREQ(CServerDbLocation::GetDatabaseTypeName(t.type, name), t.name) << t.type;
        // The driver filled in here is read again at the end of the loop, where it is turned back
        // into a type, so this call has to come first. Types without a driver give an empty
        // string, which leads back to 0.
        EXPECT_STREQ(CServerDbLocation::GetDriverStrForType(t.type, driver), t.driver) << t.type;
        EXPECT_EQ(CQtDatabaseUtils::RequiresHostName(t.type), t.host);
        EXPECT_EQ(CQtDatabaseUtils::RequiresPortNumber(t.type), t.host);
        EXPECT_EQ(CCodeBaseUtils::IsCodeBaseDatabaseType(t.type), t.type == 1);
        EXPECT_EQ(CQtDatabaseUtils::IsQTDatabaseType(t.type), t.type >= 2 && t.type <= 5);
        // Each utility names only its own types.
        EXPECT_STREQ(CCodeBaseUtils::GetDatabaseTypeName(t.type, name), t.type == 1 ? t.name : "Unknown");
        // For type 6 the table's own name is already "Unknown", so the test on 2 and above needs
        // no upper limit.
        EXPECT_STREQ(CQtDatabaseUtils::GetDatabaseTypeName(t.type, name), t.type >= 2 ? t.name : "Unknown");
        // The driver of a type leads back to it.
        EXPECT_EQ(CQtDatabaseUtils::GetVKDBTypeForDriverType(driver), *t.driver ? t.type : 0);
    }
    // Letter case does not matter when a driver name is looked up.
    for (const char* driver : {"qpsql", "QPsql"})
        EXPECT_EQ(CQtDatabaseUtils::GetVKDBTypeForDriverType(CKRString(driver)), 5);
    // The name need not equal the one given out for the type: ODBC hands out "QPrefetchODBC", but
    // "QODBC3" also leads to type 2. A driver outside the known families gives 0.
    EXPECT_EQ(CQtDatabaseUtils::GetVKDBTypeForDriverType(CKRString("QODBC3")), 2);
    EXPECT_EQ(CQtDatabaseUtils::GetVKDBTypeForDriverType(CKRString("QSQLITE")), 0);

    // Rows: platforms 0-6; columns: types 1-6.
    const struct
    {
        uint16_t platform;
        const char* name;
        bool supports[6];
    } platforms[] = {
        {0, "", {false, false, false, false, false, false}},
        {1, "Windows", {false, true, true, true, true, false}},
        {2, "MacOSX", {false, false, true, true, true, false}},
        {3, "Solaris", {false, false, true, true, true, false}},
        {4, "Linux", {false, false, true, true, true, false}},
        {5, "MacOSX", {false, false, false, true, true, false}},
        {6, "", {false, false, false, false, false, false}},
    };
    // Platforms 2 and 5 share the name "MacOSX" but not their abilities: 5 lacks Oracle, type 3.
    // The name alone therefore cannot decide what a server supports. ODBC appears for platform 1
    // only, and type 1 for none of these rows, since that table covers the Qt databases.
    for (const auto& p : platforms) {
        CKRString name("old");
        EXPECT_STREQ(CQtDatabaseUtils::GetServerTypeName(p.platform, name), p.name);
        EXPECT_EQ(CQtDatabaseUtils::ServerSupportsRDBMS(p.platform), p.platform >= 1 && p.platform <= 5);
        // Types start at 1 and the array at 0, so type 3 is read from supports[2].
        for (int16_t type = 1; type <= 6; ++type)
            EXPECT_EQ(CQtDatabaseUtils::ServerSupportsDBType(p.platform, type), p.supports[type - 1])
                << "platform " << p.platform << " type " << type;
    }

    // The vendor text must match exactly, including case: "Oracle" gives 1 and "oracle" gives 0.
    // Vendor 2 is recognised as "SQL Server", not by the longer name that GetDatabaseVendorName
    // shows for it, so display names cannot be fed back here.
    const struct
    {
        const char* text;
        int16_t vendor;
    } vendors[] = {{"", 0}, {"Oracle", 1}, {"SQL Server", 2}, {"MySQL", 3},
                   {"PostgreSQL", 4}, {"oracle", 0}, {"Microsoft SQL Server", 0}};
    for (const auto& v : vendors) {
        CRDBMSOptions options;
        // 9 is no expected result, so an unknown text must actively write 0 and not just leave the
        // old vendor in place.
        options.m_nVendorType = 9;
        options.SetVendorTypeFromVendorTypeStr(CKRString(v.text));
        EXPECT_EQ(options.m_nVendorType, v.vendor) << v.text;
    }
    CRDBMSOptions options;
    options.m_nVendorType = 3;
    options.m_nSecondValue = 4;
    options.m_strText = "t";
    // The copy is made before Clear and checked after it, which shows that the two objects share
    // no state.
    const CRDBMSOptions copy(options);
    options.Clear();
    EXPECT_EQ(options.m_nVendorType, 0);
    EXPECT_EQ(options.m_nSecondValue, 0);
    EXPECT_TRUE(options.m_strText.IsEmpty());
    EXPECT_EQ(copy.m_nSecondValue, 4);
    EXPECT_EQ(Text(copy.m_strText), "t");

    // Runs one step past each end of the named vendors 1 to 4, so 0 and 5 must both give
    // "Unknown".
    for (int16_t vendor = 0; vendor <= 5; ++vendor) {
        static const char* const names[] = {"Unknown", "Oracle", "Microsoft SQL Server", "MySQL", "PostgreSQL",
                                            "Unknown"};
        EXPECT_STREQ(CServerDbLocation::GetDatabaseVendorName(vendor), names[vendor]);
    }
}

// ---------------------------------------------------------------- location

TEST(ServerDbLocation, ValidationReasons)
{
    // Each long value is one character over its limit: 33 against 32 for a name, 65 against 64 for
    // a password, and 129 against 128 for the user name below.
    const std::string long33(33, 'n');
    const std::string long65(65, 'p');
    // What is required depends on the type. Type 1 needs a directory and nothing else; ODBC needs
    // a data source name but accepts an empty user; types 3 to 5 also need a user, a host and a
    // port. The same name field is called data source, service or database name in the message. An
    // empty password passes, and when several fields are wrong just one reason is given: the last
    // row has a bad name, a long password and no port, but reports the name.
    const struct
    {
        int16_t type;
        std::string name, user, password, host, port, dir;
        const char* error;  // empty: valid
    } cases[] = {
        {0, "", "", "", "", "", "/d", "The selected database type is invalid. Please select a valid database type."},
        {6, "n", "u", "", "h", "1", "", "The selected database type is invalid. Please select a valid database type."},
        {1, "", "", "", "", "", "", "You must enter a database directory."},
        {1, "", "", "", "", "", "/srv/db", ""},
        {2, "dsn", "", "", "", "", "", ""},
        {2, "dsn", std::string(129, 'u'), "", "", "", "",
         "The username cannot be larger than 128 characters. Please enter a valid username."},
        {2, long33, "", "", "", "", "",
         "The data source name must be between 1 and 32 characters. Please enter a valid data source name."},
        {2, "dsn", "", long65, "", "", "",
         "The password cannot be larger than 64 characters. Please enter a valid password."},
        {3, "", "u", "", "h", "1521", "",
         "The service name must be between 1 and 32 characters. Please enter a valid service name."},
        {4, "scm", "u", "", "h", "", "",
         "The port must be between 1 and 5 characters. Please enter a valid port."},
        {4, "scm", "u", "", "h", "543210", "",
         "The port must be between 1 and 5 characters. Please enter a valid port."},
        {5, "scm", "u", "", "", "5432", "",
         "The hostname must be between 1 and 128 characters. Please enter a valid hostname."},
        {5, "scm", "", "", "h", "5432", "",
         "The username must be between 1 and 128 characters. Please enter a valid username."},
        {5, "scm", "u", "", "h", "5432", "", ""},
        {4, "", "u", long65, "h", "", "",  // the first reason only
         "The database name must be between 1 and 32 characters. Please enter a valid database name."},
    };
    for (const auto& c : cases) {
        CServerDbLocation l;
        l.m_nDatabaseType = c.type;
        l.m_strName = c.name.c_str();
        l.m_strUserName = c.user.c_str();
        l.m_strPassword = c.password.c_str();
        l.m_strHostName = c.host.c_str();
        l.m_strPort = c.port.c_str();
        l.m_strDirectory = c.dir.c_str();
        CKRString error;
        // The result and the text must agree: a valid location returns true and leaves the error
        // empty.
        EXPECT_EQ(l.ValidateBaseData(error), *c.error == 0) << c.type << " " << c.error;
        EXPECT_EQ(Text(error), c.error);
    }
}

TEST(ServerDbLocation, DifferencesCopiesAndTypeChanges)
{
    CServerDbLocation base;
    FillLocation(base);
    // Each row changes a clone of the base, and the two flags give the expected answer without and
    // with the directory included. For a relational type the directory makes no difference even
    // when it is asked for, and the vendor and extra fields are not compared.
    const struct
    {
        const char* what;
        void (*change)(CServerDbLocation&);
        bool differs;
        bool differsWithDirectory;
    } cases[] = {
        {"nothing", [](CServerDbLocation&) {}, false, false},
        {"type", [](CServerDbLocation& l) { l.m_nDatabaseType = kDbTypePostgreSQL; }, true, true},
        {"user", [](CServerDbLocation& l) { l.m_strUserName = "Admin"; }, true, true},
        {"password", [](CServerDbLocation& l) { l.m_strPassword = "other"; }, true, true},
        {"name", [](CServerDbLocation& l) { l.m_strName = "SCM"; }, true, true},
        {"host", [](CServerDbLocation& l) { l.m_strHostName = "db2"; }, true, true},
        {"port", [](CServerDbLocation& l) { l.m_strPort = "5433"; }, true, true},
        {"relational directory", [](CServerDbLocation& l) { l.m_strDirectory = "/x"; }, false, false},
        {"vendor and extras", [](CServerDbLocation& l) { l.m_nVendorType = 1; l.m_strExtra1 = "z"; }, false, false},
    };
    for (const auto& c : cases) {
        CServerDbLocation other;
        base.CloneInto(other);
        c.change(other);
        EXPECT_EQ(CServerDbLocation::AreDifferent(base, other, false), c.differs) << c.what;
        EXPECT_EQ(CServerDbLocation::AreDifferent(base, other, true), c.differsWithDirectory) << c.what;
        CKRReqBuffer buffer;
        other.WriteMembersToReqBuffer(buffer);
        // This overload takes the second location in its written form and must reach the same
        // verdict as the comparison of two objects, so the two have to be kept in step.
        EXPECT_EQ(CServerDbLocation::AreDifferent(base, buffer, true), c.differsWithDirectory) << c.what;
    }

    // xBase locations differ by directory only when that is asked for.
    CServerDbLocation a;
    CServerDbLocation b;
    a.m_nDatabaseType = b.m_nDatabaseType = kDbTypeXBase;
    a.m_strDirectory = "/one";
    b.m_strDirectory = "/two";
    // A user name set on one side only must not count for this type, or the first comparison below
    // would report a difference.
    a.m_strUserName = "ignored";
    EXPECT_FALSE(CServerDbLocation::AreDifferent(a, b, false));
    EXPECT_TRUE(CServerDbLocation::AreDifferent(a, b, true));

    CServerDbLocation copy;
    base.CloneInto(copy);
    // A change to ODBC keeps the login, since that type can use one. The change to xBase below
    // empties name, user name and password but leaves the host name.
    copy.ClearFieldsDueToTypeChange(kDbTypeODBC);
    EXPECT_EQ(Text(copy.m_strPassword), "Pw-Loc-1");
    copy.ClearFieldsDueToTypeChange(kDbTypeXBase);
    EXPECT_TRUE(copy.m_strName.IsEmpty() && copy.m_strUserName.IsEmpty() && copy.m_strPassword.IsEmpty());
    EXPECT_EQ(Text(copy.m_strHostName), "db.example.com");
    // Clear resets the type, vendor, directory, port and first extra field, while m_strExtra2
    // keeps its value, so a reused object still carries it.
    copy.Clear();
    EXPECT_EQ(copy.m_nDatabaseType, 0);
    EXPECT_EQ(copy.m_nVendorType, 0);
    EXPECT_TRUE(copy.m_strDirectory.IsEmpty() && copy.m_strPort.IsEmpty() && copy.m_strExtra1.IsEmpty());
    EXPECT_EQ(Text(copy.m_strExtra2), "e2");
}

TEST(ServerDbLocation, DropDownsAndPostedChanges)
{
    using Entry = std::pair<uint32_t, std::string>;
    CKRDropdownData one;
    // MySQL is asked for but not offered, so the selection falls back to the first entry. With the
    // full list below it is found at position 4, and with an empty list the selected index is -1.
    CServerDbLocation::PopulateDatabaseTypeDropdown(one, kDbTypeMySQL, false, true, false, false, false);
    EXPECT_EQ(Entries(one), (std::vector<Entry>{{1, "License Server Native"}}));
    EXPECT_EQ(one.GetSelectedIndex(), 1);

    CKRDropdownData all;
    CServerDbLocation::PopulateDatabaseTypeDropdown(all, kDbTypeMySQL, true, true, true, true, true);
    EXPECT_EQ(Entries(all), (std::vector<Entry>{{1, "License Server Native"}, {2, "ODBC"}, {3, "Oracle Native"},
                                                {4, "MySQL"}, {5, "PostgreSQL"}}));
    EXPECT_EQ(all.GetSelectedIndex(), 4);

    CKRDropdownData relational;
    // Entries keep the order of their type numbers even when some are left out. The selection is a
    // position and not a type: 1 here means "Oracle Native", whose data value is 3.
    CServerDbLocation::PopulateDatabaseTypeDropdown(relational, kDbTypeMySQL, true, false, false, true, false);
    EXPECT_EQ(Entries(relational), (std::vector<Entry>{{3, "Oracle Native"}, {5, "PostgreSQL"}}));
    EXPECT_EQ(relational.GetSelectedIndex(), 1);

    CKRDropdownData none;
    CServerDbLocation::PopulateDatabaseTypeDropdown(none, kDbTypeMySQL, false, false, false, false, false);
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_EQ(none.GetSelectedIndex(), -1);

    CKRDropdownData vendors;
    // The vendor list offers two choices, although GetDatabaseVendorName knows names for four.
    CServerDbLocation::PopulateVendorTypeDropdown(vendors);
    EXPECT_EQ(Entries(vendors), (std::vector<Entry>{{1, "Oracle"}, {2, "Microsoft SQL Server"}}));

    CServerDbLocation l;
    FillLocation(l);
    CKRDropdownData changes;
    // Posted values arrive as text, so "5" has to be converted to the numeric type.
    Post(changes, CServerDbLocation::kChangeDatabaseType, "5");
    Post(changes, CServerDbLocation::kChangeName, "scm2");
    Post(changes, CServerDbLocation::kChangeUserName, "root");
    Post(changes, CServerDbLocation::kChangePassword, "********");  // the hidden form: unchanged
    Post(changes, CServerDbLocation::kChangeHostName, "db3");
    Post(changes, CServerDbLocation::kChangePort, "6543");
    // This code is not one that the update acts on, so the entry is skipped and the directory
    // stays as filled in.
    Post(changes, Code("dirx"), "/ignored");
    l.UpdateFromWebChanges(changes);
    EXPECT_EQ(l.m_nDatabaseType, kDbTypePostgreSQL);
    EXPECT_EQ(Text(l.m_strName), "scm2");
    EXPECT_EQ(Text(l.m_strUserName), "root");
    EXPECT_EQ(Text(l.m_strPassword), "Pw-Loc-1");
    EXPECT_EQ(Text(l.m_strHostName), "db3");
    EXPECT_EQ(Text(l.m_strPort), "6543");
    EXPECT_EQ(Text(l.m_strDirectory), "/srv/db");

    CKRDropdownData password;
    // A text other than the mask is taken as a new password and stored.
    Post(password, CServerDbLocation::kChangePassword, "New-Pw-2");
    l.UpdateFromWebChanges(password);
    EXPECT_EQ(Text(l.m_strPassword), "New-Pw-2");
}

TEST(ServerDbLocation, WarningTexts)
{
    // One string serves the calls in turn, so each must overwrite what the one before it left.
    CKRString text;
    // With false the first sentence is broken after "time ", keeping the space before the line
    // break; with true it runs on. The blank line before the question is present in both.
    EXPECT_STREQ(CServerDbLocation::GetServerDbConfigChangedWarning(text, false),
                 "Changes made to the server database configuration take effect the next time \r\n"
                 "the server is restarted.\r\n\r\nDo you want to continue?");
    EXPECT_STREQ(CServerDbLocation::GetServerDbConfigChangedWarning(text, true),
                 "Changes made to the server database configuration take effect the next time "
                 "the server is restarted.\r\n\r\nDo you want to continue?");
    EXPECT_STREQ(CServerDbLocation::GetTextForWarnType(1, text),
                 "Note: This database configuration reflects changes made to the server database. These "
                 "configuration changes will take effect when the server is restarted.");
    // A warning type without a text gives an empty string, and must also remove the text of type 1
    // still held from the call above.
    EXPECT_STREQ(CServerDbLocation::GetTextForWarnType(2, text), "");
    EXPECT_STREQ(CServerDbLocation::GetServerDbInUseWarning(text),
                 "The server database is configured for use by another license server.\r\n"
                 "Reconfiguring a server database that is in use may have unintended consequences.\r\n\r\n"
                 "Are you sure you want to reconfigure the server database?");
}

TEST(ServerDbLocation, ThePasswordReachesNoTextAndNoLog)
{
    LogCapture log;
    std::vector<std::string> texts;
    // Covers the known types and one invalid number on each side, so the password is present on
    // each type's path through validation and comparison.
    for (int16_t type = 0; type <= 6; ++type) {
        CServerDbLocation l;
        FillLocation(l);
        // The type, password and name are set after FillLocation, which would otherwise overwrite
        // them.
        l.m_nDatabaseType = type;
        l.m_strPassword = std::string(70, 'S').c_str();  // too long: its own reason
        l.m_strName = "";
        CKRString error;
        l.ValidateBaseData(error);
        texts.push_back(Text(error));
        CKRDropdownData changes;
        Post(changes, CServerDbLocation::kChangePassword, "Secret-Posted-9");
        l.UpdateFromWebChanges(changes);
        CServerDbLocation other;
        // The result does not matter here. The call is made so that whatever it logs, with the
        // posted password now in place, is caught by the capture.
        CServerDbLocation::AreDifferent(l, other, true);
    }
    for (const std::string& t : texts) {
        // Four letters are enough to reveal a shortened copy of the 70-character password as well
        // as the whole of it.
        EXPECT_EQ(t.find("SSSS"), std::string::npos) << t;
        EXPECT_EQ(t.find("Pw-Loc-1"), std::string::npos) << t;
    }
    // The capture has been active since the start of the test, so these lines cover validation,
    // posted changes and comparison for each type.
    for (const auto& line : log.m_lines) {
        EXPECT_EQ(line.text.find("Secret-Posted-9"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("SSSS"), std::string::npos) << line.text;
    }
}
