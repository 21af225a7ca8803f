// One typed custom field value (CSCMCustomFieldValue) and the values of one
// owner (CSCMCustomFieldValueList): what a file, a history event, a trigger
// action or an add request holds for its custom fields. Both travel inside
// the records that carry them; the repository cache compares value lists to
// see whether an update changes anything.
//
// Choices made here:
// - The value is held in a variant (text, integer, double or date-time); a
//   check box keeps its flag in the integer slot, and a flag of 0 counts as
//   no value.
// - GetFieldValueAsCKRString of a text, integer, float or date-time value
//   that holds no value gives the empty text.
// - Numbers are turned into text in the C locale whatever the process
//   locale is.
// - The list reader stops with false at a value whose type it does not know
//   when value bytes follow (their length cannot be known), keeping what it
//   read; a count that cannot fit in the bytes left is refused before
//   anything is reserved.
#pragma once

#include "SCMCustomField.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "USortedList.h"
#include "VKDateTime.h"

#include <cstdint>
#include <variant>

class CSCMCustomFieldValue
{
public:
    // What a value holds by type: nothing, a text (text, list, user), an
    // integer (integer, check box flag), a double (float) or a date-time.
    using Value = std::variant<std::monostate, CKRString, int32_t, double, CVKDateTime>;

    // Type 0, field id 0xFFFFFFFF, no value.
    CSCMCustomFieldValue();
    // The value as given; the caller matches it to the type.
    CSCMCustomFieldValue(CSCMCustomField::enumSCMCustomFieldType type, unsigned int fieldId, Value value);
    // The value object passes to the new value, which owns and deletes it:
    // a CKRString for text, list and user, an int32_t for integer, a double
    // for float, a CVKDateTime for date/time (null: no value). For a check
    // box the pointer's own number is the flag (0 or 1).
    CSCMCustomFieldValue(CSCMCustomField::enumSCMCustomFieldType type, unsigned int fieldId, void* value);
    virtual ~CSCMCustomFieldValue();
    CSCMCustomFieldValue(const CSCMCustomFieldValue&) = delete;
    CSCMCustomFieldValue& operator=(const CSCMCustomFieldValue&) = delete;

    // Reads type, field id and presence, then the value. False, with no
    // value, for the presence -1 or a type outside 1..7 (nothing more is
    // read then).
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Writes type, field id, presence (0, or -1 for no value) and the value.
    // False for a type outside 1..7, after the three header fields.
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // A new value (the caller owns it) equal to this one.
    virtual CSCMCustomFieldValue* Clone() const;
    void CopyFrom(const CSCMCustomFieldValue& other);

    // Negative, 0 or positive: by field id, then type, then value (no value
    // before a value; texts as CKRString::Compare gives it).
    int CompareValues(const CSCMCustomFieldValue& other, bool ignoreCase) const;
    // The value as text: the text itself; "%d" for integer and check box;
    // "%f" less trailing zeros and point for float; the 16-character UTC form
    // "YYYYMMDDHH:MM:SS" for date/time (16 blanks when it cannot be shown).
    CKRString GetFieldValueAsCKRString() const;

    CSCMCustomField::enumSCMCustomFieldType GetType() const { return m_type; }
    unsigned int GetFieldID() const { return m_fieldId; }
    // Points the value at another field definition (a mainline's ids taken
    // over from the server's).
    void SetFieldID(unsigned int fieldId) { m_fieldId = fieldId; }
    // True when a value is held (a check box: its flag is not 0).
    bool HasValue() const;
    // The held value of the matching type, null otherwise.
    const CKRString* GetTextValue() const { return std::get_if<CKRString>(&m_value); }
    const int32_t* GetIntValue() const;
    const double* GetFloatValue() const { return std::get_if<double>(&m_value); }
    const CVKDateTime* GetDateTimeValue() const { return std::get_if<CVKDateTime>(&m_value); }
    // The check box flag; 0 for other types.
    int32_t GetCheckBoxValue() const;

    // True for the type codes 1 to 7.
    static bool IsKnownType(int type) { return type >= 1 && type <= 7; }

protected:
    friend class CSCMCustomFieldValueList;

    // What a read met, so that the list can tell a value whose bytes it
    // cannot skip from one that simply holds no value.
    enum class ReadOutcome { Value, NoValue, UnknownTypeWithValue };
    ReadOutcome ReadValue(CKRReqBuffer& buffer);

private:
    CSCMCustomField::enumSCMCustomFieldType m_type;  // field type, 1..7 when valid
    uint32_t m_fieldId;                              // record id of the field's definition
    Value m_value;                                   // by type; int32_t also holds the check box flag
};

// The values of one owner in the order they were added (never sorted); the
// list owns them. Its form: u32 count, then each value.
class CSCMCustomFieldValueList : public USortedList
{
public:
    CSCMCustomFieldValueList() = default;
    ~CSCMCustomFieldValueList() override;

    // Deletes every value; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Empties this list, then appends a clone of each value of other.
    void CopyFrom(const CSCMCustomFieldValueList& other);
    // A new list (the caller owns it) holding clones of these values.
    CSCMCustomFieldValueList* Clone() const;

    // Empties the list, then reads the count and the values; a value without
    // value stays in the list with its type and field id. False for a
    // negative count, a count that cannot fit, or a value of unknown type
    // whose bytes cannot be skipped.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Count, then each value; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;

    // Removes count values from the 1-based index on and deletes them (the
    // list owns its values); Clear, Remove and Delete of the base go
    // through here too.
    void RemoveItemsAt(unsigned int count, unsigned int index) override;

    // Appends value (the list owns it); null adds nothing and gives true.
    bool AddCustomFieldValue(CSCMCustomFieldValue* value);
    // Puts value in the place of the first value of its field id (deleting
    // that one), else appends it. Null does nothing.
    void AddOrReplaceCustomFieldValue(CSCMCustomFieldValue* value);
    // Removes and deletes the first value of the field id; true when found.
    bool RemoveCustomFieldValueWithFieldID(unsigned int fieldId);
    // The first value of the field id, its 1-based position stored in index
    // when given; null when none, index untouched.
    CSCMCustomFieldValue* FindCustomFieldValueWithFieldID(unsigned int fieldId, unsigned int* index = nullptr) const;
    // The value at a 1-based position, null outside 1..count.
    const CSCMCustomFieldValue* FetchCustomFieldValueAt(unsigned int index) const;
    CSCMCustomFieldValue* FetchCustomFieldValueAtNonConst(unsigned int index) const;

    // Same count, and every value of other has an equal value of the same
    // field id here (order does not matter).
    bool operator==(const CSCMCustomFieldValueList& other) const;

    // Smallest form of one value: type, field id and presence.
    static constexpr uint32_t kMinValueBytes = 12;
};
