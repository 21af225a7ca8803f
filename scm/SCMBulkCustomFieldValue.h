// A change to one custom field of many files at once
// (CSCMBulkCustomFieldValue): a value together with how the new value is
// formed from it (the bulk change option) and, for a replacement, the text
// to replace; and the changes of one request (CSCMBulkCustomFieldValueList).
// The repository cache applies the list to every selected file, asking each
// bulk value for the file's new value.
//
// Choices made here:
// - Options 6, 7 and 8 apply to text values (type 1) only; a text maximum
//   below 0 counts as no maximum, as 0 does.
// - A bulk value whose type is outside 1..7 and which carries value bytes
//   cannot be read on (their length is unknown): the reader returns false
//   without reading the option and the search text, and the list reader
//   stops there, keeping what it read.
#pragma once

#include "SCMCustomFieldValue.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"

#include <cstdint>

class CSCMCustomField;

class CSCMBulkCustomFieldValue : public CSCMCustomFieldValue
{
public:
    enum eSCMBulkChangeOption : int
    {
        eSCMBulkChangeSetValue = 1,         // the given value (as 0 and codes above 8)
        eSCMBulkChangeSetDefault = 2,       // the field's default
        eSCMBulkChangeSetCurrentDate = 3,   // the current date and time (date/time)
        eSCMBulkChangeSetChecked = 4,       // checked (check box)
        eSCMBulkChangeClear = 5,            // no value
        eSCMBulkChangePrepend = 6,          // given text, then the current text (text)
        eSCMBulkChangeAppend = 7,           // current text, then the given text (text)
        eSCMBulkChangeReplace = 8           // search text replaced in the current text (text)
    };

    // No value, option 0, empty search text.
    CSCMBulkCustomFieldValue();
    // As the value's constructor (the value object passes to the new
    // object), with the option; empty search text.
    CSCMBulkCustomFieldValue(CSCMCustomField::enumSCMCustomFieldType type, unsigned int fieldId, void* value,
                             eSCMBulkChangeOption option);

    // The value's form, then the option (i32) and the search text. A value
    // part without value is read on; false only for a value of unknown
    // type with value bytes.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // The value's form, the option, the search text; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
    // A new bulk value (the caller owns it) equal in every member.
    CSCMBulkCustomFieldValue* Clone() const override;
    virtual void CopyFrom(const CSCMBulkCustomFieldValue& other);

    // The new value for one file (the caller owns it; a plain value, never a
    // bulk value), formed by the option from this value, the file's current
    // value and the field's definition (either may be null). Option 8 also
    // changes the current value's text.
    CSCMCustomFieldValue* GetResultingValueObjectFromCurrent(CSCMCustomFieldValue* current,
                                                            const CSCMCustomField* field) const;

    int32_t m_nBulkChangeOption = 0;  // eSCMBulkChangeOption; other codes set the given value
    CKRString m_strSearchText;        // the text option 8 replaces
};

// The bulk values of one request, in the order added (never sorted); the
// list owns them. Its form: u32 count, then each bulk value.
class CSCMBulkCustomFieldValueList : public USortedList
{
public:
    CSCMBulkCustomFieldValueList() = default;
    ~CSCMBulkCustomFieldValueList() override;

    // Appends value (the list owns it); null adds nothing and gives true.
    bool AddBulkCustomFieldValue(CSCMBulkCustomFieldValue* value);
    // The bulk value at a 1-based position; null outside 1..count.
    const CSCMBulkCustomFieldValue* FetchBulkCustomFieldValueAt(unsigned int index) const;
    CSCMBulkCustomFieldValue* FetchBulkCustomFieldValueAtNonConst(unsigned int index) const;
    // Deletes every bulk value; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Empties this list, then appends a clone of each bulk value of source.
    void CopyFrom(const CSCMBulkCustomFieldValueList& source);
    // A new list (the caller owns it) of clones of these bulk values.
    CSCMBulkCustomFieldValueList* Clone() const;

    // Empties the list, then reads the count and the bulk values, keeping
    // each one read (also one without value); false for a negative count, a
    // count that cannot fit, or a bulk value that cannot be read on (it is
    // dropped, those before it stay).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // The count, then each bulk value; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;

    // Smallest form of one bulk value: value header, option, search text.
    static constexpr uint32_t kMinBulkValueBytes = CSCMCustomFieldValueList::kMinValueBytes + 4 + 4;
};
