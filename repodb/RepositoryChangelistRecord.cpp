// The changelist record of the pending and committed changelist files: the
// repository database's own layout of a CSCMChangelist, its events, its
// fix-defect actions with their issue-tracker events and its attach actions.
// It is not the request-buffer form the records use on the wire: items are
// fixed per type, counts are u32, and some items exist only from file
// version 3 or 4 on. The writer always writes the current layout (version 4).
#include "RepositoryDatabase.h"

#include "CustomValue.h"
#include "KRLogSink.h"
#include "OwnedListForm.h"
#include "SCMChangelist.h"
#include "SCMCustomFieldValue.h"

#include <memory>
#include <new>

namespace
{
// Which gated items a record of a file version and letter holds.
struct Gates
{
    bool v3;  // attach-action tail, check-in tail, changelist attach list
    bool v4;  // add-event tail
};

// Both gates stay false for a letter other than 'P' or 'C', whatever the version. A 'C' file of
// version 3 gives {true, false}: its attach and check-in tails are read, its add-event tail is
// not. A gated item that is not read leaves the member as the object was built.
Gates GatesFor(char version, char letter)
{
    const bool changelistFile = letter == 'P' || letter == 'C';
    return {changelistFile && version > 2, changelistFile && version > 3};
}

// Smallest stored sizes, against which every stored count is checked.
constexpr unsigned int kMinEventEntryBytes = 2;                        // a type without anything more
constexpr unsigned int kMinConfigurationBytes = 4 + 4 + 4 + 4 + 4;     // three empty texts, port, id
// Comes to 42 bytes: two defect numbers, two empty texts, the configuration's record id, the 20
// bytes of the configuration and the event-present short. It must stay in step with
// ReadFixDefectAction, since a value above the true minimum would refuse sound records.
constexpr unsigned int kMinFixDefectBytes = 4 + 4 + 4 + 4 + 4 + kMinConfigurationBytes + 2;
// Comes to 57 bytes, in the order ReadAttachAction takes them: text, two numbers, configuration,
// two texts, revision, the 9 bytes of the timestamp and the comment.
constexpr unsigned int kMinAttachBytesV2 = 4 + 4 + 4 + kMinConfigurationBytes + 4 + 4 + 4 + 9 + 4;
// The version 3 tail adds a changelist id, an empty text and one flag byte, which makes 66.
constexpr unsigned int kMinAttachBytesV3 = kMinAttachBytesV2 + 4 + 4 + 1;
// Two record ids and an empty value text, 12 bytes.
constexpr unsigned int kMinCustomValueBytes = 4 + 4 + 4;
constexpr unsigned int kMaxNotesChars = 65535;

// A new T, or the logged allocation failure as the int 0.
template <class T>
std::unique_ptr<T> Allocate()
{
    // The nothrow form makes a failed allocation arrive as null, so that it can be logged here and
    // leave as the same int 0 that damage throws. The callers that decode records catch everything
    // and need not tell the two apart.
    std::unique_ptr<T> object(new (std::nothrow) T);
    if (!object) {
        LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
        throw 0;
    }
    return object;
}

// Reads a stored u32 count and checks it against the bytes left; a count
// that cannot fit is damage (the int 0).
unsigned int ReadCount(CKRReqBuffer& buffer, unsigned int minItemBytes)
{
    unsigned int count = 0;
    buffer.GetDetail(&count);
    // The check stands before the loops that allocate one object per item, so a damaged count
    // cannot drive them. A stored count of 3 fix-defect actions, for instance, needs at least 3 *
    // 42 = 126 bytes.
    if (!buffer.CheckCountFits(count, minItemBytes))
        throw 0;
    return count;
}

// Writes the number of items fetch yields and then each of them; an empty
// slot is left out of count and items alike.
template <class Fetch, class Write>
void WriteCounted(CKRReqBuffer& buffer, unsigned int count, Fetch&& fetch, Write&& write)
{
    records::WriteCountedList(buffer, count, fetch, write);
}

// Reads the one-byte items: flags, bitmasks and modes. Their writers cast to unsigned char so that
// exactly one byte is stored for each.
uint8_t ReadU8(CKRReqBuffer& buffer)
{
    unsigned char value = 0;
    buffer.GetDetail(&value);
    return value;
}

// ---- issue-tracker configuration (without its record id) ----------------------

void WriteConfiguration(const CSCMKRDatabaseConfiguration& configuration, CKRReqBuffer& buffer)
{
    // The configuration's own record id is left to the caller: a fix-defect action stores it in
    // front of this block, an attach action does not store it at all. The order here must match
    // ReadConfiguration, as nothing in the bytes marks which item is which.
    buffer += configuration.GetConfigurationName();
    buffer += configuration.GetKRServerIP();
    buffer += configuration.GetKRServerPort();
    buffer += configuration.GetKRDatabaseName();
    buffer += configuration.GetKRDatabaseID();
}

// Builds a fresh configuration, so its record id is still the default one when it is returned. One
// text and one number serve for all items; each is handed to its setter before the next read
// overwrites it.
CSCMKRDatabaseConfiguration ReadConfiguration(CKRReqBuffer& buffer)
{
    CSCMKRDatabaseConfiguration configuration;
    CKRString text;
    int number = 0;
    buffer.GetDetail(text);
    configuration.SetConfigurationName(text);
    buffer.GetDetail(text);
    configuration.SetKRServerIP(text);
    buffer.GetDetail(&number);
    configuration.SetKRServerPort(number);
    buffer.GetDetail(text);
    configuration.SetKRDatabaseName(text);
    buffer.GetDetail(&number);
    configuration.SetKRDatabaseID(number);
    return configuration;
}

// ---- attach action -----------------------------------------------------------------

void WriteAttachAction(const CSCMAttachAction& action, CKRReqBuffer& buffer)
{
    // The casts in this and the other writers settle how many bytes an item takes, whatever the
    // member's own type is. Changing one changes the file layout and needs the same change in the
    // reader and in the minimum sizes above.
    buffer += action.m_strSCMFile;
    buffer += static_cast<int>(action.m_nDefectRecordID);
    buffer += static_cast<int>(action.m_nDefectNumber);
    WriteConfiguration(action.m_KRDBConfig, buffer);
    buffer += action.m_strText1;
    buffer += action.m_strText2;
    buffer += static_cast<int>(action.m_nFixedRevision);
    buffer += action.m_dtTimestamp;
    buffer += action.m_strComment;
    buffer += static_cast<unsigned int>(action.m_nChangelistID);
    buffer += action.m_strActionText;
    buffer += static_cast<unsigned char>(action.m_bInChangelist);
}

void ReadAttachAction(CSCMAttachAction& action, const Gates& gates, CKRReqBuffer& buffer)
{
    buffer.GetDetail(action.m_strSCMFile);
    buffer.GetDetail(&action.m_nDefectRecordID);
    buffer.GetDetail(&action.m_nDefectNumber);
    action.m_KRDBConfig = ReadConfiguration(buffer);
    buffer.GetDetail(action.m_strText1);
    buffer.GetDetail(action.m_strText2);
    buffer.GetDetail(&action.m_nFixedRevision);
    buffer.GetDetail(action.m_dtTimestamp);
    buffer.GetDetail(action.m_strComment);
    // A version 2 entry ends after the comment. Reading on would take the first bytes of the next
    // entry as a changelist id and shift everything behind it.
    if (!gates.v3)
        return;
    unsigned int changelistID = 0;
    buffer.GetDetail(&changelistID);
    action.SetChangelistID(changelistID);
    buffer.GetDetail(action.m_strActionText);
    action.m_bInChangelist = ReadU8(buffer);
}

void WriteAttachActions(const CSCMAttachActionList& list, CKRReqBuffer& buffer)
{
    WriteCounted(buffer, list.GetCount(), [&list](unsigned int i) { return list.GetAttachAction(i); },
                 WriteAttachAction);
}

void ReadAttachActions(CSCMAttachActionList& list, const Gates& gates, CKRReqBuffer& buffer)
{
    // The minimum must follow the file version. Ten smallest entries of a version 2 file take 570
    // bytes; measured with the version 3 size they would seem to need 660, and a sound list could
    // be refused as damage.
    const unsigned int count = ReadCount(buffer, gates.v3 ? kMinAttachBytesV3 : kMinAttachBytesV2);
    for (unsigned int i = 0; i < count; ++i) {
        std::unique_ptr<CSCMAttachAction> action = Allocate<CSCMAttachAction>();
        ReadAttachAction(*action, gates, buffer);
        // The list owns the action only once it reports success; until then the unique_ptr does,
        // so an action the list refuses, or one whose reading throws, is deleted here.
        if (list.AddAttachActionToList(action.get()))
            action.release();
    }
}

// ---- fix-defect action and its issue-tracker event ------------------------------

void WriteTrackerEvent(const CKREvent& event, CKRReqBuffer& buffer)
{
    buffer += static_cast<unsigned int>(event.GetDBRecordID());
    buffer += static_cast<unsigned int>(event.m_nFirstValue);
    buffer += static_cast<unsigned int>(event.m_nEventType);
    buffer += static_cast<unsigned int>(event.m_nFirstUserID);
    buffer += event.m_dtEventTime;
    buffer += event.m_strNotes;
    buffer += static_cast<short>(event.m_nShortValueA);
    buffer += event.m_dFirstNumber;
    buffer += static_cast<unsigned int>(event.m_nSecondValue);
    buffer += static_cast<unsigned int>(event.m_nTemporaryID);
    buffer += event.m_strExtraText;
    buffer += static_cast<short>(event.m_nShortValueB);
    buffer += static_cast<unsigned int>(event.m_nThirdValue);
    buffer += static_cast<unsigned char>(event.m_bFlag);
    buffer += static_cast<unsigned int>(event.m_nSecondUserID);
    buffer += static_cast<short>(event.m_nShortValueC);
    // The id array writes its own form, which ReadTrackerEvent takes back with ReadFromReqBuffer;
    // it does not go through WriteCounted like the custom values after it.
    event.m_UserIDList.WriteToReqBuffer(buffer);
    const CCustomValueList& values = event.m_CustomValues;
    WriteCounted(buffer, values.GetCount(), [&values](unsigned int i) { return values.FindByIndex(i); },
                 [](const CCustomValue& value, CKRReqBuffer& b) {
                     b += static_cast<unsigned int>(value.GetDBRecordID());
                     b += static_cast<unsigned int>(value.m_nCustomFieldRecordID);
                     b += value.m_strValue;
                 });
}

void ReadTrackerEvent(CKREvent& event, CKRReqBuffer& buffer)
{
    buffer.GetDetail(&event.m_nDBRecordID);
    buffer.GetDetail(&event.m_nFirstValue);
    buffer.GetDetail(&event.m_nEventType);
    buffer.GetDetail(&event.m_nFirstUserID);
    buffer.GetDetail(event.m_dtEventTime);
    buffer.GetDetail(event.m_strNotes);
    // The whole stored text has been taken from the buffer by now, so cutting it to 65535
    // characters shortens only the member and leaves the position right for the next item.
    event.m_strNotes.TruncateAfterChar(kMaxNotesChars);
    buffer.GetDetail(&event.m_nShortValueA);
    buffer.GetDetail(&event.m_dFirstNumber);
    buffer.GetDetail(&event.m_nSecondValue);
    buffer.GetDetail(&event.m_nTemporaryID);
    buffer.GetDetail(event.m_strExtraText);
    buffer.GetDetail(&event.m_nShortValueB);
    buffer.GetDetail(&event.m_nThirdValue);
    event.m_bFlag = ReadU8(buffer);
    buffer.GetDetail(&event.m_nSecondUserID);
    buffer.GetDetail(&event.m_nShortValueC);
    // An empty stored array leaves the array the event was built with.
    CAdvDynamicArray ids(4);
    // Read into an array of its own, so that the buffer moves past the stored array even when it
    // is empty and the event keeps what it has.
    ids.ReadFromReqBuffer(buffer);
    if (ids.GetCount() > 0)
        event.m_UserIDList = ids;
    const unsigned int count = ReadCount(buffer, kMinCustomValueBytes);
    for (unsigned int i = 0; i < count; ++i) {
        std::unique_ptr<CCustomValue> value = Allocate<CCustomValue>();
        buffer.GetDetail(&value->m_nDBRecordID);
        buffer.GetDetail(&value->m_nCustomFieldRecordID);
        buffer.GetDetail(value->m_strValue);
        CCustomValue* raw = value.get();
        // One pointer is inserted, passed by its address, which is why it needs a variable of its
        // own. A result of 0 means it was not taken, and the value is then deleted with its
        // unique_ptr.
        if (event.m_CustomValues.InsertItemsAt(1, LArray::kLastIndex, &raw) != 0)
            value.release();
    }
}

void WriteFixDefectAction(const CSCMFixDefectAction& action, CKRReqBuffer& buffer)
{
    buffer += static_cast<int>(action.m_nDefectRecordID);
    buffer += static_cast<int>(action.m_nDefectNumber);
    buffer += action.m_strText1;
    buffer += action.m_strText2;
    buffer += static_cast<unsigned int>(action.m_KRDBConfig.GetDBRecordID());
    WriteConfiguration(action.m_KRDBConfig, buffer);
    const CKREvent* event = action.GetKREvent();
    // The short is written in either case, since it is the only sign of whether an event follows.
    // An action without an event ends with these two bytes.
    buffer += static_cast<short>(event != nullptr ? 1 : 0);
    if (event != nullptr)
        WriteTrackerEvent(*event, buffer);
}

void ReadFixDefectAction(CSCMFixDefectAction& action, CKRReqBuffer& buffer)
{
    buffer.GetDetail(&action.m_nDefectRecordID);
    buffer.GetDetail(&action.m_nDefectNumber);
    buffer.GetDetail(action.m_strText1);
    buffer.GetDetail(action.m_strText2);
    unsigned int configurationID = 0;
    buffer.GetDetail(&configurationID);
    action.m_KRDBConfig = ReadConfiguration(buffer);
    // Set after the configuration is assigned, because that assignment replaces the whole object,
    // its record id included.
    action.m_KRDBConfig.m_nDBRecordID = configurationID;
    short eventPresent = 0;
    buffer.GetDetail(&eventPresent);
    if (eventPresent == 0)
        return;
    std::unique_ptr<CKREvent> event = Allocate<CKREvent>();
    ReadTrackerEvent(*event, buffer);
    // The action gets the event only after it was read to its end. If ReadTrackerEvent throws, the
    // unique_ptr still holds the half-read event and frees it.
    action.SetKREvent(event.release());
}

// ---- changelist events ----------------------------------------------------------

void WriteAddSuffix(const CSCMChangelistAddEvent& event, CKRReqBuffer& buffer)
{
    buffer += static_cast<unsigned char>(event.m_bFlag1);
    buffer += static_cast<unsigned char>(event.m_bFlag2);
    buffer += static_cast<unsigned char>(event.m_bFlag3);
    // Only the low byte of the mode is stored: 3 comes back as 3, but 258 (0x102) would come back
    // as 2.
    buffer += static_cast<unsigned char>(event.m_nFirstMode & 0xFF);
    buffer += static_cast<short>(event.m_nSecondMode);
    buffer += event.m_dtDate;
    buffer += static_cast<unsigned char>(event.m_bFlag4);
    buffer += static_cast<unsigned char>(event.m_bFlag5);
    buffer += event.m_strEventText;
    CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(&event.m_CustomFieldValues, buffer);
    buffer += event.m_strText;
    buffer += static_cast<unsigned char>(event.m_bFlag6);
    buffer += static_cast<unsigned int>(event.m_nValue);
}

void ReadAddSuffix(CSCMChangelistAddEvent& event, const Gates& gates, char version, char letter,
                   CKRReqBuffer& buffer)
{
    event.m_bFlag1 = ReadU8(buffer);
    event.m_bFlag2 = ReadU8(buffer);
    event.m_bFlag3 = ReadU8(buffer);
    event.m_nFirstMode = ReadU8(buffer);
    // Read through a short to match the two bytes that WriteAddSuffix stores.
    short secondMode = 0;
    buffer.GetDetail(&secondMode);
    event.m_nSecondMode = secondMode;
    buffer.GetDetail(event.m_dtDate);
    event.m_bFlag4 = ReadU8(buffer);
    event.m_bFlag5 = ReadU8(buffer);
    buffer.GetDetail(event.m_strEventText);
    // In files before version 4 the add event ends with its text. The custom field values, the
    // second text, the sixth flag and the value keep what the event was built with.
    if (!gates.v4)
        return;
    std::unique_ptr<CSCMCustomFieldValueList> values(
        CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(buffer, version, letter));
    // The returned list is a separate object owned here, and its contents are copied into the
    // event. A null result leaves the event's own list untouched.
    if (values)
        event.m_CustomFieldValues.CopyFrom(*values);
    buffer.GetDetail(event.m_strText);
    event.m_bFlag6 = ReadU8(buffer);
    buffer.GetDetail(&event.m_nValue);
}

void WriteCheckInSuffix(const CSCMChangelistCheckInEvent& event, CKRReqBuffer& buffer)
{
    buffer += static_cast<unsigned char>(event.m_bFlag1);
    buffer += static_cast<unsigned char>(event.m_bFlag2);
    buffer += static_cast<unsigned char>(event.m_nMode & 0xFF);
    buffer += event.m_strText1;
    buffer += event.m_dtDate;
    buffer += static_cast<unsigned char>(event.m_bFlag3);
    // No count is stored for these flags: their number is fixed by the array in the event class.
    // Giving that array another length would change the layout for every file version at once.
    for (uint8_t flag : event.m_bFlags)
        buffer += static_cast<unsigned char>(flag);
    buffer += event.m_strEventText;
    buffer += static_cast<unsigned int>(event.m_nValue);
    buffer += event.m_strText2;
    buffer += event.m_strText3;
}

void ReadCheckInSuffix(CSCMChangelistCheckInEvent& event, const Gates& gates, CKRReqBuffer& buffer)
{
    event.m_bFlag1 = ReadU8(buffer);
    event.m_bFlag2 = ReadU8(buffer);
    event.m_nMode = ReadU8(buffer);
    buffer.GetDetail(event.m_strText1);
    buffer.GetDetail(event.m_dtDate);
    event.m_bFlag3 = ReadU8(buffer);
    for (uint8_t& flag : event.m_bFlags)
        flag = ReadU8(buffer);
    buffer.GetDetail(event.m_strEventText);
    // The check-in tail came with version 3, one version before the add-event tail, so the two
    // suffixes test different gates.
    if (!gates.v3)
        return;
    buffer.GetDetail(&event.m_nValue);
    buffer.GetDetail(event.m_strText2);
    buffer.GetDetail(event.m_strText3);
}

// True for the event types whose items the record holds.
bool IsStoredEventType(int32_t type)
{
    // WriteEvent and ReadEvent must agree on this set, as it decides whether anything follows the
    // type. If a type were dropped here, the items already stored for it would be read as the next
    // entries.
    return type == SCMEventOptionsAdd || type == SCMEventOptionsRemove || type == SCMEventOptionsRename ||
           type == SCMEventOptionsCheckIn || type == SCMEventOptionsCreateRepository;
}

void WriteEvent(const CSCMChangelistEvent& event, CKRReqBuffer& buffer)
{
    const int32_t type = event.GetType();
    buffer += static_cast<short>(type);
    if (!IsStoredEventType(type))
        return;  // the type alone: a reader drops the entry
    buffer += event.m_strBranchName;
    buffer += event.m_strRepositoryPath;
    buffer += event.m_strItemName;
    buffer += event.GetComment();
    buffer += event.m_strGroupingText;
    buffer += event.m_strExtraText;
    WriteAttachActions(event.m_AttachActions, buffer);
    // The class must match the type: a mismatch throws std::bad_cast, which
    // fails the save rather than writing items a reader would misread.
    switch (type) {
    // The items common to all types are in the buffer already when a cast throws, so that buffer
    // must be discarded. AppendFramedRecord, which frames the committed records, encodes into a
    // buffer of its own and so leaves its image untouched by a failed record.
    case SCMEventOptionsAdd: WriteAddSuffix(dynamic_cast<const CSCMChangelistAddEvent&>(event), buffer); break;
    case SCMEventOptionsRemove: {
        const auto& remove = dynamic_cast<const CSCMChangelistRemoveEvent&>(event);
        buffer += static_cast<unsigned char>(remove.GetBitmaskFromBools());
        // A reserved byte, written as 0. ReadEvent takes it and ignores its value, but it must
        // stay on both sides to keep the following bytes in place.
        buffer += static_cast<unsigned char>(0);
        break;
    }
    case SCMEventOptionsRename: {
        const auto& rename = dynamic_cast<const CSCMChangelistRenameEvent&>(event);
        buffer += rename.m_strNewName;
        buffer += static_cast<unsigned char>(rename.GetBitmaskFromBools());
        break;
    }
    case SCMEventOptionsCheckIn:
        WriteCheckInSuffix(dynamic_cast<const CSCMChangelistCheckInEvent&>(event), buffer);
        break;
    default: break;  // create repository: nothing more
    }
}

// The event of the next entry, or null for a type the record does not hold
// (its entry is the type alone).
std::unique_ptr<CSCMChangelistEvent> ReadEvent(const Gates& gates, char version, char letter, CKRReqBuffer& buffer)
{
    short type = 0;
    buffer.GetDetail(&type);
    // Such an entry was two bytes long, so the buffer already stands at the next one. Of three
    // stored entries add, unsupported type, rename, the changelist gets two events.
    if (!IsStoredEventType(type))
        return nullptr;
    // The class is chosen from the stored type, and the switch below relies on that for its static
    // casts. A null result is treated as a failed allocation because unsupported types were turned
    // away above.
    std::unique_ptr<CSCMChangelistEvent> event(CSCMChangelistEvent::ConstructEventOfType(type));
    if (!event) {
        LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
        throw 0;
    }
    buffer.GetDetail(event->m_strBranchName);
    buffer.GetDetail(event->m_strRepositoryPath);
    buffer.GetDetail(event->m_strItemName);
    CKRString comment;
    buffer.GetDetail(comment);
    event->SetComment(comment);
    buffer.GetDetail(event->m_strGroupingText);
    buffer.GetDetail(event->m_strExtraText);
    // The attach actions lie between the common texts and the items of the type, and their size
    // depends on the version, so they must be read before any suffix can be found.
    ReadAttachActions(event->m_AttachActions, gates, buffer);
    switch (type) {
    case SCMEventOptionsAdd:
        ReadAddSuffix(static_cast<CSCMChangelistAddEvent&>(*event), gates, version, letter, buffer);
        break;
    case SCMEventOptionsRemove: {
        auto& remove = static_cast<CSCMChangelistRemoveEvent&>(*event);
        remove.SetBoolsFromBitmask(ReadU8(buffer));
        ReadU8(buffer);  // reserved
        break;
    }
    case SCMEventOptionsRename: {
        auto& rename = static_cast<CSCMChangelistRenameEvent&>(*event);
        buffer.GetDetail(rename.m_strNewName);
        rename.SetBoolsFromBitmask(ReadU8(buffer));
        break;
    }
    case SCMEventOptionsCheckIn:
        ReadCheckInSuffix(static_cast<CSCMChangelistCheckInEvent&>(*event), gates, buffer);
        break;
    default: break;
    }
    return event;
}
}  // namespace

// Appends to the buffer and adds no length of its own; the caller frames the record. The
// changelist must not be null. The output should depend on the changelist alone, because
// AppendToHistory compares the encoded bytes with the newest stored record to see whether an
// append was made already.
void CRepositoryDatabase::WriteOneChangelistToBuffer(const CSCMChangelist* changelist, CKRReqBuffer& buffer)
{
    // The record id must stay the first four bytes: WalkCommittedIDs reads it straight from the
    // start of the body, without decoding the rest.
    buffer += static_cast<unsigned int>(changelist->GetDBRecordID());
    buffer += changelist->m_strName;
    buffer += changelist->m_strBranchName;
    buffer += changelist->m_strOwner;
    buffer += changelist->m_strGroupingText;
    // Written as it stands. A move to the committed history clears the flag in the changelist
    // before encoding it.
    buffer += static_cast<unsigned char>(changelist->m_bPending);
    buffer += changelist->m_dtDate;
    WriteCounted(buffer, changelist->GetEventCount(), [changelist](unsigned int i) { return changelist->GetEventAt(i); },
                 WriteEvent);
    const CSCMFixDefectActionList& fixes = changelist->m_FixDefectActions;
    WriteCounted(buffer, fixes.GetCount(), [&fixes](unsigned int i) { return fixes.GetFixDefectAction(i); },
                 WriteFixDefectAction);
    // Last in the record, so that a version 2 record, which has no such list, simply ends after
    // the fix-defect actions.
    WriteAttachActions(changelist->m_AttachActions, buffer);
}

// The buffer must stand at the first byte of the record body, where LoadRecord puts it. The result
// belongs to the caller and is never null: damage and failed allocation leave as exceptions, so a
// null from LoadRecord means that the bytes could not be loaded.
CSCMChangelist* CRepositoryDatabase::ReadOneChangelistFromBuffer(CKRReqBuffer& buffer, char version, char letter)
{
    const Gates gates = GatesFor(version, letter);
    // Held by a unique_ptr to the end, so that a throw from any of the nested readers frees the
    // changelist with all that was added to it.
    std::unique_ptr<CSCMChangelist> changelist = Allocate<CSCMChangelist>();
    buffer.GetDetail(&changelist->m_nDBRecordID);
    buffer.GetDetail(changelist->m_strName);
    buffer.GetDetail(changelist->m_strBranchName);
    buffer.GetDetail(changelist->m_strOwner);
    buffer.GetDetail(changelist->m_strGroupingText);
    changelist->m_bPending = ReadU8(buffer);
    buffer.GetDetail(changelist->m_dtDate);

    // The smallest entry is a type alone, so the count is checked against only two bytes for each
    // event.
    const unsigned int eventCount = ReadCount(buffer, kMinEventEntryBytes);
    for (unsigned int i = 0; i < eventCount; ++i) {
        std::unique_ptr<CSCMChangelistEvent> event = ReadEvent(gates, version, letter, buffer);
        // A null event is an entry of an unsupported type and is passed over without counting as
        // damage.
        if (event && changelist->AddEventToList(event.get()))
            event.release();
    }
    const unsigned int fixCount = ReadCount(buffer, kMinFixDefectBytes);
    for (unsigned int i = 0; i < fixCount; ++i) {
        std::unique_ptr<CSCMFixDefectAction> action = Allocate<CSCMFixDefectAction>();
        ReadFixDefectAction(*action, buffer);
        if (changelist->m_FixDefectActions.AddFixDefectActionToList(action.get()))
            action.release();
    }
    if (gates.v3)
        ReadAttachActions(changelist->m_AttachActions, gates, buffer);
    return changelist.release();
}
