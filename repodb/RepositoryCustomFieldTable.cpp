// The repository form of a custom-field value list, the one codec shared by
// the object files, the event files (custom-field-changed events) and the
// changelist records: a u32 count, then per value its type (i32), its
// custom-field id (u32) and the value by type, with no presence marker.
#include "RepositoryDatabase.h"

#include "KRLogSink.h"
#include "SCMCustomFieldValue.h"

#include <memory>

namespace {

using Type = CSCMCustomField::enumSCMCustomFieldType;

// Smallest stored value: type, id and a 4-byte value (text length,
// integer or check box).
constexpr unsigned int kMinStoredValueBytes = 12;

[[noreturn]] void Refuse(const char* text)
{
    LogMessage(1, text, 0, nullptr, nullptr);
    throw 0;
}

CSCMCustomFieldValue::Value ReadValue(int type, CKRReqBuffer& buffer)
{
    switch (type) {
    case CSCMCustomField::eSCMCFTypeText:
    case CSCMCustomField::eSCMCFTypeList:
    case CSCMCustomField::eSCMCFTypeUser: {
        CKRString text;
        buffer.GetDetail(text);
        return text;
    }
    case CSCMCustomField::eSCMCFTypeInteger:
    case CSCMCustomField::eSCMCFTypeCheckBox: {
        int32_t number = 0;
        buffer.GetDetail(&number);
        return number;
    }
    case CSCMCustomField::eSCMCFTypeFloat: {
        double number = 0;
        buffer.GetDetail(&number);
        return number;
    }
    case CSCMCustomField::eSCMCFTypeDateTime: {
        CVKDateTime when;
        buffer.GetDetail(when);
        return when;
    }
    default:
        Refuse("Stored custom field type in repository is invalid.");
    }
}

void WriteValue(const CSCMCustomFieldValue& value, CKRReqBuffer& buffer)
{
    const int type = static_cast<int>(value.GetType());
    const bool valid = CSCMCustomFieldValue::IsKnownType(type) &&
                       (type == CSCMCustomField::eSCMCFTypeCheckBox || value.HasValue());
    if (!valid)
        Refuse("Custom field value list includes invalid data.");
    buffer += type;
    buffer += value.GetFieldID();
    switch (type) {
    case CSCMCustomField::eSCMCFTypeInteger: buffer += static_cast<int>(*value.GetIntValue()); break;
    case CSCMCustomField::eSCMCFTypeFloat: buffer += *value.GetFloatValue(); break;
    case CSCMCustomField::eSCMCFTypeDateTime: buffer += *value.GetDateTimeValue(); break;
    case CSCMCustomField::eSCMCFTypeCheckBox: buffer += static_cast<int>(value.GetCheckBoxValue()); break;
    default: buffer += *value.GetTextValue(); break;
    }
}

}  // namespace

void CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(const CSCMCustomFieldValueList* values,
                                                                  CKRReqBuffer& buffer)
{
    const unsigned int count = values != nullptr ? values->GetCount() : 0;
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i) {
        const CSCMCustomFieldValue* value = values->FetchCustomFieldValueAt(i);
        if (value == nullptr)
            Refuse("Custom field value list includes invalid data.");
        WriteValue(*value, buffer);
    }
}

CSCMCustomFieldValueList* CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(CKRReqBuffer& buffer, char,
                                                                                      char)
{
    unsigned int count = 0;
    buffer.GetDetail(&count);
    if (count == 0)
        return nullptr;
    if (!buffer.CheckCountFits(count, kMinStoredValueBytes))
        throw 0;  // an impossible count is damage, whatever the buffer's mode
    auto list = std::make_unique<CSCMCustomFieldValueList>();
    for (unsigned int i = 0; i < count; ++i) {
        int type = 0;
        unsigned int fieldId = 0;
        buffer.GetDetail(&type);
        buffer.GetDetail(&fieldId);
        auto value = std::make_unique<CSCMCustomFieldValue>(static_cast<Type>(type), fieldId, ReadValue(type, buffer));
        if (!list->AddCustomFieldValue(value.get()))
            Refuse("Memory allocation error.");
        value.release();
    }
    return list.release();
}
