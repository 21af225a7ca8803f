/*
 * Holds the settings that locate a server database and moves them between form, buffer and
 * comparison. The database type steers nearly everything: a relational type uses name, login and,
 * where required, host and port, while xBase uses only the directory. Posted changes are stored
 * without checks, so ValidateBaseData is the step that judges them. Static helpers turn codes into
 * names, drivers and warnings; those that take a string fill it and return a pointer into it,
 * which lasts only as long as that string stays unchanged.
 */
#include "ServerDbLocation.h"

#include "KRDropdownData.h"
#include "KRMemUtils.h"
#include "KRReqBuffer.h"
#include "RecordReadHelpers.h"

namespace {

bool IsRelational(int16_t type)
{
    return CQtDatabaseUtils::IsQTDatabaseType(type);
}

// What the validation reasons call the name of a relational type.
const char* NameFieldLabel(int16_t type)
{
    switch (type) {
    case kDbTypeOracle:
        return "service name";
    case kDbTypeODBC:
        return "data source name";
    }
    return "database name";
}

// The false argument asks for a case-sensitive comparison, so Admin and admin count as different.
bool Differ(const CKRString& a, const CKRString& b)
{
    return a.Compare(b, false) != 0;
}

}  // namespace

CServerDbLocation::CServerDbLocation()
{
    // The two numbers have no initial values of their own, so a new location depends on Clear to
    // set them.
    Clear();
}

void CServerDbLocation::Clear()
{
    m_nDatabaseType = kDbTypeNone;
    m_nVendorType = 0;
    for (CKRString* text : {&m_strDirectory, &m_strName, &m_strUserName, &m_strPassword, &m_strHostName,
                            &m_strPort, &m_strExtra1})
        *text = "";
}

// This order is the stored format and differs from the order in which the members are declared.
// ReadMembersFromReqBuffer must keep the same sequence, or every later field would be read from
// the wrong place.
void CServerDbLocation::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<short>(m_nDatabaseType);
    buffer += m_strName;
    buffer += m_strUserName;
    buffer += m_strPassword;
    buffer += m_strExtra1;
    buffer += m_strDirectory;
    buffer += static_cast<short>(m_nVendorType);
    buffer += m_strHostName;
    buffer += m_strPort;
    buffer += m_strExtra2;
}

void CServerDbLocation::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDatabaseType = records::ReadI16(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strUserName);
    buffer.GetDetail(m_strPassword);
    buffer.GetDetail(m_strExtra1);
    buffer.GetDetail(m_strDirectory);
    m_nVendorType = records::ReadI16(buffer);
    buffer.GetDetail(m_strHostName);
    buffer.GetDetail(m_strPort);
    buffer.GetDetail(m_strExtra2);
}

// All members are part of the stored form, including the second extra text that Clear leaves
// alone, so none keeps its old value by being skipped.
void CServerDbLocation::CloneInto(CServerDbLocation& target) const
{
    if (&target != this)
        records::CopyThroughBuffer(*this, target);
}

const char* CServerDbLocation::GetDatabaseTypeName(int16_t type, CKRString& name)
{
    if (IsRelational(type))
        return CQtDatabaseUtils::GetDatabaseTypeName(type, name);
    return CCodeBaseUtils::GetDatabaseTypeName(type, name);
}

const char* CServerDbLocation::GetDriverStrForType(int16_t type, CKRString& driver)
{
    switch (type) {
    case kDbTypeODBC:
        driver = "QPrefetchODBC";
        break;
    case kDbTypeOracle:
        driver = "QOCI8";
        break;
    case kDbTypeMySQL:
        driver = "QMYSQL";
        break;
    case kDbTypePostgreSQL:
        driver = "QPSQL";
        break;
    // The string is emptied for other types, so a driver name from an earlier call cannot linger
    // in it.
    default:
        driver = "";
        break;
    }
    return driver.GetSafeStringPtr();
}

const char* CServerDbLocation::GetDatabaseVendorName(int16_t vendor)
{
    switch (vendor) {
    case kDbVendorOracle:
        return "Oracle";
    case kDbVendorSQLServer:
        return "Microsoft SQL Server";
    case kDbVendorMySQL:
        return "MySQL";
    case kDbVendorPostgreSQL:
        return "PostgreSQL";
    }
    return "Unknown";
}

void CServerDbLocation::PopulateDatabaseTypeDropdown(CKRDropdownData& dropdown, int16_t selectedType, bool oracle,
                                                     bool xbase, bool mysql, bool postgresql, bool odbc)
{
    // Ordered by type code, not by parameter order, because the loop looks up offered[type - 1].
    // Oracle, type 3, therefore sits at index 2; a new type needs its flag at the matching place.
    const bool offered[] = {xbase, odbc, oracle, mysql, postgresql};
    for (int16_t type = kDbTypeXBase; type <= kDbTypePostgreSQL; ++type) {
        if (!offered[type - 1])
            continue;
        CKRString name;
        GetDatabaseTypeName(type, name);
        dropdown.AddEntry(static_cast<uint32_t>(type), name);
    }
    // Entries count from 1, so 0 means that selectedType was not found. If MySQL is selected but
    // not offered, the first entry is chosen instead, and an empty list gets no selection.
    const int selected = dropdown.FindIndexOfData(static_cast<uint32_t>(selectedType));
    if (selected != 0)
        dropdown.SetSelectedIndex(selected);
    else if (dropdown.GetCount() != 0)
        dropdown.SetSelectedIndex(1);
}

void CServerDbLocation::PopulateVendorTypeDropdown(CKRDropdownData& dropdown)
{
    dropdown.AddEntry(kDbVendorOracle, CKRString::fromLatin1("Oracle"));
    dropdown.AddEntry(kDbVendorSQLServer, CKRString::fromLatin1("Microsoft SQL Server"));
}

bool CServerDbLocation::ValidateBaseData(CKRString& error) const
{
    if (IsRelational(m_nDatabaseType)) {
        const bool needsServer = CQtDatabaseUtils::RequiresHostName(m_nDatabaseType);
        // The chain stops at the first failure, so error gains one reason at most: an empty name
        // hides a missing port. An empty password passes because its minimum is 0, and host and
        // port are skipped for types that need no host.
        return m_strName.DoMinMaxStrLenValidation(error, NameFieldLabel(m_nDatabaseType), 1, 32, true) &&
               m_strPassword.DoMinMaxStrLenValidation(error, "password", 0, 64, false) &&
               (!needsServer || m_strHostName.DoMinMaxStrLenValidation(error, "hostname", 1, 128, true)) &&
               (!needsServer || m_strPort.DoMinMaxStrLenValidation(error, "port", 1, 5, true)) &&
               m_strUserName.DoMinMaxStrLenValidation(error, "username", 1, 128, needsServer);
    }
    // Relational types have returned by now, so anything but xBase, including 0 for none, is
    // refused here.
    if (m_nDatabaseType != kDbTypeXBase) {
        error += "The selected database type is invalid. Please select a valid database type.";
        return false;
    }
    if (m_strDirectory.IsEmpty()) {
        error += "You must enter a database directory.";
        return false;
    }
    return true;
}

void CServerDbLocation::ClearFieldsDueToTypeChange(int16_t newType)
{
    // Relational types start at ODBC, so a switch among them keeps the entries. The new type only
    // decides the clearing; m_nDatabaseType is not changed here.
    if (newType >= kDbTypeODBC)
        return;
    m_strName = "";
    m_strUserName = "";
    m_strPassword = "";
}

bool CServerDbLocation::AreDifferent(const CServerDbLocation& a, const CServerDbLocation& b, bool compareDirectory)
{
    if (a.m_nDatabaseType != b.m_nDatabaseType)
        return true;
    // The types are known to be equal here, so testing one side is enough. Vendor and extra texts
    // are not compared, and two locations of type 0 count as equal.
    if (IsRelational(a.m_nDatabaseType))
        return Differ(a.m_strUserName, b.m_strUserName) || Differ(a.m_strPassword, b.m_strPassword) ||
               Differ(a.m_strName, b.m_strName) || Differ(a.m_strHostName, b.m_strHostName) ||
               Differ(a.m_strPort, b.m_strPort);
    return a.m_nDatabaseType == kDbTypeXBase && compareDirectory && Differ(a.m_strDirectory, b.m_strDirectory);
}

bool CServerDbLocation::AreDifferent(const CServerDbLocation& a, CKRReqBuffer& buffer, bool compareDirectory)
{
    CServerDbLocation b;
    // Rewinds to the start of the body, so the caller's position in the buffer is lost and ends up
    // after the location that was read.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    b.ReadMembersFromReqBuffer(buffer);
    return AreDifferent(a, b, compareDirectory);
}

void CServerDbLocation::UpdateFromWebChanges(const CKRDropdownData& changes)
{
    for (unsigned int i = 1; i <= changes.GetCount(); ++i) {
        uint32_t data = 0;
        CKRString value;
        if (!changes.GetEntryAt(static_cast<int>(i), &data, value))
            continue;
        int32_t code = static_cast<int32_t>(data);
        // The codes arrive with their bytes reversed: the port change is posted as 0x54524F50 and
        // becomes 0x504F5254, the value of kChangePort. Without the swap no case would match.
        SwapLong(&code);
        switch (static_cast<uint32_t>(code)) {
        case kChangeDatabaseType:
            // Stored as posted, without a range check; ValidateBaseData later refuses a type that
            // is neither relational nor xBase.
            m_nDatabaseType = static_cast<int16_t>(value.AtoI());
            break;
        case kChangeName:
            m_strName = value;
            break;
        case kChangeUserName:
            m_strUserName = value;
            break;
        case kChangePassword:
            // Unlike the other texts, the password is not simply assigned: the current value is
            // updated from the hidden string the form sends.
            m_strPassword.UpdateFromWebPasswordHiddenString(value.GetSafeStringPtr());
            break;
        case kChangeHostName:
            m_strHostName = value;
            break;
        case kChangePort:
            m_strPort = value;
            break;
        }
    }
}

const char* CServerDbLocation::GetServerDbConfigChangedWarning(CKRString& text, bool oneLine)
{
    text = "Changes made to the server database configuration take effect the next time ";
    // The first part already ends in a space, so the sentence also reads on without this break.
    // The blank line before the question stays in both forms.
    if (!oneLine)
        text += "\r\n";
    text += "the server is restarted.\r\n\r\nDo you want to continue?";
    return text.GetSafeStringPtr();
}

const char* CServerDbLocation::GetTextForWarnType(uint32_t type, CKRString& text)
{
    // Other types empty the string, so a text left from an earlier call is not shown again.
    text = type == 1 ? "Note: This database configuration reflects changes made to the server database. These "
                       "configuration changes will take effect when the server is restarted."
                     : "";
    return text.GetSafeStringPtr();
}

const char* CServerDbLocation::GetServerDbInUseWarning(CKRString& text)
{
    text = "The server database is configured for use by another license server.\r\n"
           "Reconfiguring a server database that is in use may have unintended consequences.\r\n\r\n"
           "Are you sure you want to reconfigure the server database?";
    return text.GetSafeStringPtr();
}
