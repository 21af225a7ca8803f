// Field security of the tracked-record model: per table, field and screen
// mode (adding a record, or viewing and editing one) a restriction code
// says whether the field is hidden. CFieldSecurityList is a set of such
// rules, received by CItemToTrack::Validate. Rules given for an event table
// apply to the table of the records the events belong to.
//
// The list keeps empty slots (its stored form has a presence byte per
// slot); every lookup passes over them.
#pragma once

#include <cstdint>

#include "SlottedList.h"

class CKRReqBuffer;

// Screen modes of a rule.
constexpr int16_t kFieldSecurityModeAdd = 1;       // adding a record
constexpr int16_t kFieldSecurityModeViewEdit = 2;  // viewing and editing one
// Restriction that hides a field; 0 is none.
constexpr int16_t kFieldRestrictionHidden = 2;

// Screen modes of a form, as IsFieldHiddenForMode takes them.
enum ViewMode : int
{
    kViewModeAdd = 0,
    kViewModeView = 1,
    kViewModeEdit = 2,
    kViewModeAddCopy = 3
};

class CFieldSecurity
{
public:
    CFieldSecurity() = default;
    CFieldSecurity(uint32_t tableID, uint32_t fieldID, int16_t mode, int16_t restriction);
    virtual ~CFieldSecurity() = default;

    CFieldSecurity* Clone() const;
    // Table id, field id (u32), mode, restriction (i16); true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    uint32_t m_nTableID = 0;     // four-character table code
    uint32_t m_nFieldID = 0;     // the field within the table
    int16_t m_nMode = 0;         // kFieldSecurityModeAdd or kFieldSecurityModeViewEdit
    int16_t m_nRestriction = 0;  // 0 none, kFieldRestrictionHidden
};

class CFieldSecurityList
{
public:
    CFieldSecurityList() = default;
    virtual ~CFieldSecurityList() = default;
    CFieldSecurityList(const CFieldSecurityList&) = delete;
    CFieldSecurityList& operator=(const CFieldSecurityList&) = delete;

    // 'devt' becomes 'dfct', 'cevt' 'tstc', 'revt' 'tstr'; others stay.
    static void MapEventTableIDToMainTableIDIfNeeded(uint32_t& tableID);

    // The restriction of the last rule for the (mapped) table, field and
    // mode; 0 when there is none.
    int16_t GetFieldRestrictionFor(uint32_t tableID, uint32_t fieldID, int16_t mode) const;
    bool IsFieldHiddenForAdd(uint32_t tableID, uint32_t fieldID) const;
    bool IsFieldHiddenForViewEdit(uint32_t tableID, uint32_t fieldID) const;
    bool IsFieldHiddenForAddAndViewEdit(uint32_t tableID, uint32_t fieldID) const;
    // Modes 0 and 3: hidden for adding; 1 and 2: for viewing and editing;
    // any other: for both.
    bool IsFieldHiddenForMode(uint32_t tableID, uint32_t fieldID, ViewMode mode) const;
    // Adds, changes or (restriction 0) removes the rule for the mapped
    // table, field and mode; table id 0 changes nothing.
    void SetFieldSecurity(uint32_t tableID, uint32_t fieldID, int16_t mode, int16_t restriction);

    // Slots (0 without a list), and the rule of a 1-based slot or null.
    uint32_t GetCount() const;
    CFieldSecurity* GetFieldSecurityByIndex(uint32_t index) const;
    void CreateRestrictionsListIfNotExist();
    // Destroys every rule and the list itself.
    void ClearList();

    // i32 slot count (0 without a list), then per slot a presence byte and
    // the rule; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored slots (the list is not cleared first); a count of
    // 0 or below changes nothing. False for a count the bytes left cannot
    // hold, which changes nothing either.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // A copy made through the stored form; the caller owns it.
    CFieldSecurityList* Clone() const;
    // ClearList, then the source's rules copied through the stored form.
    void CopyFromList(const CFieldSecurityList* source);

private:
    // The 1-based slot of the last rule for these (already mapped) values, 0 when none.
    uint32_t FindRule(uint32_t tableID, uint32_t fieldID, int16_t mode) const;

    records::SlottedList<CFieldSecurity> m_Rules;  // owned; no list until the first rule
};
