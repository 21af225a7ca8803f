// Where a server database lives: its database type and, for the xBase type,
// its directory, or, for a relational type, the data source, service or
// database name with the login, host and port. It validates what an
// administrator entered, fills the choice lists of a configuration form,
// takes the changes posted back from that form, compares two locations and
// travels in request buffers. The user directory database is initialised
// from one (type and directory).
//
// The password travels in the stored form, as peers expect, but no text
// this class builds (validation reasons, warnings) ever holds it.
#pragma once

#include <cstdint>

#include "CodeBaseUtils.h"
#include "KRString.h"

class CKRDropdownData;
class CKRReqBuffer;

// Vendor types of a location.
constexpr int16_t kDbVendorOracle = 1;
constexpr int16_t kDbVendorSQLServer = 2;
constexpr int16_t kDbVendorMySQL = 3;
constexpr int16_t kDbVendorPostgreSQL = 4;

class CServerDbLocation
{
public:
    // Codes of the changes a configuration form posts back (the data value
    // of each entry, byte-swapped, is one of these).
    static constexpr uint32_t kChangeDatabaseType = 0x44425450;  // 'DBTP'
    static constexpr uint32_t kChangeName = 0x78647374;          // 'xdst'
    static constexpr uint32_t kChangeUserName = 0x554E4D45;      // 'UNME'
    static constexpr uint32_t kChangePassword = 0x50535744;      // 'PSWD'
    static constexpr uint32_t kChangeHostName = 0x484E4D45;      // 'HNME'
    static constexpr uint32_t kChangePort = 0x504F5254;          // 'PORT'

    CServerDbLocation();
    CServerDbLocation(const CServerDbLocation&) = default;
    CServerDbLocation& operator=(const CServerDbLocation&) = default;
    virtual ~CServerDbLocation() = default;

    // Both numbers 0, every text but the second extra text empty.
    void Clear();
    // Type (i16), name, user name, password, extra text 1, directory,
    // vendor (i16), host name, port, extra text 2.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    // Copies this location into target through the stored form.
    void CloneInto(CServerDbLocation& target) const;

    // The relational name for 2-5, the xBase name for 1, else "Unknown".
    // Returns name's text.
    static const char* GetDatabaseTypeName(int16_t type, CKRString& name);
    // The Qt SQL driver of a relational type, else "". Returns driver's text.
    static const char* GetDriverStrForType(int16_t type, CKRString& driver);
    // "Oracle", "Microsoft SQL Server", "MySQL", "PostgreSQL"; else "Unknown".
    static const char* GetDatabaseVendorName(int16_t vendor);
    // Adds an entry (type, type name) for each type 1-5 whose flag is set,
    // in type order, and selects the entry of selectedType, or the first.
    static void PopulateDatabaseTypeDropdown(CKRDropdownData& dropdown, int16_t selectedType, bool oracle,
                                             bool xbase, bool mysql, bool postgresql, bool odbc);
    // Entries 1 "Oracle" and 2 "Microsoft SQL Server".
    static void PopulateVendorTypeDropdown(CKRDropdownData& dropdown);

    // True when the entries are acceptable; else appends the first reason
    // to error and returns false.
    bool ValidateBaseData(CKRString& error) const;
    // For a new type below 2 (xBase or none): name, user name and password
    // are emptied.
    void ClearFieldsDueToTypeChange(int16_t newType);
    // The types differ; or, relational, a login, name, host or port
    // differs (case-sensitive); or, xBase, compareDirectory and the
    // directories differ.
    static bool AreDifferent(const CServerDbLocation& a, const CServerDbLocation& b, bool compareDirectory);
    // AreDifferent with a location read from the buffer's body.
    static bool AreDifferent(const CServerDbLocation& a, CKRReqBuffer& buffer, bool compareDirectory);
    // Takes each posted change (code in the entry's data, value as text);
    // unknown codes are ignored.
    void UpdateFromWebChanges(const CKRDropdownData& changes);

    // The warning texts (CR LF line ends); each returns text's characters.
    // The line break inside the first sentence is left out when oneLine.
    static const char* GetServerDbConfigChangedWarning(CKRString& text, bool oneLine);
    // Type 1: the note on pending changes; other types: empty.
    static const char* GetTextForWarnType(uint32_t type, CKRString& text);
    static const char* GetServerDbInUseWarning(CKRString& text);

    int16_t m_nDatabaseType;  // kDbType...; 0 none
    int16_t m_nVendorType;    // kDbVendor...
    CKRString m_strDirectory; // directory of an xBase database
    CKRString m_strName;      // data source (2), service (3) or database name (4, 5)
    CKRString m_strUserName;  // relational login
    CKRString m_strPassword;  // relational password; never put into a text
    CKRString m_strHostName;  // server host (3-5)
    CKRString m_strPort;      // server port as text (3-5)
    CKRString m_strExtra1;    // carried only
    CKRString m_strExtra2;    // carried only; Clear keeps it
};
