// Required fields and field defaults in the form used before version 7 of
// the tracked-record model. A CPre7KRFieldDefault says, for one field (its
// four-character code), whether it must be filled and which default value
// a new record takes; CPre7KRFieldDefaultList answers both per field. A
// CPre7KRFieldDefaultRow adds what an editing grid shows for one field:
// its title and a drop-down of the possible defaults. Carried by the item
// framework so that their stored forms stay defined; nothing else in this
// system reads them.
//
// The default list keeps the empty slots its stored form can carry; every
// lookup passes over them.
#pragma once

#include <cstdint>

#include "ItemToTrack.h"
#include "KRDropdownData.h"
#include "KRString.h"
#include "SlottedList.h"

class CPre7KRFieldDefault
{
public:
    CPre7KRFieldDefault() = default;
    CPre7KRFieldDefault(uint32_t fieldCode, uint8_t required, uint8_t defaultAllowed, uint32_t defaultValue);
    virtual ~CPre7KRFieldDefault() = default;

    CPre7KRFieldDefault* Clone() const;
    // Field code (u32), required byte, default-allowed byte, value (u32); true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Always true.
    bool CanEditRequired() const;

    uint32_t m_nFieldCode = 0;       // four-character field code
    uint8_t m_bRequired = 0;         // 1: the field must be filled
    uint8_t m_bDefaultAllowed = 0;   // 1: the default value applies
    uint32_t m_nDefaultValue = 0;    // matched against the drop-down data
};

class CPre7KRFieldDefaultList
{
public:
    CPre7KRFieldDefaultList() = default;
    virtual ~CPre7KRFieldDefaultList() = default;
    CPre7KRFieldDefaultList(const CPre7KRFieldDefaultList&) = delete;
    CPre7KRFieldDefaultList& operator=(const CPre7KRFieldDefaultList&) = delete;

    // Updates the entry of the code, or appends a new one.
    void SetFieldDefault(uint32_t fieldCode, uint8_t required, uint8_t defaultAllowed, uint32_t defaultValue);
    // The entry of the code (searched from the last), or null.
    CPre7KRFieldDefault* GetFieldDefaultFor(uint32_t fieldCode) const;
    // Its value, or 0.
    uint32_t GetFieldDefaultValueFor(uint32_t fieldCode) const;
    bool IsFieldRequired(uint32_t fieldCode) const;
    // The entry exists and allows its default; *value receives the value
    // whenever the entry exists.
    bool IsDefaultValueAllowedFor(uint32_t fieldCode, uint32_t* value) const;
    // Removes and destroys every entry of the code; true when one was.
    bool DeleteFieldDefaultForFieldCode(uint32_t fieldCode);
    // Slots (0 without a list), and the entry of a 1-based slot or null.
    uint32_t GetCount() const;
    CPre7KRFieldDefault* GetFieldDefaultByIndex(uint32_t index) const;
    // Destroys every entry and the list itself.
    void ClearList();
    // ClearList, then a copy of the source through the stored form.
    void CopyFromList(const CPre7KRFieldDefaultList* source);
    // A copy made through the stored form; the caller owns it.
    CPre7KRFieldDefaultList* Clone() const;

    // i32 slot count (0 without a list), then per slot a presence byte and
    // the entry.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends the stored slots (the list is not cleared first); a count of
    // 0 or below changes nothing. False for a count the bytes left cannot
    // hold, which changes nothing either.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    records::SlottedList<CPre7KRFieldDefault> m_Entries;  // owned; no list until the first entry
};

class CPre7KRFieldDefaultRow
{
public:
    // The entry's values and the title; the drop-down starts empty, its
    // selection set to the (not found) index of the default value.
    CPre7KRFieldDefaultRow(uint32_t fieldCode = 0, uint8_t required = 0, uint8_t defaultAllowed = 0,
                           uint32_t defaultValue = 0, const CKRString& title = CKRString(),
                           CKRLookup* lookup = nullptr);
    virtual ~CPre7KRFieldDefaultRow() = default;
    CPre7KRFieldDefaultRow(const CPre7KRFieldDefaultRow&) = delete;
    CPre7KRFieldDefaultRow& operator=(const CPre7KRFieldDefaultRow&) = delete;

    // Entries (0, "<not set>"), (1, "<current date>").
    virtual void InitDateDrop(CKRDropdownData& dropdown);
    // Entry (-4, "<blank>").
    virtual void InitBlankDrop(CKRDropdownData& dropdown);
    // Entries (0, "<not set>"), (1, "<current date/time>").
    virtual void InitDateTimeDrop(CKRDropdownData& dropdown);
    // Entries (0, "<unchecked>"), (1, "<checked>").
    virtual void InitYesNoDrop(CKRDropdownData& dropdown);

    // Always true.
    bool IsRequiredCheckboxEnabled() const;
    // The entry's form, the title, the drop-down's form, the state (i16).
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // False when the drop-down's form is damaged (absent or too long).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

    CPre7KRFieldDefault m_FieldDefault;  // the field's entry
    CKRDropdownData m_Dropdown;          // the choices offered for the default
    CKRString m_strTitle;                // the field's title as shown
    int16_t m_nState = 0;                // carried and stored
    CKRLookup* m_pLookup;                // given at construction; not owned, not stored
};

class CPre7KRFieldDefaultRowList
{
public:
    CPre7KRFieldDefaultRowList() = default;
    // Destroys every row, last to first.
    virtual ~CPre7KRFieldDefaultRowList() = default;
    CPre7KRFieldDefaultRowList(const CPre7KRFieldDefaultRowList&) = delete;
    CPre7KRFieldDefaultRowList& operator=(const CPre7KRFieldDefaultRowList&) = delete;

    // Appends the row, which the list then owns; false (the caller keeps
    // it) for null or when it could not be appended.
    bool AddToList(CPre7KRFieldDefaultRow* row);
    uint32_t GetCount() const;
    // The row at a 1-based index, or null.
    CPre7KRFieldDefaultRow* GetFieldDefaultRowByIndex(uint32_t index) const;
    // The row of the code (searched from the last), or null.
    CPre7KRFieldDefaultRow* GetFieldDefaultFor(uint32_t fieldCode);
    // Set a value of the code's row; false when there is no such row.
    bool SetRequiredFor(uint32_t fieldCode, uint8_t required);
    bool SetTitleFor(uint32_t fieldCode, const CKRString& title);
    bool SetFieldDefaultFor(uint32_t fieldCode, uint32_t defaultValue);

    // u32 slot count (0 without rows), then per slot a presence byte and
    // the row.
    void WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends each stored row (absent ones are skipped); false for a count
    // the bytes left cannot hold or a damaged row.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    records::SlottedList<CPre7KRFieldDefaultRow> m_Rows;  // owned; no list until the first row
};
