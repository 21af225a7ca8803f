/*
 * Implements the events of the repository history: their storage in request buffers, their
 * copying, and the texts that describe them. A stored event begins with the common fields, among
 * them a type code, and a derived class adds its own fields behind them. ConstructEventOfType maps
 * that code to a class, so the object has to be built before its members are read; Clone does both
 * steps through a buffer. Short names and filter texts come from a table indexed by the type code,
 * while detailed descriptions are built from an event's own fields or fall back to the short name.
 */
#include "SCMEvent.h"

#include "SCMConstants.h"
#include "SCMCustomFieldValue.h"
#include "SCMKRDatabaseConfiguration.h"
#include "SCMRecordPattern.h"

#include <new>

namespace
{

// One table row of fixed texts for a type code. The array below is sized by SCMEventLastType, so a
// new type without its row would leave null pointers there, and a row inserted in the middle would
// shift the names of the types after it.
struct EventActionDescription
{
    const char* shortName;    // action name
    const char* longName;     // name with its object, or null
    const char* description;  // past tense
};

// Indexed by type code.
const EventActionDescription sgEventActionDescription[SCMEventLastType + 1] = {
    {"Unknown", nullptr, "Unknown action"},
    {"Add", nullptr, "Added"},
    {"Add to branch", nullptr, "Added to branch"},
    {"Add from branch", nullptr, "Added from branch"},
    {"Check in", nullptr, "Checked in"},
    {"Rebase", nullptr, "Rebased"},
    {"Rebase with merge", nullptr, "Rebased with merge"},
    {"Promote", nullptr, "Promoted"},
    {"Label", nullptr, "Labeled"},
    {"Attach to Kelmaring", nullptr, "Attached to Kelmaring"},
    {"Remove", nullptr, "Removed file/repo"},
    {"Restore", nullptr, "Restored file/repo"},
    {"Promote to", nullptr, "Promoted to"},
    {"Promote from with merge", nullptr, "Promoted from with merge"},
    {"Promote from", nullptr, "Promoted from"},
    {"Share created", nullptr, "Share created"},
    {"Share broken", nullptr, "Share broken"},
    {"Rename", "Rename branch", "Renamed branch"},
    {"Remove", "Remove branch", "Removed branch"},
    {"Restore", "Restore branch", "Restored branch"},
    {"Rename", "Rename file", "Renamed file"},
    {"Rename", "Rename repository", "Renamed repo"},
    {"Destroy", "Destroy branch", "Destroyed branch"},
    {"Destroy", "Destroy file", "Destroyed file"},
    {"Destroy", "Destroy repository", "Destroyed repo"},
    {"Type change", "Branch type change", "Branch type changed"},
    {"Owner change", "Branch owner change", "Branch owner changed"},
    {"Rollback Rebase", nullptr, "Rollback Rebase"},
    {"Rollback Promote", nullptr, "Rollback Promote"},
    {"Rollback File", nullptr, "Rollback File"},
    {"Change custom field", nullptr, "Change custom field"},
    {"Change state", nullptr, "Change state"},
};

// Row 0 does not count as a match: the callers fall back to it for a type that fails this test, so
// -1, 0 and SCMEventLastType + 1 get the same Unknown texts.
bool HasTableRow(int type)
{
    return type >= 1 && type <= SCMEventLastType;
}

// Description formats of the events that carry a branch name and version:
// without and with the branch version.
struct BranchEventFormat
{
    short type;
    const char* withoutVersion;
    const char* withVersion;
};

// Each first text has one %s for the branch name, each second text two, name before version.
// CSCMEventAddedFromBranch passes its arguments to match, so a new row must keep that number and
// order.
const BranchEventFormat kBranchEventFormats[] = {
    {SCMEventAddedFromBranch, "Added from branch %s", "Added from branch %s, Branch version %s"},
    {SCMEventRebased, "Rebased from branch %s", "Rebased from branch %s, version %s"},
    {SCMEventRebasedWithMerge, "Rebased from branch %s with merge", "Rebased from branch %s with merge, version %s"},
    {SCMEventPromotedToBranch, "Promoted to branch %s", "Promoted to branch %s, version %s"},
    {SCMEventPromotedFromBranchWithMerge, "Promoted from branch %s with merge",
     "Promoted from branch %s with merge, version %s"},
    {SCMEventPromotedFromBranchWithoutMerge, "Promoted from branch %s", "Promoted from branch %s, version %s"},
};

constexpr unsigned int kDescriptionLimit = 1024;

// Replaces values by the list behind a presence byte; false when a list
// said to be present could not be read.
bool ReadCustomFieldValues(CKRReqBuffer& buffer, CSCMCustomFieldValueList*& values)
{
    // The old list goes first and the caller's pointer is cleared, so a return below cannot leave
    // it pointing at a deleted list.
    delete values;
    values = nullptr;
    uint8_t present = 0;
    buffer.GetDetail(&present);
    if (present == 0)
        return true;
    values = new CSCMCustomFieldValueList;
    // On failure the new list stays in place with whatever was read, still owned by the event, and
    // only the result tells the caller.
    return values->ReadFromReqBuffer(buffer);
}

void WriteCustomFieldValues(CKRReqBuffer& buffer, const CSCMCustomFieldValueList* values)
{
    // The byte keeps no list apart from an empty one: null writes a lone 0, an empty list writes 1
    // followed by the list's own form.
    buffer += static_cast<uint8_t>(values != nullptr ? 1 : 0);
    if (values != nullptr)
        values->WriteToReqBuffer(buffer);
}

} // namespace

// ---------------------------------------------------------------- CSCMEvent

CSCMEvent::CSCMEvent() : CSCMEvent(SCMEventUnknown) {}

// Both other CSCMEvent constructors here pass through this one, so an event starts with changelist
// id 0xFFFFFFFF, not 0, until a reader or caller sets it.
CSCMEvent::CSCMEvent(SCMEventType type) : m_nEventType(type), m_nChangelistID(0xFFFFFFFF) {}

CSCMEvent::CSCMEvent(SCMEventType type, const CKRString& author, const CKRString& comment, const CVKDateTime* date,
                     const CKRString& version, const CKRString& label)
    : CSCMEvent(type)
{
    m_author = author;
    m_comment = comment;
    if (date != nullptr)
        m_date = *date;
    m_version = version;
    m_label = label;
}

CSCMEvent::~CSCMEvent() = default;

// The derived writers below call this first and then add their fields. A change to the order here
// alters the stored form of all of them and must be repeated in the reader.
void CSCMEvent::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<short>(m_nEventType);
    buffer += m_author;
    buffer += m_date;
    buffer += m_version;
    buffer += m_comment;
    buffer += m_label;
    buffer += m_changelistName;
    buffer += static_cast<unsigned int>(m_nChangelistID);
}

void CSCMEvent::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    short type = 0;
    buffer.GetDetail(&type);
    // The code from the buffer replaces the one set by the constructor, but the C++ class cannot
    // change with it. Reading into an object of another class would leave the two in disagreement.
    m_nEventType = type;
    buffer.GetDetail(m_author);
    buffer.GetDetail(m_date);
    buffer.GetDetail(m_version);
    buffer.GetDetail(m_comment);
    buffer.GetDetail(m_label);
    buffer.GetDetail(m_changelistName);
    unsigned int changelistID = 0;
    buffer.GetDetail(&changelistID);
    m_nChangelistID = changelistID;
}

// The plain reader has no failure result, so the answer here is true whatever the buffer held.
// CSCMEventCustomFieldChanged has its own version, which can return false.
bool CSCMEvent::ReadMembersChecked(CKRReqBuffer& buffer)
{
    ReadMembersFromReqBuffer(buffer);
    return true;
}

void CSCMEvent::GetDetailedEventDescription(CKRString& text) const
{
    text = GetBasicDescription(GetEventType(), false);
}

void CSCMEvent::SetBranchName(const CKRString&) {}
void CSCMEvent::SetBranchVersion(const CKRString&) {}
void CSCMEvent::SetBranchAction(unsigned int) {}

// Builds an object of the class for this type code, then fills it by writing this event to a
// buffer and reading it back. A field missing from a class's writer or reader is thus lost in the
// copy. The caller owns the result, which is null when the allocation fails.
CSCMEvent* CSCMEvent::Clone() const
{
    CSCMEvent* copy = ConstructEventOfType(m_nEventType);
    if (copy != nullptr)
        SCMRecord::RoundTrip([&](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                             [&](CKRReqBuffer& b) { copy->ReadMembersFromReqBuffer(b); });
    return copy;
}

void CSCMEvent::CopyFrom(const CSCMEvent& other)
{
    // Fields differ between types, so reading a rename event's members into an event with only the
    // common fields would not fit. On a mismatch nothing is copied and the caller is not told.
    if (other.m_nEventType != m_nEventType)
        return;
    SCMRecord::CopyMembers(*this, other);
}

// The caller owns the object and must expect null, as new (std::nothrow) reports lack of memory
// that way. A new event type needs a case here besides its table row, or its own fields will not
// be read back.
CSCMEvent* CSCMEvent::ConstructEventOfType(short type)
{
    switch (type)
    {
    case SCMEventAddedToRepository: return new (std::nothrow) CSCMEventAddedToRepository;
    case SCMEventAddedToBranch: return new (std::nothrow) CSCMEventAddedToBranch;
    case SCMEventAddedFromBranch: return new (std::nothrow) CSCMEventAddedFromBranch;
    case SCMEventCheckedIn: return new (std::nothrow) CSCMEventCheckedIn;
    case SCMEventRebased: return new (std::nothrow) CSCMEventRebased;
    case SCMEventRebasedWithMerge: return new (std::nothrow) CSCMEventRebasedWithMerge;
    case SCMEventPromoted: return new (std::nothrow) CSCMEventPromoted;
    case SCMEventLabeled: return new (std::nothrow) CSCMEventLabeled;
    case SCMEventAttachedToDefect: return new (std::nothrow) CSCMEventAttachedToDefect;
    case SCMEventDeleted: return new (std::nothrow) CSCMEventDeleted;
    case SCMEventUndeleted: return new (std::nothrow) CSCMEventUndeleted;
    case SCMEventPromotedToBranch: return new (std::nothrow) CSCMEventPromotedToBranch;
    case SCMEventPromotedFromBranchWithMerge: return new (std::nothrow) CSCMEventPromotedFromBranchWithMerge;
    case SCMEventPromotedFromBranchWithoutMerge: return new (std::nothrow) CSCMEventPromotedFromBranchWithoutMerge;
    case SCMEventSharedFile: return new (std::nothrow) CSCMEventSharedFile;
    case SCMEventBreakSharedFile: return new (std::nothrow) CSCMEventBreakSharedFile;
    case SCMEventBranchRenamed: return new (std::nothrow) CSCMEventBranchRenamed;
    case SCMEventBranchRemoved: return new (std::nothrow) CSCMEventBranchRemoved;
    case SCMEventBranchRestored: return new (std::nothrow) CSCMEventBranchRestored;
    case SCMEventFileRenamed: return new (std::nothrow) CSCMEventFileRenamed;
    case SCMEventRepoRenamed: return new (std::nothrow) CSCMEventRepoRenamed;
    case SCMEventBranchDestroyed: return new (std::nothrow) CSCMEventBranchDestroyed;
    case SCMEventFileDestroyed: return new (std::nothrow) CSCMEventFileDestroyed;
    case SCMEventRepoDestroyed: return new (std::nothrow) CSCMEventRepoDestroyed;
    case SCMEventBranchTypeChange: return new (std::nothrow) CSCMEventBranchTypeChange;
    case SCMEventBranchOwnerChange: return new (std::nothrow) CSCMEventBranchOwnerChange;
    case SCMEventRollbackRebase: return new (std::nothrow) CSCMEventRollbackRebase;
    case SCMEventRollbackPromote: return new (std::nothrow) CSCMEventRollbackPromote;
    case SCMEventRollbackFile: return new (std::nothrow) CSCMEventRollbackFile;
    case SCMEventCustomFieldChanged: return new (std::nothrow) CSCMEventCustomFieldChanged;
    case SCMEventStateChanged: return new (std::nothrow) CSCMEventStateChanged;
    // An unlisted code still gets an object that can hold the common fields, and reading them puts
    // the stored code in it.
    default: return new (std::nothrow) CSCMEvent;
    }
}

const char* CSCMEvent::GetBasicDescription(SCMEventType type, bool longName)
{
    if (!HasTableRow(type))
        return sgEventActionDescription[0].shortName;
    const EventActionDescription& row = sgEventActionDescription[type];
    // With longName, type 17 gives "Rename branch" and without it "Rename"; type 4 has no long
    // name, so both give "Check in". The long form is needed where several types share a short
    // name, as the three Rename rows do.
    return longName && row.longName != nullptr ? row.longName : row.shortName;
}

const char* CSCMEvent::GetFilterDescription(SCMEventType type)
{
    return sgEventActionDescription[HasTableRow(type) ? type : 0].description;
}

// ------------------------------------------------------ member-less events

void CSCMEventLabeled::GetDetailedEventDescription(CKRString& text) const
{
    text = "Labeled \"";
    text += m_label;
    text += "\"";
}

// Takes the text after marker up to the next semicolon, or to the end of the comment when none
// follows. With the comment "Defect Number: 12;Defect RecordID: 7" the marker "Defect Number: "
// gives 12 and "Defect RecordID: " gives 7. The result tells whether the marker was found, and
// value is empty when it was not.
bool CSCMEventAttachedToDefect::ValueAfterMarker(const char* marker, CKRString& value) const
{
    CKRString before, after;
    value.Empty();
    if (!m_comment.SplitStringAt(CKRString(marker), before, after))
        return false;
    CKRString rest;
    if (!after.SplitStringAt(';', value, rest))
        value = after;
    return true;
}

CKRString CSCMEventAttachedToDefect::ValueAfterMarker(const char* marker) const
{
    CKRString value;
    ValueAfterMarker(marker, value);
    return value;
}

CKRString CSCMEventAttachedToDefect::ReadDefectNumberFromComments() const
{
    return ValueAfterMarker("Defect Number: ");
}

void CSCMEventAttachedToDefect::ReadDefectIDFromComments(unsigned int& id) const
{
    CKRString value;
    // Needs the form that returns a bool, because a missing marker must give 0xFFFFFFFF while a
    // present one gives its number, such as 7.
    id = ValueAfterMarker("Defect RecordID: ", value) ? static_cast<unsigned int>(value.AtoI()) : 0xFFFFFFFF;
}

bool CSCMEventAttachedToDefect::ReadKRDBConfigFromComments(CSCMKRDatabaseConfiguration*& config) const
{
    // A configuration passed in is reused and overwritten; for null a new one is made, which the
    // caller then owns.
    if (config == nullptr)
        config = new (std::nothrow) CSCMKRDatabaseConfiguration;
    if (config == nullptr)
        return false;
    config->SetKRServerIP(ValueAfterMarker("Server Address: "));
    config->SetKRServerPort(static_cast<int>(ValueAfterMarker("Server Port: ").AtoL()));
    // This marker has no trailing space, unlike the others, and TrimLeft removes one if it is
    // there. So "Database Name:abc" and "Database Name: abc" both give abc.
    CKRString name = ValueAfterMarker("Database Name:");
    name.TrimLeft();
    config->SetKRDatabaseName(name);
    config->SetKRDatabaseID(-1);
    // True means only that a configuration object exists; a marker absent from the comment does
    // not make this false.
    return true;
}

// The result speaks for the configuration alone. Whether a defect id was found shows only in id,
// which is 0xFFFFFFFF when it was not.
bool CSCMEventAttachedToDefect::ReadDefectDataFromComments(unsigned int& id,
                                                           CSCMKRDatabaseConfiguration*& config) const
{
    ReadDefectIDFromComments(id);
    return ReadKRDBConfigFromComments(config);
}

// ------------------------------------------------------------ branch events

void CSCMEventAddedToBranch::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_branchName;
}

void CSCMEventAddedToBranch::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_branchName);
}

void CSCMEventAddedToBranch::GetDetailedEventDescription(CKRString& text) const
{
    text.Format(kDescriptionLimit, "Added to branch %s", m_branchName.GetSafeStringPtr());
}

void CSCMEventAddedFromBranch::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_branchName;
    buffer += m_branchVersion;
}

void CSCMEventAddedFromBranch::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_branchName);
    buffer.GetDetail(m_branchVersion);
}

void CSCMEventAddedFromBranch::GetDetailedEventDescription(CKRString& text) const
{
    // Rollback-file events have no row in the format table, and their text names only the version,
    // so they are dealt with before the search.
    if (m_nEventType == SCMEventRollbackFile)
    {
        text.Format(kDescriptionLimit, "File rolled back to version %s", m_branchVersion.GetSafeStringPtr());
        return;
    }
    for (const BranchEventFormat& format : kBranchEventFormats)
    {
        if (format.type != m_nEventType)
            continue;
        // An event without a version takes the shorter text. For branch main and version 3 a
        // rebase reads "Rebased from branch main, version 3", and without the version "Rebased
        // from branch main".
        if (m_branchVersion.IsEmpty())
            text.Format(kDescriptionLimit, format.withoutVersion, m_branchName.GetSafeStringPtr());
        else
            text.Format(kDescriptionLimit, format.withVersion, m_branchName.GetSafeStringPtr(),
                        m_branchVersion.GetSafeStringPtr());
        return;
    }
    CSCMEvent::GetDetailedEventDescription(text);
}

// ------------------------------------------------------------- share events

void CSCMEventSharedFile::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_sharedText;
}

void CSCMEventSharedFile::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_sharedText);
}

// ---------------------------------------------------- rename, destroy events

CSCMEventRenamed::CSCMEventRenamed(SCMEventType type, const CKRString& author, const CKRString& oldName,
                                   const CKRString& newName, const CKRString& comment, const CVKDateTime* date,
                                   const CKRString& version)
    : CSCMEvent(type), m_oldName(oldName), m_newName(newName)
{
    m_author = author;
    m_comment = comment;
    // A null date means the current time in GMT, whereas the longer CSCMEvent constructor leaves
    // the date at its default.
    m_date = date != nullptr ? *date : CVKDateTime(kDateTimeNowGMT);
    m_version = version;
}

void CSCMEventRenamed::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_oldName;
    buffer += m_newName;
}

void CSCMEventRenamed::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_oldName);
    buffer.GetDetail(m_newName);
}

void CSCMEventRenamed::GetDetailedEventDescription(CKRString& text) const
{
    text.Format(kDescriptionLimit, "Renamed from %s to %s", m_oldName.GetSafeStringPtr(),
                m_newName.GetSafeStringPtr());
}

void CSCMEventDestroyed::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_destroyedName;
}

void CSCMEventDestroyed::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_destroyedName);
}

// ------------------------------------------------------ branch owner and type

CSCMEventBranchTypeChange::CSCMEventBranchTypeChange(const CKRString& author, short oldType, short newType,
                                                     const CVKDateTime& date, const CKRString& comment,
                                                     const CKRString& previousOwner)
    : CSCMEvent(SCMEventBranchTypeChange), m_previousOwner(previousOwner), m_nOldType(oldType), m_nNewType(newType)
{
    m_author = author;
    m_date = date;
    m_comment = comment;
}

void CSCMEventBranchTypeChange::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_previousOwner;
    buffer += static_cast<short>(m_nOldType);
    buffer += static_cast<short>(m_nNewType);
}

void CSCMEventBranchTypeChange::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_previousOwner);
    short value = 0;
    buffer.GetDetail(&value);
    m_nOldType = value;
    buffer.GetDetail(&value);
    m_nNewType = value;
}

// Type codes are turned into names by GetBranchTypeNameFromType. With previous owner X the text
// ends in "(prev. branch owner X )", and an event without one still shows the brackets.
void CSCMEventBranchTypeChange::GetDetailedEventDescription(CKRString& text) const
{
    text = "Branch type changed from ";
    text += GetBranchTypeNameFromType(m_nOldType);
    text += " to ";
    text += GetBranchTypeNameFromType(m_nNewType);
    text += " (prev. branch owner ";
    text += m_previousOwner;
    text += " )";
}

CSCMEventBranchOwnerChange::CSCMEventBranchOwnerChange(const CKRString& author, const CKRString& oldOwner,
                                                       const CKRString& newOwner, const CVKDateTime& date,
                                                       const CKRString& comment)
    : CSCMEvent(SCMEventBranchOwnerChange), m_oldOwner(oldOwner), m_newOwner(newOwner)
{
    m_author = author;
    m_date = date;
    m_comment = comment;
}

void CSCMEventBranchOwnerChange::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += m_oldOwner;
    buffer += m_newOwner;
}

void CSCMEventBranchOwnerChange::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_oldOwner);
    buffer.GetDetail(m_newOwner);
}

void CSCMEventBranchOwnerChange::GetDetailedEventDescription(CKRString& text) const
{
    text.Format(kDescriptionLimit, "Branch owner changed from %s to %s", m_oldOwner.GetSafeStringPtr(),
                m_newOwner.GetSafeStringPtr());
}

// ---------------------------------------------------------- rollback events

CSCMEventRollbackPromoteRebase::CSCMEventRollbackPromoteRebase(SCMEventType type, eRollbackPromoteRebaseAction action,
                                                               const CKRString& author, const CVKDateTime* date,
                                                               const CKRString& comment, const CKRString& branchName,
                                                               const CKRString& branchVersion,
                                                               const CKRString& version)
    : CSCMEvent(type, author, comment, date, version, CKRString()),
      m_nAction(action),
      m_branchName(branchName),
      m_branchVersion(branchVersion)
{
}

void CSCMEventRollbackPromoteRebase::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    // Only the low 8 bits are stored, so an action code has to lie in 0 to 255 to come back
    // unchanged; 258 would return as 2.
    buffer += static_cast<uint8_t>(m_nAction & 0xFF);
    buffer += m_branchName;
    buffer += m_branchVersion;
}

void CSCMEventRollbackPromoteRebase::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    uint8_t action = 0;
    buffer.GetDetail(&action);
    m_nAction = action;
    buffer.GetDetail(m_branchName);
    buffer.GetDetail(m_branchVersion);
}

void CSCMEventRollbackPromoteRebase::GetDetailedEventDescription(CKRString& text) const
{
    // The event type, not the action, decides the wording: any type other than
    // SCMEventRollbackRebase is described as a promote.
    const bool rebase = m_nEventType == SCMEventRollbackRebase;
    const char* rollbackName = rebase ? "rollback rebase" : "rollback promote";
    switch (m_nAction)
    {
    case eRollbackFlagReset:
        text.Format(kDescriptionLimit, "%s flag was reset during a %s.", rebase ? "Rebased" : "Promoted",
                    rollbackName);
        break;
    case eRollbackRemoved:
        text.Format(kDescriptionLimit, "Removed during a %s.", rollbackName);
        break;
    case eRollbackRemovedByForce:
        text.Format(kDescriptionLimit, "Force fully removed during a %s.", rollbackName);
        break;
    case eRollbackRestored:
    case eRollbackRestoredToo:
        text.Format(kDescriptionLimit, "Restored during a %s.", rollbackName);
        break;
    case eRollbackChangesAutomatic:
        text.Format(kDescriptionLimit, "Changes made to version %s were automatically rolled back during a %s.",
                    m_branchVersion.GetSafeStringPtr(), rollbackName);
        break;
    case eRollbackChangesManual:
        text.Format(kDescriptionLimit, "Changes made to version %s were manually rolled back during a %s.",
                    m_branchVersion.GetSafeStringPtr(), rollbackName);
        break;
    // The action can come from a stored byte, so a code without a case above may arrive here and
    // still gets a readable sentence.
    default:
        text.Format(kDescriptionLimit, "Unknown changes were rolled back during a %s.", rollbackName);
        break;
    }
}

// ---------------------------------------------------- custom fields, states

CSCMEventCustomFieldChanged::~CSCMEventCustomFieldChanged()
{
    delete m_pNewValues;
    delete m_pOldValues;
}

void CSCMEventCustomFieldChanged::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    // New values go before old ones, each behind its own presence byte, and the reader depends on
    // that order. A change that has only new values ends with a single 0 byte.
    WriteCustomFieldValues(buffer, m_pNewValues);
    WriteCustomFieldValues(buffer, m_pOldValues);
}

void CSCMEventCustomFieldChanged::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The result is dropped here, so a caller that must know about a damaged list has to use
    // ReadMembersChecked.
    ReadMembersChecked(buffer);
}

bool CSCMEventCustomFieldChanged::ReadMembersChecked(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    // Needed because && stops at the first failure: if the new values cannot be read, the old ones
    // are never reached, and without this line a reused event would keep those of its previous
    // content. The new values need no such step, as ReadCustomFieldValues deletes them first.
    SetOldValues(nullptr);
    return ReadCustomFieldValues(buffer, m_pNewValues) && ReadCustomFieldValues(buffer, m_pOldValues);
}

void CSCMEventCustomFieldChanged::SetNewValues(CSCMCustomFieldValueList* values)
{
    // Setting the list already held must change nothing, or it would be deleted and then kept.
    // Otherwise the event takes the list over, and null just removes the one held.
    if (values == m_pNewValues)
        return;
    delete m_pNewValues;
    m_pNewValues = values;
}

void CSCMEventCustomFieldChanged::SetOldValues(CSCMCustomFieldValueList* values)
{
    if (values == m_pOldValues)
        return;
    delete m_pOldValues;
    m_pOldValues = values;
}

// The new state comes before the old one, with m_nValue between them. Both states are stored as an
// unsigned id and a text, so a reader with another order could mix them up without failing.
void CSCMEventStateChanged::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CSCMEvent::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nNewStateID);
    buffer += m_newStateText;
    buffer += static_cast<short>(m_nValue);
    buffer += static_cast<unsigned int>(m_nOldStateID);
    buffer += m_oldStateText;
}

void CSCMEventStateChanged::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CSCMEvent::ReadMembersFromReqBuffer(buffer);
    unsigned int id = 0;
    buffer.GetDetail(&id);
    m_nNewStateID = id;
    buffer.GetDetail(m_newStateText);
    short value = 0;
    buffer.GetDetail(&value);
    m_nValue = value;
    buffer.GetDetail(&id);
    m_nOldStateID = id;
    buffer.GetDetail(m_oldStateText);
}
