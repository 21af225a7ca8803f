// CLoginNameIndex: record ids by login name in the order CompareLoginNames
// gives, so that the user table and the table of old login names find the
// rows that hold a login without reading every row on each save. The table
// fills it by one scan and adds each login it writes afterwards; it never
// removes one, so an entry may be stale (a row renamed, rolled back or
// deleted since): a caller reads each row it names before trusting it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "KRString.h"

class CCbDbTblGeneric;

class CLoginNameIndex
{
public:
    // The id noted for a row whose login was read but whose own id was not:
    // a lookup that meets it cannot tell which row holds the login.
    static constexpr uint32_t kNoId = 0;

    // Whether the scan that fills the index has ended (Clear undoes it).
    bool IsFilled() const { return m_bFilled; }
    void MarkFilled() { m_bFilled = true; }
    // Empties the index, for a table opened or closed, or a scan cut short.
    void Clear();
    // Notes that the row with the id holds the login.
    void Add(const CKRString& login, uint32_t id);
    // The ids noted for logins equal to login (CompareLoginNames), each
    // once, in increasing order (kNoId first).
    std::vector<uint32_t> Candidates(const CKRString& login) const;

    // Fills the index, when it is not, by one scan of the table's live
    // rows; readLogin reads the current row's login, false for a row that
    // holds none. Throws kFieldDamagedThrow when the scan is cut short by
    // damage (the index stays empty then).
    void Fill(CCbDbTblGeneric& table, const std::function<bool(CKRString&)>& readLogin);
    // Puts the table on the live row with the id: true when it stands
    // there, its own record id read back as id; false when no live row has
    // the id (a noted row since rolled back). Throws kFieldDamagedThrow when
    // the seek fails, when id is kNoId, or when the row the table's index
    // leads to holds another id (the index file is damaged).
    static bool SeekNotedRow(CCbDbTblGeneric& table, uint32_t id);
    // Fills the index when it is not (Fill); then seeks each row noted for
    // login but skipId, lowest id first, and returns the first for which
    // holds() is true (the table left on it), or 0xFFFFFFFF. Throws as Fill
    // and SeekNotedRow; what readLogin and holds throw goes through.
    uint32_t FindHolder(CCbDbTblGeneric& table, const CKRString& login, uint32_t skipId,
                        const std::function<bool(CKRString&)>& readLogin, const std::function<bool()>& holds);

private:
    struct LoginLess
    {
        bool operator()(const CKRString& a, const CKRString& b) const;
    };
    std::multimap<CKRString, uint32_t, LoginLess> m_ids;  // login -> record id
    bool m_bFilled = false;                                // the filling scan ended
};
