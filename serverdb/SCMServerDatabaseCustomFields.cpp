// "SCMCUSTF.SDB": the custom field definitions (versions 1 and 2), their
// table-file writer and the three default fields.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"
#include "SCMServerTableFile.h"

#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRStringList.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// Turns a list of custom fields into a framed byte image and back. ReadCustomFieldsBody with
// ReadTypeData, and CustomFieldsImage with WriteTypeData, are two halves of one format: records
// carry no length, so both sides must agree on every value, its width and its order. Loading runs
// from ReadCustomFieldList through ReadCustomFieldListFile, which hands ReadTableFile the
// callbacks that fill or frame the list. Saving runs from WriteCustomFieldList through
// WriteCustomFieldListFile to ReplaceDbFile. Both paths share the CRC remembered for this file.
const char* const kCustomFieldsFileName = "SCMCUSTF.SDB";
constexpr char kCustomFieldsLetter = 'C';
constexpr uint8_t kMarkedForDeletionBit = 0x1;
// Set when a field has no default. The default's bytes still follow in the type data, so the
// reader has to consume them whatever this bit says.
constexpr uint8_t kNoDefaultBit = 0x2;

const serverdb::TableFileKind kCustomFieldsKind = {
    kCustomFieldsFileName,
    kCustomFieldsLetter,
    "ReadCustomFieldListFile",
    "is missing and will be created with the default custom fields.",
    "was missing and was created with the default custom fields.",
    false,
};

using Field = CSCMCustomField;

// The definition of the type with its type data read; null for a type
// outside 1..7, whose data cannot be read.
std::unique_ptr<Field> ReadTypeData(CKRReqBuffer& buffer, signed char version, int type, const CKRString& name,
                                    const CKRString& code, uint32_t order, unsigned char noDefault)
{
    switch (type) {
    case Field::eSCMCFTypeText: {
        CKRString defaultText;
        buffer.GetDetail(defaultText);
        const int32_t maxLength = records::ReadI32(buffer);
        return std::make_unique<CSCMCustomTextField>(name, code, order, defaultText, maxLength, noDefault);
    }
    case Field::eSCMCFTypeInteger: {
        // Each value goes into a local first because C++ leaves the evaluation order of function
        // arguments unspecified: three reads inside the call could take minimum and maximum in the
        // wrong order.
        const int32_t value = records::ReadI32(buffer);
        const int32_t minimum = records::ReadI32(buffer);
        const int32_t maximum = records::ReadI32(buffer);
        return std::make_unique<CSCMCustomIntField>(name, code, order, value, minimum, maximum, noDefault);
    }
    case Field::eSCMCFTypeFloat: {
        const double value = records::ReadDouble(buffer);
        const double minimum = records::ReadDouble(buffer);
        const double maximum = records::ReadDouble(buffer);
        return std::make_unique<CSCMCustomFloatField>(name, code, order, value, minimum, maximum, noDefault);
    }
    case Field::eSCMCFTypeList: {
        CKRString defaultItem;
        buffer.GetDetail(defaultItem);
        CKRStringList items;
        items.ReadFromReqBuffer(buffer);
        // The items stand before the order number here, unlike in the other constructors.
        return std::make_unique<CSCMCustomListField>(name, code, items, order, defaultItem, noDefault);
    }
    case Field::eSCMCFTypeUser: {
        CKRString defaultUser;
        buffer.GetDetail(defaultUser);
        return std::make_unique<CSCMCustomSCMUserField>(name, code, order, defaultUser, noDefault);
    }
    case Field::eSCMCFTypeDateTime: {
        CVKDateTime defaultValue;
        buffer.GetDetail(defaultValue);
        // The flag byte is present in both versions, so it is read before the version is looked
        // at.
        const uint8_t flag = records::ReadU8(buffer);
        int32_t settings[5] = {0, 0, 0, 0, 0};
        if (version >= 2) {
            // The five numbers follow the order in which WriteTypeData appends them: date type,
            // time type, relative option, relative amount, minutes.
            for (int32_t& setting : settings)
                setting = records::ReadI32(buffer);
        } else {
            // Older files had no settings: derived from the default.
            settings[0] = defaultValue.IsDateTimeSet() ? 0 : 3;
            // With no default date and flag 0 the settings become 3, 2, 0, 0, 0; with no date and
            // another flag 3, 0, 0, 0, 0; with a date set all five are 0.
            settings[1] = flag == 0 && !defaultValue.IsDateTimeSet() ? 2 : 0;
        }
        return std::make_unique<CSCMCustomDateTimeField>(
            name, code, defaultValue, static_cast<enumSCMDTMediatorDateType>(settings[0]),
            static_cast<enumSCMDTMediatorTimeType>(settings[1]),
            static_cast<enumSCMDTMediatorRelativeOption>(settings[2]), settings[3], settings[4], order, flag,
            noDefault);
    }
    case Field::eSCMCFTypeCheckBox:
        return std::make_unique<CSCMCustomCheckBoxField>(name, code, order, records::ReadU8(buffer) != 0, noDefault);
    default:
        return nullptr;
    }
}

// Failure is reported only by throwing; a normal return means that all the counted records are in
// the list. After a throw the list still holds the fields added before it.
void ReadCustomFieldsBody(CKRReqBuffer& buffer, signed char version, CSCMCustomFieldList& list)
{
    // Emptied first, so that reading a second time into the same list does not add to what an
    // earlier attempt left there.
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    // A count of 0 is valid and leaves the list empty; the default fields are not put in here.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = records::ReadU32(buffer);
        const uint8_t flags = records::ReadU8(buffer);
        const int32_t type = records::ReadI32(buffer);
        // The writer stores the order number as a signed int and this cast undoes it: a stored -1
        // comes back as 4294967295.
        const uint32_t order = static_cast<uint32_t>(records::ReadI32(buffer));
        CKRString name;
        CKRString code;
        buffer.GetDetail(name);
        buffer.GetDetail(code);
        std::unique_ptr<Field> field =
            ReadTypeData(buffer, version, type, name, code, order, (flags & kNoDefaultBit) != 0 ? 1 : 0);
        // An unknown type has type data of unknown length: what follows
        // cannot be read in step, so the body counts as damaged.
        if (!field)
            throw 0;
        // The constructors take no record ID, so the stored one is set before the field is added.
        // New fields without an ID go through AddCustomFieldAndSetRecordID instead.
        field->m_nDBRecordID = id;
        field->m_bMarkedForDeletion = (flags & kMarkedForDeletionBit) != 0 ? 1 : 0;
        // The list owns the field only once this succeeds. On refusal the unique_ptr still holds
        // it and deletes it during the throw; releasing it earlier would leak it.
        if (!list.AddCustomField(field.get()))
            throw 1;
        field.release();
    }
}

void WriteTypeData(CKRReqBuffer& buffer, const Field& field)
{
    // The first matching class wins, here and in TypeOf. A new class derived from one of these
    // must be tested before its base in both, or it is stored as the base.
    if (const auto* text = dynamic_cast<const CSCMCustomTextField*>(&field)) {
        buffer += text->m_strDefault;
        buffer += text->m_nMaxLength;
    } else if (const auto* integer = dynamic_cast<const CSCMCustomIntField*>(&field)) {
        buffer += integer->m_default;
        buffer += integer->m_minimum;
        buffer += integer->m_maximum;
    } else if (const auto* number = dynamic_cast<const CSCMCustomFloatField*>(&field)) {
        buffer += number->m_default;
        buffer += number->m_minimum;
        buffer += number->m_maximum;
    } else if (const auto* list = dynamic_cast<const CSCMCustomListField*>(&field)) {
        buffer += list->m_strDefault;
        list->m_items.WriteToReqBuffer(buffer);
    } else if (const auto* user = dynamic_cast<const CSCMCustomSCMUserField*>(&field)) {
        buffer += user->m_strDefault;
    } else if (const auto* date = dynamic_cast<const CSCMCustomDateTimeField*>(&field)) {
        const CSCMDateTimeMediator& mediator = date->GetMediator();
        buffer += mediator.GetSavedValue();
        buffer += static_cast<unsigned char>(date->m_nFlag);
        buffer += static_cast<int>(mediator.GetDateType());
        buffer += static_cast<int>(mediator.GetTimeType());
        buffer += static_cast<int>(mediator.GetRelativeOption());
        buffer += static_cast<int>(mediator.GetRelativeAmount());
        buffer += static_cast<int>(mediator.GetMinutes());
    } else if (const auto* box = dynamic_cast<const CSCMCustomCheckBoxField*>(&field)) {
        // Stored as exactly 0 or 1; the reader takes any other non-zero byte as checked too.
        buffer += static_cast<unsigned char>(box->m_bDefaultChecked != 0 ? 1 : 0);
    }
}

// The type code the file gives a definition: its class's, so that the
// type data written always matches the code in front of it.
int32_t TypeOf(const Field& field)
{
    if (dynamic_cast<const CSCMCustomTextField*>(&field))
        return Field::eSCMCFTypeText;
    if (dynamic_cast<const CSCMCustomIntField*>(&field))
        return Field::eSCMCFTypeInteger;
    if (dynamic_cast<const CSCMCustomFloatField*>(&field))
        return Field::eSCMCFTypeFloat;
    if (dynamic_cast<const CSCMCustomListField*>(&field))
        return Field::eSCMCFTypeList;
    if (dynamic_cast<const CSCMCustomSCMUserField*>(&field))
        return Field::eSCMCFTypeUser;
    if (dynamic_cast<const CSCMCustomDateTimeField*>(&field))
        return Field::eSCMCFTypeDateTime;
    return Field::eSCMCFTypeCheckBox;
}

std::vector<unsigned char> CustomFieldsImage(const CSCMCustomFieldList& list)
{
    CKRReqBuffer buffer;
    const auto fields = serverdb::RecordsToWrite(list.GetCount(), [&list](unsigned int i) { return list.FetchCustomFieldAt(i); });
    // The count comes from the collection the loop below walks, not from list.GetCount(), so it
    // matches the records written even if the two differ.
    buffer += static_cast<unsigned int>(fields.size());
    for (const Field* field : fields) {
        buffer += static_cast<unsigned int>(field->GetDBRecordID());
        // A field marked for deletion that has no default gives 1 | 2 = 3; a plain field with a
        // default gives 0.
        buffer += static_cast<unsigned char>((field->m_bMarkedForDeletion != 0 ? kMarkedForDeletionBit : 0) |
                                             (field->IsDefaultValueSet() ? 0 : kNoDefaultBit));
        buffer += static_cast<int>(TypeOf(*field));
        buffer += static_cast<int>(field->GetOrderNumber());
        buffer += field->GetName();
        buffer += field->GetFieldCode();
        WriteTypeData(buffer, *field);
    }
    // The body always holds the five date settings, which the reader takes only from version 2 on,
    // so the version framed here must not be lower.
    return serverdb::FramedImage(serverdb::kTableFileVersion, kCustomFieldsLetter, buffer);
}

}  // namespace

bool CSCMServerDatabase::ReadCustomFieldListFile(const CKRString& path, CSCMCustomFieldList& list,
                                                 unsigned int& rememberedCRC, bool allowOld, int analysisMode)
{
    // The callbacks hold the list by reference, so the image is made from whatever the list
    // contains when it is asked for, be it stored fields or the defaults.
    return serverdb::ReadTableFile(
        path, rememberedCRC, allowOld, analysisMode, kCustomFieldsKind,
        [&list](CKRReqBuffer& buffer, signed char version) { ReadCustomFieldsBody(buffer, version, list); },
        [&list]() { CreateDefaultCustomFields(list); }, [&list]() { return CustomFieldsImage(list); });
}

bool CSCMServerDatabase::WriteCustomFieldsToTableFile(const CSCMCustomFieldList& list, CKRFile& file)
{
    // Building the image can throw as well as writing it; callers see either as false.
    try {
        return serverdb::WriteTableImage(CustomFieldsImage(list), file);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteCustomFieldsToTableFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::WriteCustomFieldListFile(const CKRString& path, const CSCMCustomFieldList& list,
                                                  unsigned int& rememberedCRC, bool /*flag*/)
{
    try {
        // The whole image is built before the stored file is touched, so an exception while
        // building it leaves that file as it was.
        const std::vector<unsigned char> image = CustomFieldsImage(list);
        // The true asks for the former file to be kept as the savepoint, which ReplaceDbFile skips
        // while a SavepointKept is in force. The remembered CRC changes only if the save succeeds.
        return ReplaceDbFile(path, image.data(), static_cast<unsigned int>(image.size()), true, rememberedCRC);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteCustomFieldListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadCustomFieldList(CSCMCustomFieldList& list, unsigned char* isOld, int analysisMode)
{
    const CKRString path = DbFilePath(kCustomFieldsFileName);
    const bool read = ReadCustomFieldListFile(path, list, RememberedCRC(kCustomFieldsFile), false, analysisMode);
    // Called only for what it stores in isOld: a file starting with version 1 and the letter C
    // gives 1, one with version 2 gives 0. After a successful read, or when the file cannot be
    // opened, isOld is not written, so the caller must set it beforehand.
    if (!read && isOld != nullptr)
        IsFileCustomFieldsFile(path, isOld);
    return read;
}

bool CSCMServerDatabase::WriteCustomFieldList(const CSCMCustomFieldList& list)
{
    return WriteCustomFieldListFile(DbFilePath(kCustomFieldsFileName), list, RememberedCRC(kCustomFieldsFile), false);
}

bool CSCMServerDatabase::GetCustomFieldTableFileTimestamp(CVKDateTime& timestamp) const
{
    return kr_stat_getmodifiedtime(DbFilePath(kCustomFieldsFileName), timestamp);
}

void CSCMServerDatabase::CreateDefaultCustomFields(CSCMCustomFieldList& list)
{
    // Whatever the list held is deleted, so calling this twice still gives three fields and not
    // six.
    list.EmptyListAndDeleteContents();
    // Takes over the new field: the list owns it if it accepts it, otherwise it is deleted here.
    const auto add = [&list](Field* field) {
        if (!list.AddCustomFieldAndSetRecordID(field))
            delete field;
    };
    add(new CSCMCustomSCMUserField("Owner", "OWNER", 1, CKRString(), 1));
    add(new CSCMCustomSCMUserField("Assigned", "ASSIGNED", 2, CKRString(), 1));
    // The order number comes after the date settings in this constructor: the last five arguments
    // are amount 0, minutes 0, order 3, flag 0 and the no-default mark 1. Date type 3 is also what
    // ReadTypeData derives for a version 1 field without a default date.
    add(new CSCMCustomDateTimeField("Due Date", "DUEDATE", CVKDateTime(), static_cast<enumSCMDTMediatorDateType>(3),
                                    kSCMDTMediatorTimeNow, kSCMDTMediatorDays, 0, 0, 3, 0, 1));
}
