/*
 * Moves the pending operations of a changelist to and from a request buffer and tells whether one
 * of them touches a given file. The list writer puts a type code in front of each event; the list
 * reader hands that code to ConstructEventOfType to get the right concrete class, which then reads
 * its own fields. Fields carry no names in the bytes, so each reader must follow its writer's
 * order exactly. Copying an event or a list goes through the same byte form, so a field left out
 * of it is lost in copies too.
 */
#include "SCMChangelistEvent.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMListForms.h"
#include "SCMOwnedList.h"

#include <memory>
#include <new>
#include <typeinfo>

namespace
{

// True when path is root or lies below it, by whole path components,
// ignoring case: "Main/Old" and "main/old/deep" are at or below "Main/Old",
// "Main/Older" is not. An empty root covers nothing.
bool IsPathAtOrBelow(const CKRString& path, const CKRString& root)
{
    // Without this test an empty path and an empty root would compare equal below and count as
    // covered.
    if (root.IsEmpty())
        return false;
    if (path.Compare(root, true) == 0)
        return true;
    const char* text = path.GetSafeStringPtr();
    // Each '/' ends a prefix that is compared whole. For "main/old/deep" and root "Main/Old" the
    // slashes stand at 4 and 8: "main" differs, "main/old" matches. Starting at 1 keeps a leading
    // '/' from giving an empty prefix.
    for (unsigned int i = 1; i < path.GetLength(); ++i)
        if (text[i] == '/' && path.Left(static_cast<int>(i)).Compare(root, true) == 0)
            return true;
    return false;
}

// The path a removal covers: the repository path and the item name joined
// with '/', without a trailing '/'.
CKRString RemovedPath(const CSCMChangelistEvent& event)
{
    CKRString path(event.m_strRepositoryPath);
    if (path.GetLength() == 0 || path[path.GetLength() - 1] != '/')
        path += '/';
    path += event.m_strItemName;
    // An empty item name leaves "Main/" here; it must become "Main", because the prefixes compared
    // in IsPathAtOrBelow stop before their '/'.
    path.TrimRightAscii("/");
    return path;
}

bool CoversRecursively(const CSCMChangelistEvent& event, const CKRString& directory)
{
    // The options are a sibling base of the event, so the cast goes across the object. A null
    // result ends the test before removal is used.
    const auto* removal = dynamic_cast<const CSCMRemoveEventOptions*>(&event);
    return removal != nullptr && event.GetType() == SCMEventOptionsRemove && removal->m_bRecursive != 0 &&
           IsPathAtOrBelow(directory, RemovedPath(event));
}

} // namespace

// --- CSCMChangelistEvent ---

CSCMChangelistEvent::~CSCMChangelistEvent() = default;

bool CSCMChangelistEvent::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strBranchName);
    buffer.GetDetail(m_strRepositoryPath);
    buffer.GetDetail(m_strItemName);
    buffer.GetDetail(m_strGroupingText);
    buffer.GetDetail(m_strExtraText);
    // Emptied before the presence byte is looked at, so that an event being read again does not
    // keep its old actions when the byte is 0.
    m_AttachActions.EmptyListAndDeleteContents();
    // After a 0 the next bytes already belong to the options part; reading a list here would
    // consume them.
    if (records::ReadU8(buffer) == 0)
        return true;
    return m_AttachActions.ReadMembersFromReqBuffer(buffer);
}

bool CSCMChangelistEvent::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strBranchName;
    buffer += m_strRepositoryPath;
    buffer += m_strItemName;
    buffer += m_strGroupingText;
    buffer += m_strExtraText;
    const bool hasActions = m_AttachActions.GetCount() > 0;
    buffer += static_cast<unsigned char>(hasActions ? 1 : 0);
    if (hasActions)
        m_AttachActions.WriteMembersToReqBuffer(buffer);
    // The event part gives true on every path, so a false from a concrete event comes from its
    // options part.
    return true;
}

void CSCMChangelistEvent::CopyFrom(const CSCMChangelistEvent& other)
{
    // The classes differ in their byte form (an add event ends with its own text, a rename does
    // not), so only an object of exactly the same class can read what other writes.
    if (typeid(other) == typeid(*this))
        SCMRecord::CopyByForm(*this, other);
}

// The event text of add and check-in events takes no part either: two check-ins that differ only
// there are equal.
bool CSCMChangelistEvent::Compare(const CSCMChangelistEvent* other) const
{
    return other != nullptr && m_strBranchName.Compare(other->m_strBranchName, false) == 0 &&
           m_strRepositoryPath.Compare(other->m_strRepositoryPath, false) == 0 &&
           m_strItemName.Compare(other->m_strItemName, false) == 0 &&
           m_strGroupingText.Compare(other->m_strGroupingText, false) == 0 &&
           m_strExtraText.Compare(other->m_strExtraText, false) == 0 && GetType() == other->GetType();
}

const char* CSCMChangelistEvent::GetNameForEventType() const
{
    return GetEventOptTypeName(GetType());
}

CSCMEventOptions* CSCMChangelistEvent::OptionsPart()
{
    return IsChangelistEventType(GetType()) ? dynamic_cast<CSCMEventOptions*>(this) : nullptr;
}

const CSCMEventOptions* CSCMChangelistEvent::OptionsPart() const
{
    return IsChangelistEventType(GetType()) ? dynamic_cast<const CSCMEventOptions*>(this) : nullptr;
}

const CKRString& CSCMChangelistEvent::GetComment() const
{
    // The result is a reference, so the empty text has to outlive the call.
    static const CKRString empty;
    const CSCMEventOptions* options = OptionsPart();
    return options != nullptr ? options->m_strComment : empty;
}

void CSCMChangelistEvent::SetComment(const CKRString& comment)
{
    if (CSCMEventOptions* options = OptionsPart())
        options->m_strComment = comment;
}

// Keep these cases the same as in ConstructEventOfType: the list writer asks this method and the
// reader asks that one, so a type known only here would be written but stop the reader.
bool CSCMChangelistEvent::IsChangelistEventType(int32_t type)
{
    switch (type)
    {
    case SCMEventOptionsAdd:
    case SCMEventOptionsRemove:
    case SCMEventOptionsRename:
    case SCMEventOptionsCheckIn:
    case SCMEventOptionsCreateRepository:
    case SCMEventOptionsCopy:
        return true;
    default:
        return false;
    }
}

// Null also stands for failed allocation, and the list reader ends with false in both cases.
CSCMChangelistEvent* CSCMChangelistEvent::ConstructEventOfType(int32_t type)
{
    switch (type)
    {
    case SCMEventOptionsAdd:
        return new (std::nothrow) CSCMChangelistAddEvent;
    case SCMEventOptionsRemove:
        return new (std::nothrow) CSCMChangelistRemoveEvent;
    case SCMEventOptionsRename:
        return new (std::nothrow) CSCMChangelistRenameEvent;
    case SCMEventOptionsCheckIn:
        return new (std::nothrow) CSCMChangelistCheckInEvent;
    case SCMEventOptionsCreateRepository:
        return new (std::nothrow) CSCMChangelistCreateRepositoryEvent;
    case SCMEventOptionsCopy:
        return new (std::nothrow) CSCMChangelistCopyFileEvent;
    default:
        return nullptr;
    }
}

// --- CSCMChangelistEventList ---

CSCMChangelistEventList::~CSCMChangelistEventList()
{
    // A virtual call in a destructor runs this class's version, not that of a derived class.
    EmptyListAndDeleteContents();
}

void CSCMChangelistEventList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMChangelistEvent>(*this);
}

bool CSCMChangelistEventList::AddEvent(CSCMChangelistEvent* event)
{
    return records::AppendItem(*this, event);
}

const CSCMChangelistEvent* CSCMChangelistEventList::FetchEventAt(unsigned int index) const
{
    return FetchEventAtNonConst(index);
}

CSCMChangelistEvent* CSCMChangelistEventList::FetchEventAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMChangelistEvent>(*this, index);
}

bool CSCMChangelistEventList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // An event whose type cannot be written is left out like an empty slot.
    auto fetch = [this](unsigned int i) -> const CSCMChangelistEvent* {
        const CSCMChangelistEvent* event = FetchEventAt(i);
        return event != nullptr && CSCMChangelistEvent::IsChangelistEventType(event->GetType()) ? event : nullptr;
    };
    return records::WriteCountedList(buffer, GetCount(), fetch,
                                     [](const CSCMChangelistEvent& event, CKRReqBuffer& b) {
                                         // The filter above lets only the six changelist types
                                         // through, so narrowing to the 16 bits that the reader
                                         // takes loses nothing.
                                         b += static_cast<short>(event.GetType());
                                         event.WriteToReqBuffer(b);
                                     });
}

bool CSCMChangelistEventList::WriteToReqBuffer(const CSCMChangelistEventList* list, CKRReqBuffer& buffer)
{
    return list != nullptr ? list->WriteToReqBuffer(buffer) : records::WriteAbsentList(buffer);
}

bool CSCMChangelistEventList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Shared by the two lambdas below: the first stores the code of the current entry, the second
    // compares it once the event is filled.
    int16_t type = 0;
    return SCMRecord::ReadCheckedList(
        buffer, kMinEntryBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [&type](CKRReqBuffer& b) {
            type = records::ReadI16(b);
            return std::unique_ptr<CSCMChangelistEvent>(CSCMChangelistEvent::ConstructEventOfType(type));
        },
        // The options part carries the type a second time; an event whose
        // two codes differ could not be written back as it was read.
        [&type](CSCMChangelistEvent& event, CKRReqBuffer& b) {
            // The event must be read first, since GetType returns a member of the options part
            // that the reading fills.
            return event.ReadFromReqBuffer(b) && event.GetType() == type;
        },
        [this](CSCMChangelistEvent* event) { return AddEvent(event); });
}

void CSCMChangelistEventList::CopyFrom(const CSCMChangelistEventList& other)
{
    SCMRecord::ReplaceByForm(*this, other);
}

CSCMChangelistEventList* CSCMChangelistEventList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

bool CSCMChangelistEventList::IsFileInChangelistEventList(const CKRString& directory, const CKRString& name,
                                                          bool caseSensitive) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMChangelistEvent* event = FetchEventAt(i);
        if (event == nullptr)
            continue;
        // Tested before the name, which does not matter here: a recursive removal of "Old" in
        // "Main" covers whatever name is asked for in "Main/Old/deep".
        if (CoversRecursively(*event, directory))
            return true;
        // Compare takes "ignore case" as its second argument, hence the negation.
        if (event->m_strItemName.Compare(name, !caseSensitive) == 0 &&
            event->m_strRepositoryPath.Compare(directory, !caseSensitive) == 0)
            return true;
    }
    return false;
}
