/*
 * Moves typed custom field values to and from request buffers, compares them, shows them as text
 * and keeps them in a list that owns them. The type code picks the variant slot that is read,
 * compared or shown, while writing follows the slot actually held. ReadValue does the decoding;
 * the list calls it directly because it must know whether the buffer position still matches a
 * value boundary. Copying uses the same form: CopyFrom writes the source and reads it back, so a
 * clone holds just what the buffer form carries. Values leave the list through its RemoveItemsAt,
 * which deletes them, except during a replacement, which deletes the old value itself.
 */
#include "SCMCustomFieldValue.h"

#include "SCMRecordPattern.h"

#include <charconv>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using Type = CSCMCustomField::enumSCMCustomFieldType;

// Takes a plain int so that ReadValue can pass the raw code from the buffer. These three types
// share the CKRString slot.
bool IsTextType(int type)
{
    return type == CSCMCustomField::eSCMCFTypeText || type == CSCMCustomField::eSCMCFTypeList ||
           type == CSCMCustomField::eSCMCFTypeUser;
}

template <class T>
int Order(const T& a, const T& b)
{
    // Needs only operator<, and avoids subtraction, which could overflow for integers far apart,
    // such as -2147483648 and 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// "%d" in the C locale.
CKRString IntegerText(int32_t value)
{
    // The longest result, "-2147483648", has 11 characters. to_chars writes no terminator, so the
    // last byte is held back for it.
    char text[16];
    const auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = '\0';
    return CKRString(text);
}

// "%f" in the C locale, then trailing zeros and a trailing point removed.
CKRString FloatText(double value)
{
    // The largest double needs 309 digits before the point; with a sign, the point and 6 decimals
    // that makes 317 characters.
    char text[400];  // room for the widest double in fixed notation
    const auto result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    char* end = result.ptr;
    *end = '\0';
    bool hasPoint = false;
    for (const char* p = text; p < end; ++p)
        hasPoint = hasPoint || *p == '.';
    // Trimming is limited to text with a point, which "inf" and "nan" lack. The zeros go first and
    // stop at the point, so 2.5 goes from "2.500000" to "2.5", and 100 from "100.000000" through
    // "100." to "100" with its own zeros kept.
    if (hasPoint)
    {
        while (end > text && end[-1] == '0')
            *--end = '\0';
        if (end > text && end[-1] == '.')
            *--end = '\0';
    }
    return CKRString(text);
}

} // namespace

// Type 0 lies outside the known codes, so the object stands for no field until a read or copy
// fills it.
CSCMCustomFieldValue::CSCMCustomFieldValue() : m_type(static_cast<Type>(0)), m_fieldId(0xFFFFFFFF) {}

CSCMCustomFieldValue::CSCMCustomFieldValue(Type type, unsigned int fieldId, Value value)
    : m_type(type), m_fieldId(fieldId), m_value(std::move(value))
{
}

CSCMCustomFieldValue::CSCMCustomFieldValue(Type type, unsigned int fieldId, void* value)
    : m_type(type), m_fieldId(fieldId)
{
    // Must come before the null test: here the pointer is a number, never an object to dereference
    // or delete, and a null pointer is the flag 0.
    if (type == CSCMCustomField::eSCMCFTypeCheckBox)
    {
        m_value = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
        return;
    }
    if (value == nullptr)
        return;
    // Each case must cast to the exact type the caller allocated, since the void pointer carries
    // none. The unique_ptr deletes the object once its content is copied into the variant, even if
    // that copy throws.
    switch (type)
    {
    case CSCMCustomField::eSCMCFTypeText:
    case CSCMCustomField::eSCMCFTypeList:
    case CSCMCustomField::eSCMCFTypeUser:
    {
        std::unique_ptr<CKRString> owned(static_cast<CKRString*>(value));
        m_value.emplace<CKRString>(*owned);
        break;
    }
    case CSCMCustomField::eSCMCFTypeInteger:
    {
        std::unique_ptr<int32_t> owned(static_cast<int32_t*>(value));
        m_value = *owned;
        break;
    }
    case CSCMCustomField::eSCMCFTypeFloat:
    {
        std::unique_ptr<double> owned(static_cast<double*>(value));
        m_value = *owned;
        break;
    }
    case CSCMCustomField::eSCMCFTypeDateTime:
    {
        std::unique_ptr<CVKDateTime> owned(static_cast<CVKDateTime*>(value));
        m_value.emplace<CVKDateTime>(*owned);
        break;
    }
    default:
        break;  // no value object of a type outside 1..7 is taken
    }
}

CSCMCustomFieldValue::~CSCMCustomFieldValue() = default;

bool CSCMCustomFieldValue::HasValue() const
{
    // A check box is judged by its flag, because its integer slot may be filled with 0, which
    // counts as no value.
    if (m_type == CSCMCustomField::eSCMCFTypeCheckBox)
        return GetCheckBoxValue() != 0;
    return !std::holds_alternative<std::monostate>(m_value);
}

const int32_t* CSCMCustomFieldValue::GetIntValue() const
{
    // The type is tested as well as the slot, since a check box flag lives in the same int32_t
    // slot and must not pass for an integer.
    return m_type == CSCMCustomField::eSCMCFTypeInteger ? std::get_if<int32_t>(&m_value) : nullptr;
}

int32_t CSCMCustomFieldValue::GetCheckBoxValue() const
{
    const int32_t* flag = std::get_if<int32_t>(&m_value);
    return m_type == CSCMCustomField::eSCMCFTypeCheckBox && flag != nullptr ? *flag : 0;
}

CSCMCustomFieldValue::ReadOutcome CSCMCustomFieldValue::ReadValue(CKRReqBuffer& buffer)
{
    int32_t type = 0;
    int32_t fieldId = 0;
    int32_t presence = 0;
    buffer.GetDetail(&type);
    buffer.GetDetail(&fieldId);
    buffer.GetDetail(&presence);
    m_type = static_cast<Type>(type);
    m_fieldId = static_cast<uint32_t>(fieldId);
    m_value = std::monostate();
    // Puts the flag slot in place before the early return below, so a check box read without a
    // value holds 0.
    if (m_type == CSCMCustomField::eSCMCFTypeCheckBox)
        m_value = int32_t(0);
    // Tested before the type: with presence -1 no value bytes follow, so even an unknown type
    // leaves the buffer at the start of the next value. Any other presence means that a value
    // follows.
    if (presence == -1)
        return ReadOutcome::NoValue;
    if (!IsKnownType(type))
        return ReadOutcome::UnknownTypeWithValue;

    if (IsTextType(type))
    {
        CKRString text;
        buffer.GetDetail(text);
        m_value.emplace<CKRString>(text);
    }
    else if (type == CSCMCustomField::eSCMCFTypeFloat)
    {
        double number = 0.0;
        buffer.GetDetail(&number);
        m_value = number;
    }
    else if (type == CSCMCustomField::eSCMCFTypeDateTime)
    {
        CVKDateTime when;
        buffer.GetDetail(when);
        m_value.emplace<CVKDateTime>(when);
    }
    else  // integer and check box
    {
        int32_t number = 0;
        buffer.GetDetail(&number);
        m_value = number;
    }
    return ReadOutcome::Value;
}

bool CSCMCustomFieldValue::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Folds two outcomes into false: no value, and an unknown type whose bytes are still unread.
    // Callers that go on reading the same buffer need ReadValue to tell them apart.
    return ReadValue(buffer) == ReadOutcome::Value;
}

bool CSCMCustomFieldValue::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_type);
    buffer += static_cast<unsigned int>(m_fieldId);
    // A check box with flag 0 takes this path too, and ReadValue turns it back into 0. The three
    // fields alone make a complete value of 12 bytes, the size kMinValueBytes counts on.
    if (!HasValue())
    {
        buffer += static_cast<int>(-1);
        return IsKnownType(m_type);
    }
    buffer += static_cast<int>(0);
    if (const CKRString* text = std::get_if<CKRString>(&m_value))
        buffer += *text;
    else if (const int32_t* number = std::get_if<int32_t>(&m_value))
        buffer += static_cast<int>(*number);
    else if (const double* real = std::get_if<double>(&m_value))
        buffer += *real;
    else if (const CVKDateTime* when = std::get_if<CVKDateTime>(&m_value))
        buffer += *when;
    return true;
}

CSCMCustomFieldValue* CSCMCustomFieldValue::Clone() const
{
    CSCMCustomFieldValue* copy = new (std::nothrow) CSCMCustomFieldValue;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

void CSCMCustomFieldValue::CopyFrom(const CSCMCustomFieldValue& other)
{
    if (this == &other)
        return;
    // The read's result is ignored because false is normal here: a source without a value gives
    // it, yet type and field id have been taken over. A member added to the class is copied only
    // if both the write and the read handle it.
    SCMRecord::RoundTrip([&](CKRReqBuffer& b) { other.WriteToReqBuffer(b); },
                         [&](CKRReqBuffer& b) { ReadFromReqBuffer(b); });
}

int CSCMCustomFieldValue::CompareValues(const CSCMCustomFieldValue& other, bool ignoreCase) const
{
    // The field id decides first, whatever the types and values: field 5 comes before field 9 even
    // if its value is larger.
    if (m_fieldId != other.m_fieldId)
        return m_fieldId < other.m_fieldId ? -1 : 1;
    if (m_type != other.m_type)
        return static_cast<int>(m_type) < static_cast<int>(other.m_type) ? -1 : 1;
    // Flags are compared directly, so an unfilled slot and a stored 0 are equal.
    if (m_type == CSCMCustomField::eSCMCFTypeCheckBox)
        return Order(GetCheckBoxValue(), other.GetCheckBoxValue());
    // Values of an unknown type never compare as equal, so a list comparison that meets one gives
    // false.
    if (!IsKnownType(m_type))
        return -1;

    const bool mine = HasValue();
    const bool theirs = other.HasValue();
    // Past this point both sides hold a value. Two empty ones are equal; if only this side is
    // empty the result is -1.
    if (!mine || !theirs)
        return mine == theirs ? 0 : (mine ? 1 : -1);

    // The getters are dereferenced without a null test from here on, which relies on the slot
    // matching the type. Reads ensure that; the constructor taking a Value leaves it to its
    // caller.
    if (IsTextType(m_type))
        return GetTextValue()->Compare(*other.GetTextValue(), ignoreCase);
    if (m_type == CSCMCustomField::eSCMCFTypeInteger)
        return Order(*GetIntValue(), *other.GetIntValue());
    if (m_type == CSCMCustomField::eSCMCFTypeFloat)
    {
        const double a = *GetFloatValue();
        const double b = *other.GetFloatValue();
        return a == b ? 0 : (a > b ? 1 : -1);
    }
    const CVKDateTime& a = *GetDateTimeValue();
    const CVKDateTime& b = *other.GetDateTimeValue();
    return a == b ? 0 : (a > b ? 1 : -1);
}

CKRString CSCMCustomFieldValue::GetFieldValueAsCKRString() const
{
    if (m_type == CSCMCustomField::eSCMCFTypeCheckBox)
        return IntegerText(GetCheckBoxValue());
    // The text, float and date-time getters look only at the slot, so the type is checked here as
    // well; GetIntValue does that itself.
    if (const CKRString* text = GetTextValue(); text != nullptr && IsTextType(m_type))
        return *text;
    if (const int32_t* number = GetIntValue())
        return IntegerText(*number);
    if (const double* real = GetFloatValue(); real != nullptr && m_type == CSCMCustomField::eSCMCFTypeFloat)
        return FloatText(*real);
    if (const CVKDateTime* when = GetDateTimeValue(); when != nullptr && m_type == CSCMCustomField::eSCMCFTypeDateTime)
    {
        CKRString text;
        when->GetDateTime16CharFormatGMT(text);
        return text;
    }
    return CKRString();
}

// ---------------------------------------------------------------------------

CSCMCustomFieldValueList::~CSCMCustomFieldValueList()
{
    // Has to happen in this destructor: once the base destructor runs, virtual calls no longer
    // reach the RemoveItemsAt that deletes the values.
    EmptyListAndDeleteContents();
}

void CSCMCustomFieldValueList::EmptyListAndDeleteContents()
{
    // On an empty list the count is 0 and RemoveItemsAt returns at once.
    RemoveItemsAt(GetCount(), 1);
}

void CSCMCustomFieldValueList::RemoveItemsAt(unsigned int count, unsigned int index)
{
    const unsigned int before = GetCount();
    if (count == 0 || index == 0 || index > before)
        return;
    // Clamps the range to the end without computing index + count first, which could wrap for a
    // huge count. With 5 values and index 4, a count of 10 exceeds 5 - 4, so last is 5; a count of
    // 1 gives 4.
    const unsigned int last = count > before - index ? before : index + count - 1;
    // The pointers are gathered first because they can no longer be fetched once the base has
    // dropped their slots, and are deleted only after the removal is known to have happened.
    std::vector<CSCMCustomFieldValue*> removed;
    for (unsigned int i = index; i <= last; ++i)
        removed.push_back(FetchCustomFieldValueAtNonConst(i));
    USortedList::RemoveItemsAt(count, index);
    if (GetCount() == before)
        return;  // the array refused (it is locked): the values stay held
    for (CSCMCustomFieldValue* value : removed)
        delete value;
}

void CSCMCustomFieldValueList::CopyFrom(const CSCMCustomFieldValueList& other)
{
    if (this == &other)
        return;
    EmptyListAndDeleteContents();
    AdjustAllocation(other.GetCount());
    // The clones keep the order of other. A null clone, from a failed allocation, adds nothing.
    for (unsigned int i = 1; i <= other.GetCount(); ++i)
        if (const CSCMCustomFieldValue* value = other.FetchCustomFieldValueAt(i))
            AddCustomFieldValue(value->Clone());
}

CSCMCustomFieldValueList* CSCMCustomFieldValueList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMCustomFieldValueList;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

bool CSCMCustomFieldValueList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // Each value takes at least 12 bytes, so a count of 100 needs 1200 bytes left. The list is
    // already empty when a count is refused.
    if (records::ReadListCount(buffer, kMinValueBytes, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    // Shared by the callbacks: read clears it when a value's bytes cannot be skipped, and make
    // then hands out no further value. The result also tests it, so false comes back even if the
    // bad value was the last one.
    bool inStep = true;
    auto make = [&](CKRReqBuffer&) {
        return inStep ? std::make_unique<CSCMCustomFieldValue>() : nullptr;
    };
    auto read = [&](CSCMCustomFieldValue& value, CKRReqBuffer& b) {
        inStep = value.ReadValue(b) != CSCMCustomFieldValue::ReadOutcome::UnknownTypeWithValue;
    };
    auto add = [&](CSCMCustomFieldValue* value) { return AddCustomFieldValue(value); };
    return records::ReadRecords(buffer, count, make, read, add) && inStep;
}

bool CSCMCustomFieldValueList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(buffer, GetCount(),
                              [&](unsigned int i) { return FetchCustomFieldValueAt(i); },
                              [](const CSCMCustomFieldValue& value, CKRReqBuffer& b) { value.WriteToReqBuffer(b); });
    return true;
}

bool CSCMCustomFieldValueList::AddCustomFieldValue(CSCMCustomFieldValue* value)
{
    if (value == nullptr)
        return true;
    // The array stores the pointer itself, hence the address of the local variable.
    return InsertItemsAt(1, LArray::kLastIndex, &value) != 0;
}

void CSCMCustomFieldValueList::AddOrReplaceCustomFieldValue(CSCMCustomFieldValue* value)
{
    if (value == nullptr)
        return;
    unsigned int index = 0;
    CSCMCustomFieldValue* old = FindCustomFieldValueWithFieldID(value->GetFieldID(), &index);
    if (old == nullptr)
    {
        AddCustomFieldValue(value);
        return;
    }
    // The old value leaves the list without being deleted here (the
    // list's own removal would delete it), then goes once the new one is in.
    USortedList::RemoveItemsAt(1, index);
    // Inserts at the position just vacated, so the order of the other fields stays: with fields 7,
    // 8 and 9, a new 8 goes back to position 2.
    InsertItemsAt(1, index, &value);
    delete old;
}

bool CSCMCustomFieldValueList::RemoveCustomFieldValueWithFieldID(unsigned int fieldId)
{
    unsigned int index = 0;
    if (FindCustomFieldValueWithFieldID(fieldId, &index) == nullptr)
        return false;
    RemoveItemsAt(1, index);
    return true;
}

CSCMCustomFieldValue* CSCMCustomFieldValueList::FindCustomFieldValueWithFieldID(unsigned int fieldId, unsigned int* index) const
{
    // The list is in order of addition, not of field id, so it is searched from the front.
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CSCMCustomFieldValue* value = FetchCustomFieldValueAtNonConst(i);
        if (value != nullptr && value->GetFieldID() == fieldId)
        {
            if (index != nullptr)
                *index = i;
            return value;
        }
    }
    return nullptr;
}

const CSCMCustomFieldValue* CSCMCustomFieldValueList::FetchCustomFieldValueAt(unsigned int index) const
{
    return FetchCustomFieldValueAtNonConst(index);
}

CSCMCustomFieldValue* CSCMCustomFieldValueList::FetchCustomFieldValueAtNonConst(unsigned int index) const
{
    // Positions start at 1, so 0 is out of range just as count + 1 is.
    if (index == 0 || index > GetCount())
        return nullptr;
    CSCMCustomFieldValue* value = nullptr;
    return FetchItemAt(index, &value) ? value : nullptr;
}

bool CSCMCustomFieldValueList::operator==(const CSCMCustomFieldValueList& other) const
{
    // Only the values of other are looked up. With field ids that occur once in each list, equal
    // counts then leave no unmatched value on this side.
    if (GetCount() != other.GetCount())
        return false;
    for (unsigned int i = 1; i <= other.GetCount(); ++i)
    {
        const CSCMCustomFieldValue* value = other.FetchCustomFieldValueAt(i);
        if (value == nullptr)
            continue;
        // Texts are compared with case, so a change from "abc" to "ABC" makes the lists differ.
        const CSCMCustomFieldValue* found = FindCustomFieldValueWithFieldID(value->GetFieldID());
        if (found == nullptr || found->CompareValues(*value, false) != 0)
            return false;
    }
    return true;
}
