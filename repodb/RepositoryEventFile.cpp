// Event files: a version byte 3, the letter 'e', length-framed records and
// a closing u32 0. Versions 1 and 2 hold Latin-1 strings and no changelist
// fields; they are rewritten as version 3 when read with old formats
// allowed.
#include "RepositoryDatabase.h"
#include "RepositoryFileFrame.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRReqBuffer.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <typeinfo>

namespace
{
constexpr uint8_t kEventFileVersion = 3;
constexpr unsigned int kMaxCommentChars = 4096;

void LogCorrupt(const CKRString& path)
{
    RepositoryFileFrame::LogText(1, "Repository database file error, event file corrupt: ", path);
}

void PutU32(unsigned char* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetU32(const unsigned char* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

// ---- custom field values in their repository (table) form -------------

void WriteValueTable(const CSCMCustomFieldValueList* values, CKRReqBuffer& buffer)
{
    const unsigned int count = values != nullptr ? values->GetCount() : 0;
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i) {
        const CSCMCustomFieldValue* value = values->FetchCustomFieldValueAt(i);
        const int type = value != nullptr ? static_cast<int>(value->GetType()) : 0;
        const bool valid = value != nullptr && CSCMCustomFieldValue::IsKnownType(type) &&
                           (type == 7 || value->HasValue() || (type == 2 && value->GetIntValue() != nullptr));
        if (!valid) {
            LogMessage(1, "Custom field value list includes invalid data.", 0, nullptr, nullptr);
            throw 0;
        }
        buffer += type;
        buffer += value->GetFieldID();
        switch (type) {
        case 2: buffer += static_cast<int>(*value->GetIntValue()); break;
        case 3: buffer += *value->GetFloatValue(); break;
        case 6: buffer += *value->GetDateTimeValue(); break;
        case 7: buffer += static_cast<int>(value->GetCheckBoxValue()); break;
        default: buffer += *value->GetTextValue(); break;
        }
    }
}

// A new list of the stored values, or null for a count of 0.
CSCMCustomFieldValueList* ReadValueTable(CKRReqBuffer& buffer)
{
    unsigned int count = 0;
    buffer.GetDetail(&count);
    if (count == 0)
        return nullptr;
    if (!buffer.CheckCountFits(count, 12))  // type, id and the smallest value
        throw 0;
    auto list = std::make_unique<CSCMCustomFieldValueList>();
    for (unsigned int i = 0; i < count; ++i) {
        int type = 0;
        unsigned int fieldId = 0;
        buffer.GetDetail(&type);
        buffer.GetDetail(&fieldId);
        void* stored = nullptr;
        switch (type) {
        case 1: case 4: case 5: {
            auto text = std::make_unique<CKRString>();
            buffer.GetDetail(*text);
            stored = text.release();
            break;
        }
        case 2: {
            int number = 0;
            buffer.GetDetail(&number);
            stored = new int32_t(number);
            break;
        }
        case 3: {
            double number = 0;
            buffer.GetDetail(&number);
            stored = new double(number);
            break;
        }
        case 6: {
            auto date = std::make_unique<CVKDateTime>();
            buffer.GetDetail(*date);
            stored = date.release();
            break;
        }
        case 7: {
            int flag = 0;
            buffer.GetDetail(&flag);
            stored = reinterpret_cast<void*>(static_cast<intptr_t>(flag != 0 ? 1 : 0));
            break;
        }
        default:
            LogMessage(1, "Stored custom field type in repository is invalid.", 0, nullptr, nullptr);
            throw 0;
        }
        list->AddCustomFieldValue(
            new CSCMCustomFieldValue(static_cast<CSCMCustomField::enumSCMCustomFieldType>(type), fieldId, stored));
    }
    return list.release();
}

// ---- the record body -----------------------------------------------------

// The members of the event's own class, in the stored order of its type.
void WriteTypeExtras(const CSCMEvent& event, CKRReqBuffer& buffer)
{
    const short type = event.m_nEventType;
    switch (type) {
    case 2: buffer += static_cast<const CSCMEventAddedToBranch&>(event).m_branchName; break;
    case 15: case 16: buffer += static_cast<const CSCMEventSharedFile&>(event).m_sharedText; break;
    case 22: case 23: case 24: buffer += static_cast<const CSCMEventDestroyed&>(event).m_destroyedName; break;
    case 3: case 5: case 6: case 12: case 13: case 14: case 29: {
        const auto& e = static_cast<const CSCMEventAddedFromBranch&>(event);
        buffer += e.m_branchName;
        buffer += e.m_branchVersion;
        break;
    }
    case 17: case 20: case 21: {
        const auto& e = static_cast<const CSCMEventRenamed&>(event);
        buffer += e.m_oldName;
        buffer += e.m_newName;
        break;
    }
    case 26: {
        const auto& e = static_cast<const CSCMEventBranchOwnerChange&>(event);
        buffer += e.m_oldOwner;
        buffer += e.m_newOwner;
        break;
    }
    case 25: {
        const auto& e = static_cast<const CSCMEventBranchTypeChange&>(event);
        buffer += e.m_previousOwner;
        buffer += static_cast<short>(e.m_nOldType);
        buffer += static_cast<short>(e.m_nNewType);
        break;
    }
    case 27: case 28: {
        const auto& e = static_cast<const CSCMEventRollbackPromoteRebase&>(event);
        buffer += static_cast<unsigned char>(e.m_nAction & 0xFF);
        buffer += e.m_branchName;
        buffer += e.m_branchVersion;
        break;
    }
    case 30: {
        const auto& e = static_cast<const CSCMEventCustomFieldChanged&>(event);
        WriteValueTable(e.GetOldValues(), buffer);
        buffer += static_cast<unsigned char>(0);
        WriteValueTable(e.GetNewValues(), buffer);
        break;
    }
    case 31: {
        const auto& e = static_cast<const CSCMEventStateChanged&>(event);
        buffer += static_cast<unsigned int>(e.m_nOldStateID);
        buffer += e.m_oldStateText;
        buffer += static_cast<short>(e.m_nValue);
        buffer += static_cast<unsigned int>(e.m_nNewStateID);
        buffer += e.m_newStateText;
        break;
    }
    default: break;
    }
}

void ReadTypeExtras(CSCMEvent& event, CKRReqBuffer& buffer)
{
    switch (event.m_nEventType) {
    case 2: buffer.GetDetail(static_cast<CSCMEventAddedToBranch&>(event).m_branchName); break;
    case 15: buffer.GetDetail(static_cast<CSCMEventSharedFile&>(event).m_sharedText); break;
    case 16:
        if (buffer.GetBytesRemaining() > 0)
            buffer.GetDetail(static_cast<CSCMEventSharedFile&>(event).m_sharedText);
        break;
    case 22: case 23: case 24: buffer.GetDetail(static_cast<CSCMEventDestroyed&>(event).m_destroyedName); break;
    case 3: case 5: case 6: case 12: case 13: case 14: case 29: {
        auto& e = static_cast<CSCMEventAddedFromBranch&>(event);
        buffer.GetDetail(e.m_branchName);
        buffer.GetDetail(e.m_branchVersion);
        break;
    }
    case 17: case 20: case 21: {
        auto& e = static_cast<CSCMEventRenamed&>(event);
        buffer.GetDetail(e.m_oldName);
        buffer.GetDetail(e.m_newName);
        break;
    }
    case 26: {
        auto& e = static_cast<CSCMEventBranchOwnerChange&>(event);
        buffer.GetDetail(e.m_oldOwner);
        buffer.GetDetail(e.m_newOwner);
        break;
    }
    case 25: {
        auto& e = static_cast<CSCMEventBranchTypeChange&>(event);
        buffer.GetDetail(e.m_previousOwner);
        buffer.GetDetail(&e.m_nOldType);
        buffer.GetDetail(&e.m_nNewType);
        break;
    }
    case 27: case 28: {
        auto& e = static_cast<CSCMEventRollbackPromoteRebase&>(event);
        unsigned char action = 0;
        buffer.GetDetail(&action);
        e.m_nAction = action;
        buffer.GetDetail(e.m_branchName);
        buffer.GetDetail(e.m_branchVersion);
        break;
    }
    case 30: {
        auto& e = static_cast<CSCMEventCustomFieldChanged&>(event);
        e.SetOldValues(ReadValueTable(buffer));
        unsigned char separator = 0;
        buffer.GetDetail(&separator);
        e.SetNewValues(ReadValueTable(buffer));
        break;
    }
    case 31: {
        auto& e = static_cast<CSCMEventStateChanged&>(event);
        buffer.GetDetail(&e.m_nOldStateID);
        buffer.GetDetail(e.m_oldStateText);
        buffer.GetDetail(&e.m_nValue);
        buffer.GetDetail(&e.m_nNewStateID);
        buffer.GetDetail(e.m_newStateText);
        break;
    }
    default: break;
    }
}

// The record body of event under owner, in buffer after its header.
void BuildRecordBody(const CKRString& owner, const CSCMEvent& event, CKRReqBuffer& buffer)
{
    // An event whose class does not match its type code is stored with the
    // extras of a default event of that type, so the record stays readable.
    const CSCMEvent* source = &event;
    std::unique_ptr<CSCMEvent> probe(CSCMEvent::ConstructEventOfType(event.m_nEventType));
    if (probe && typeid(*probe) != typeid(event))
        source = probe.get();

    buffer.ClearBuffer();
    buffer += owner;
    buffer += static_cast<short>(event.m_nEventType);
    buffer += event.m_date;
    buffer += event.m_label;
    buffer += event.m_version;
    buffer += event.m_comment;
    buffer += event.m_author;
    buffer += event.m_changelistName;
    buffer += static_cast<unsigned int>(event.m_nChangelistID);
    WriteTypeExtras(*source, buffer);
}

// Reads the fields after owner and type into a new event of that type.
CSCMEvent* ReadRecordEvent(short type, uint8_t version, CKRReqBuffer& body)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(type));
    if (!event) {
        LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
        throw 0;
    }
    event->m_nEventType = type;
    body.GetDetail(event->m_date);
    body.GetDetail(event->m_label);
    body.GetDetail(event->m_version);
    body.GetDetail(event->m_comment);
    event->m_comment.TruncateAfterChar(kMaxCommentChars);
    body.GetDetail(event->m_author);
    if (version >= 2) {
        body.GetDetail(event->m_changelistName);
        body.GetDetail(&event->m_nChangelistID);
    } else {
        event->m_changelistName.Empty();
        event->m_nChangelistID = 0xFFFFFFFF;
    }
    ReadTypeExtras(*event, body);
    return event.release();
}

// ---- walking an open event file --------------------------------------------

// Header check of an event file opened for an in-place change or an
// append. 1: current version; 0: refused (logged); -1: an older version
// that the caller may rewrite first.
int CheckHeaderForChange(CKRFile& file, const CKRString& path, bool allowOld)
{
    uint8_t header[2] = {0, 0};
    file.SeekToBegin();
    if (file.Read(header, 2) != 2 || header[0] < 1 || header[0] > kEventFileVersion || header[1] != 'e') {
        RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
        return 0;
    }
    if (header[0] == kEventFileVersion)
        return 1;
    if (!allowOld) {
        RepositoryFileFrame::LogText(1, "Old DB file format - ", path);
        return 0;
    }
    return -1;
}

// Rewrites an older event file as the current version.
bool RewriteOldEventFile(const CKRString& path)
{
    CSCMEventList scratch;
    return CRepositoryDatabase::ReadSCMEventListForFileFromFile(path, CKRString(), false, scratch, true, 0,
                                                                nullptr, SCMEventUnknown);
}

// Opens an existing event file read-write in the current version, first
// rewriting an older one when allowOld. 1 open; 0 missing; -1 failure.
int OpenForChange(CKRFile& file, const CKRString& path, bool allowOld)
{
    if (!CKRFile::DoesFileExist(path))
        return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!file.OpenReadWrite()) {
            CRepositoryDatabase::LogFileErrorMsg(2, file);
            return -1;
        }
        const int header = CheckHeaderForChange(file, path, allowOld);
        if (header == 1)
            return 1;
        file.Close();
        if (header == 0 || attempt == 1 || !RewriteOldEventFile(path))
            return -1;
    }
    return -1;
}

// Calls visit(owner, type, body) for every record of an open current
// event file; visit returns true to negate the record's type in place.
bool NegateMatchingRecords(CKRFile& file, const CKRString& path,
                           const std::function<bool(const CKRString&, short, CKRReqBuffer&)>& visit)
{
    const unsigned int fileLength = file.GetLength();
    unsigned int position = 2;
    CKRReqBuffer body;
    while (position + 4 <= fileLength) {
        unsigned char lengthBytes[4];
        file.SeekTo(position);
        if (file.Read(lengthBytes, 4) != 4)
            break;
        const uint32_t length = GetU32(lengthBytes);
        if (length == 0)
            return true;
        if (length > fileLength - position - 4) {
            LogCorrupt(path);
            return false;
        }
        body.ClearBuffer();
        if (body.LoadDetailFromFile(file, length) != static_cast<int>(length)) {
            LogCorrupt(path);
            return false;
        }
        body.m_bStrict = true;
        body.m_nPosition = CKRReqBuffer::kHeaderSize;
        CKRString owner;
        short type = 0;
        body.GetDetail(owner);
        const unsigned int typeOffset = position + 4 + body.m_nPosition - CKRReqBuffer::kHeaderSize;
        body.GetDetail(&type);
        if (type > 0 && visit(owner, type, body)) {
            const short negated = static_cast<short>(-type);
            const unsigned char bytes[2] = {static_cast<unsigned char>(negated & 0xFF),
                                            static_cast<unsigned char>((negated >> 8) & 0xFF)};
            if (!file.SeekTo(typeOffset) || file.Write(bytes, 2) != 2) {
                CRepositoryDatabase::LogFileErrorMsg(1, file);
                return false;
            }
        }
        position += 4 + length;
    }
    return true;
}

// Appends every (owner, event) pair through one file opened (or created)
// here, after the header checks of an existing file.
bool AppendRecords(const CKRString& path, const CKRStringList* owners, const CKRString* owner,
                   const CSCMEventList* events, const CSCMEvent* event, bool allowOld)
{
    CKRFile file(path);
    if (OpenForChange(file, path, allowOld) < 0)
        return false;
    CKRReqBuffer buffer;
    if (event != nullptr)
        return CRepositoryDatabase::AppendSCMEventInfoToFile(file, *owner, *event, buffer);
    const unsigned int count = events->GetCount();
    for (unsigned int i = 1; i <= count; ++i) {
        const CKRString* name = owners->GetStringAt(i);
        const CSCMEvent* item = events->FetchSCMEventAt(i);
        if (name == nullptr || item == nullptr)
            return false;
        if (!CRepositoryDatabase::AppendSCMEventInfoToFile(file, *name, *item, buffer))
            return false;
    }
    return true;
}
}  // namespace

// ---- appending ------------------------------------------------------------

bool CRepositoryDatabase::AppendSCMEventInfoToFile(CKRFile& file, const CKRString& owner,
                                                   const CSCMEvent& event, CKRReqBuffer& buffer)
{
    try {
        const CKRString path = file.GetFileName();
        if (!file.IsOpen()) {
            if (CKRFile::DoesFileExist(path))
                return false;
            const unsigned char empty[6] = {kEventFileVersion, 'e', 0, 0, 0, 0};
            if (!file.OpenReadWriteCreate() || file.Write(empty, 6) != 6) {
                CRepositoryDatabase::LogFileErrorMsg(2, file);
                return false;
            }
        }
        const unsigned int end = file.GetLength();
        unsigned char closing[4] = {1, 1, 1, 1};
        if (end < 6 || !file.SeekTo(end - 4) || file.Read(closing, 4) != 4 || GetU32(closing) != 0) {
            LogCorrupt(path);
            return false;
        }
        BuildRecordBody(owner, event, buffer);
        const unsigned int bodyLength = buffer.GetLength() - CKRReqBuffer::kHeaderSize;

        // The record and a new closing 0 go behind the old closing 0; the
        // old 0 becomes the record's length last, so until then every
        // reader still ends where the file ended before.
        buffer += static_cast<unsigned int>(0);
        unsigned char lengthBytes[4];
        PutU32(lengthBytes, bodyLength);
        const bool written = file.SeekTo(end) &&
                             file.Write(buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize, bodyLength + 4) ==
                                 static_cast<int>(bodyLength + 4) &&
                             file.SeekTo(end - 4) && file.Write(lengthBytes, 4) == 4;
        if (!written) {
            CRepositoryDatabase::LogFileErrorMsg(1, file);
            const unsigned char zero[4] = {0, 0, 0, 0};
            file.SeekTo(end - 4);
            file.Write(zero, 4);
            if (::truncate(path.GetSafeStringPtr(), static_cast<off_t>(end)) != 0)
                LogCorrupt(path);
            return false;
        }
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::AppendSCMEventInfoToFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteSCMEventInfoToFile(const CKRString& path, const CKRString& owner,
                                                  const CSCMEvent& event, bool allowOld)
{
    try {
        return AppendRecords(path, nullptr, &owner, nullptr, &event, allowOld);
    } catch (...) {
        CKRString where("CRepositoryDatabase::WriteSCMEventInfoToFile ");
        where += path;
        LogMessageForException(1, where.GetSafeStringPtr(), 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::WriteSCMEventInfosToFile(const CKRString& path, const CKRStringList& owners,
                                                   const CSCMEventList& events, bool allowOld)
{
    try {
        return AppendRecords(path, &owners, nullptr, &events, nullptr, allowOld);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteSCMEventInfoToFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::BuildFullRepoObjEventDBFileName(const CRepositoryObj& obj, CKRString& path) const
{
    return BuildFullRepoObjDBFileName(obj, "_event.rpo", path);
}

bool CRepositoryDatabase::EventFileOfRepository(const CRepositoryObj& obj, CKRString& path) const
{
    if (!CheckInitialized())
        return false;
    return BuildFullRepoObjEventDBFileName(obj, path);
}

bool CRepositoryDatabase::WriteSCMEventInfo(const CRepositoryFile& file, const CSCMEvent& event)
{
    CKRString path;
    if (file.m_pParent == nullptr || !EventFileOfRepository(*file.m_pParent, path))
        return false;
    return WriteSCMEventInfoToFile(path, file.GetArchiveName(), event, m_bAllowOldFormat);
}

bool CRepositoryDatabase::WriteSCMEventInfo(const CRepositoryObj& obj, const CSCMEvent& event)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return WriteSCMEventInfoToFile(path, obj.m_name, event, m_bAllowOldFormat);
}

// ---- in-place changes --------------------------------------------------------

bool CRepositoryDatabase::RemoveSCMEventsForDestroyedRepoOrFile(const CRepositoryObj& obj, const CKRString& name)
{
    try {
        CKRString path;
        if (!EventFileOfRepository(obj, path))
            return false;
        CKRFile file(path);
        const int open = OpenForChange(file, path, m_bAllowOldFormat);
        if (open <= 0)
            return open == 0;
        return NegateMatchingRecords(file, path, [&](const CKRString& owner, short, CKRReqBuffer&) {
            return owner.Compare(name) == 0;
        });
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::RemoveSCMEventsForDestroyedRepoOrFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReplaceSCMEventLabeledInfo(const CRepositoryObj& obj, const CSCMEventLabeled& event)
{
    try {
        CKRString path;
        if (!EventFileOfRepository(obj, path))
            return false;
        CKRFile file(path);
        const int open = OpenForChange(file, path, m_bAllowOldFormat);
        if (open < 0)
            return false;
        if (open > 0) {
            const bool walked = NegateMatchingRecords(file, path, [&](const CKRString& owner, short type,
                                                                      CKRReqBuffer& body) {
                if (type != SCMEventLabeled || owner.Compare(obj.m_name) != 0)
                    return false;
                CVKDateTime date;
                CKRString label;
                body.GetDetail(date);
                body.GetDetail(label);
                return label.Compare(event.m_label, true) == 0;
            });
            if (!walked)
                return false;
        }
        CKRReqBuffer buffer;
        return AppendSCMEventInfoToFile(file, obj.m_name, event, buffer);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReplaceSCMEventLabeledInfo", 0, nullptr, nullptr);
        return false;
    }
}

// ---- reading -------------------------------------------------------------------

bool CRepositoryDatabase::ReadSCMEventListForFileFromFile(const CKRString& path, const CKRString& owner,
                                                          bool repoOnly, CSCMEventList& list, bool allowOld,
                                                          int mode, CKRStringList* names,
                                                          SCMEventType typeFilter)
{
    CKRFile file(path);
    if (!CKRFile::DoesFileExist(path))
        return true;
    if (!file.OpenReadOnly()) {
        CRepositoryDatabase::LogFileErrorMsg(2, file);
        return false;
    }
    uint8_t header[2] = {0, 0};
    if (file.Read(header, 2) != 2 || header[0] < 1 || header[0] > kEventFileVersion || header[1] != 'e') {
        file.Close();
        if (mode == 2) {
            CKRString aside(path);
            aside += "~~";
            kr_rename(path, aside);
        } else {
            RepositoryFileFrame::LogText(1, "Invalid DB file format - ", path);
        }
        return false;
    }
    const uint8_t version = header[0];
    if (version != kEventFileVersion && !allowOld) {
        RepositoryFileFrame::LogText(1, "Old DB file format - ", path);
        return false;
    }

    const bool rewrite = version != kEventFileVersion || mode == 2;
    const CKRString tempPath = RepositoryFileFrame::Sibling(path, ".~po");
    CKRFile temp(tempPath);
    if (rewrite)
        kr_remove(tempPath);  // a leftover of an earlier run is not reused
    CKRReqBuffer scratch;

    bool ok = true;
    bool damaged = false;  // reading stopped at damage
    const unsigned int fileLength = file.GetLength();
    unsigned int position = 2;
    CKRReqBuffer body;
    while (position + 4 <= fileLength) {
        unsigned char lengthBytes[4];
        if (file.Read(lengthBytes, 4) != 4)
            break;
        const uint32_t length = GetU32(lengthBytes);
        if (length == 0)
            break;
        body.ClearBuffer();
        if (length > fileLength - position - 4 ||
            body.LoadDetailFromFile(file, length) != static_cast<int>(length)) {
            damaged = true;
            if (mode != 2) {
                LogCorrupt(path);
                ok = false;
            }
            break;
        }
        position += 4 + length;
        body.m_bStrict = true;
        body.SetUTF8Encoded(version >= 3);
        body.m_nPosition = CKRReqBuffer::kHeaderSize;

        CSCMEvent* event = nullptr;
        try {
            CKRString recordOwner;
            short type = 0;
            body.GetDetail(recordOwner);
            body.GetDetail(&type);
            if (type < 1)
                continue;  // removed record: dropped by a rewrite too
            const bool ownerMatches = owner.IsEmpty() || recordOwner.Compare(owner) == 0;
            if (!rewrite && !ownerMatches)
                continue;
            event = ReadRecordEvent(type, version, body);
            if (rewrite && !AppendSCMEventInfoToFile(temp, recordOwner, *event, scratch)) {
                delete event;
                ok = false;
                break;
            }
            bool keep = typeFilter == SCMEventUnknown || type == typeFilter;
            if (keep && !(owner.IsEmpty() && !repoOnly))
                keep = ownerMatches && (repoOnly ? event->m_version.IsEmpty() : !event->m_version.IsEmpty());
            if (keep) {
                list.AddSCMEventToList(event, false);
                if (names != nullptr)
                    names->AddStringToList(recordOwner);
            } else {
                delete event;
            }
        } catch (...) {
            delete event;
            ok = false;
            damaged = true;
            if (mode != 2) {
                CKRString where("CRepositoryDatabase::ReadSCMEventListForFileFromFile ");
                where += path;
                LogMessageForException(1, where.GetSafeStringPtr(), 0, nullptr, nullptr);
            }
            break;
        }
    }
    file.Close();
    if (temp.IsOpen())
        temp.Flush();  // the rewritten file is on disk before it replaces the old one
    temp.Close();

    if (names == nullptr && mode == 0)
        list.Sort();
    if (rewrite) {
        // A sound file without a single live record is rewritten as an
        // empty one rather than left absent.
        if (!damaged && !CKRFile::DoesFileExist(tempPath)) {
            const unsigned char empty[6] = {kEventFileVersion, 'e', 0, 0, 0, 0};
            CKRFile emptyFile(tempPath);
            if (emptyFile.OpenReadWriteCreate() && emptyFile.Write(empty, 6) == 6)
                emptyFile.Flush();
        }
        const CKRString savepoint = RepositoryFileFrame::Sibling(path, ".rp~");
        kr_rename(path, savepoint);
        ok = kr_rename(tempPath, path);
    }
    return ok;
}

bool CRepositoryDatabase::ReadSCMEventListForFile(const CRepositoryFile& file, CSCMEventList& list)
{
    try {
        CKRString path;
        if (file.m_pParent == nullptr || !EventFileOfRepository(*file.m_pParent, path))
            return false;
        return ReadSCMEventListForFileFromFile(path, file.GetArchiveName(), false, list, m_bAllowOldFormat, 0,
                                               nullptr, SCMEventUnknown);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadSCMEventListForRepo(const CRepositoryObj& obj, CSCMEventList& list, int mode)
{
    try {
        CKRString path;
        if (!EventFileOfRepository(obj, path))
            return false;
        const bool ok = ReadSCMEventListForFileFromFile(path, CKRString(), true, list, m_bAllowOldFormat,
                                                        mode == 2 ? 1 : mode, nullptr, SCMEventUnknown);
        if (ok || mode == 0)
            return ok;
        RepositoryFileFrame::LogHadProblem(path);
        if (mode != 2) {
            LogMessage(1,
                       "File will be reintialized with any data recovered from corrupt file. Some history "
                       "information may be lost.",
                       0, nullptr, nullptr);
            return false;
        }
        LogMessage(1,
                   "Reintializing with any data recovered from corrupt file. Some history information may be lost.",
                   0, nullptr, nullptr);
        // The first read already holds the repository's readable events;
        // the repair read only rewrites the file.
        CSCMEventList recovered;
        return ReadSCMEventListForFileFromFile(path, CKRString(), false, recovered, m_bAllowOldFormat, 2, nullptr,
                                               SCMEventUnknown);
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::ReadSCMEventListForFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadAllStateChangeEventsForAllFilesInRepo(const CRepositoryObj& obj,
                                                                    CSCMEventList& list, CKRStringList& names)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), false, list, false, 0, &names, SCMEventStateChanged);
}

bool CRepositoryDatabase::ReadAllDeletedEventsForAllFilesInRepo(const CRepositoryObj& obj, CSCMEventList& list,
                                                                CKRStringList& names)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), false, list, false, 0, &names, SCMEventDeleted);
}

bool CRepositoryDatabase::ReadAllDeletedEventsForRepo(const CRepositoryObj& obj, CSCMEventList& list)
{
    CKRString path;
    if (!EventFileOfRepository(obj, path))
        return false;
    return ReadSCMEventListForFileFromFile(path, CKRString(), true, list, false, 0, nullptr, SCMEventDeleted);
}
