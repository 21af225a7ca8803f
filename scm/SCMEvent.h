// One history event of a file, a repository or a branch (CSCMEvent) and its
// subclasses, one per SCMEventType code. The repository cache builds events
// when it changes the tree, the archive storage rebuilds them from archive
// headers, the event list (SCMEventList.h) stores and reads them, and the
// history reports describe them with GetDetailedEventDescription. An event
// is rebuilt from its 16-bit type code by CSCMEvent::ConstructEventOfType;
// every copy goes through that factory.
//
// Choices made here:
// - A rollback event with action 0 is described as "<Rebased|Promoted> flag
//   was reset during a <rollback name>."
// - Descriptions are never cut: the text grows to whatever its parts need.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMCustomFieldValueList;
class CSCMKRDatabaseConfiguration;

enum SCMEventType : short
{
    SCMEventUnknown = 0,
    SCMEventAddedToRepository = 1,
    SCMEventAddedToBranch = 2,
    SCMEventAddedFromBranch = 3,
    SCMEventCheckedIn = 4,
    SCMEventRebased = 5,
    SCMEventRebasedWithMerge = 6,
    SCMEventPromoted = 7,
    SCMEventLabeled = 8,
    SCMEventAttachedToDefect = 9,
    SCMEventDeleted = 10,
    SCMEventUndeleted = 11,
    SCMEventPromotedToBranch = 12,
    SCMEventPromotedFromBranchWithMerge = 13,
    SCMEventPromotedFromBranchWithoutMerge = 14,
    SCMEventSharedFile = 15,
    SCMEventBreakSharedFile = 16,
    SCMEventBranchRenamed = 17,
    SCMEventBranchRemoved = 18,
    SCMEventBranchRestored = 19,
    SCMEventFileRenamed = 20,
    SCMEventRepoRenamed = 21,
    SCMEventBranchDestroyed = 22,
    SCMEventFileDestroyed = 23,
    SCMEventRepoDestroyed = 24,
    SCMEventBranchTypeChange = 25,
    SCMEventBranchOwnerChange = 26,
    SCMEventRollbackRebase = 27,
    SCMEventRollbackPromote = 28,
    SCMEventRollbackFile = 29,
    SCMEventCustomFieldChanged = 30,
    SCMEventStateChanged = 31,
    SCMEventLastType = 31
};

// What a rollback of a rebase or promote did to one version.
enum eRollbackPromoteRebaseAction : unsigned int
{
    eRollbackFlagReset = 0,
    eRollbackRemoved = 1,
    eRollbackRemovedByForce = 2,
    eRollbackRestored = 3,
    eRollbackRestoredToo = 4,
    eRollbackChangesAutomatic = 5,
    eRollbackChangesManual = 6
};

class CSCMEvent : public CItemWithDBRecordId
{
public:
    // Type 0, every other member at its default.
    CSCMEvent();
    // A null date leaves the date unset; no changelist.
    CSCMEvent(SCMEventType type, const CKRString& author, const CKRString& comment, const CVKDateTime* date,
              const CKRString& version, const CKRString& label);
    ~CSCMEvent() override;
    CSCMEvent(const CSCMEvent&) = delete;
    CSCMEvent& operator=(const CSCMEvent&) = delete;

    // The record base, then type, author, date, version, comment, label,
    // changelist name and changelist id; subclasses append their own.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The same read, telling whether the lists an event carries could be
    // read; false leaves the event only partly read. True for every event
    // without lists.
    virtual bool ReadMembersChecked(CKRReqBuffer& buffer);
    // The event in words.
    virtual void GetDetailedEventDescription(CKRString& text) const;
    // The branch details filled from archive header lines; they mean
    // something only on the events that carry a branch (or an action).
    virtual void SetBranchName(const CKRString& name);
    virtual void SetBranchVersion(const CKRString& version);
    virtual void SetBranchAction(unsigned int action);

    // A new event of the same class (through the factory) with every member
    // equal; the caller owns it. Null only when no object can be made.
    CSCMEvent* Clone() const;
    // Copies every member of other; nothing when the type codes differ.
    void CopyFrom(const CSCMEvent& other);

    // A new default event of the class for type (the caller owns it); codes
    // outside 1..31 give a plain CSCMEvent of type 0.
    static CSCMEvent* ConstructEventOfType(short type);
    // True for the codes the factory builds a class for (0 is the plain event).
    static bool IsKnownEventType(int type) { return type >= 0 && type <= SCMEventLastType; }
    // The short action name, or the long one when asked and the row has one;
    // "Unknown" outside 1..31.
    static const char* GetBasicDescription(SCMEventType type, bool longName);
    // The past-tense description; "Unknown action" outside 1..31.
    static const char* GetFilterDescription(SCMEventType type);

    SCMEventType GetEventType() const { return static_cast<SCMEventType>(m_nEventType); }

    int16_t m_nEventType;          // SCMEventType code
    CKRString m_author;            // user who caused the event
    CVKDateTime m_date;            // when it happened
    CKRString m_version;           // file or repository version, decimal text
    CKRString m_comment;           // comment of the operation
    CKRString m_label;             // label text of label events
    CKRString m_changelistName;    // changelist the event belongs to
    uint32_t m_nChangelistID;      // its record id; all ones = none

    // Smallest stored form: record base, the type, five empty strings, the
    // date and the changelist id.
    static constexpr uint32_t kMinFormBytes = 6 + 2 + 5 * 4 + 9 + 4;

protected:
    explicit CSCMEvent(SCMEventType type);
};

// Events with no members of their own.
class CSCMEventAddedToRepository : public CSCMEvent
{
public:
    CSCMEventAddedToRepository() : CSCMEvent(SCMEventAddedToRepository) {}
};
class CSCMEventCheckedIn : public CSCMEvent
{
public:
    CSCMEventCheckedIn() : CSCMEvent(SCMEventCheckedIn) {}
};
class CSCMEventPromoted : public CSCMEvent
{
public:
    CSCMEventPromoted() : CSCMEvent(SCMEventPromoted) {}
};
class CSCMEventDeleted : public CSCMEvent
{
public:
    CSCMEventDeleted() : CSCMEvent(SCMEventDeleted) {}
};
class CSCMEventUndeleted : public CSCMEvent
{
public:
    CSCMEventUndeleted() : CSCMEvent(SCMEventUndeleted) {}
};
class CSCMEventBranchRemoved : public CSCMEvent
{
public:
    CSCMEventBranchRemoved() : CSCMEvent(SCMEventBranchRemoved) {}
};
class CSCMEventBranchRestored : public CSCMEvent
{
public:
    CSCMEventBranchRestored() : CSCMEvent(SCMEventBranchRestored) {}
};

// Labeled: the label text is the base's label member.
class CSCMEventLabeled : public CSCMEvent
{
public:
    CSCMEventLabeled() : CSCMEvent(SCMEventLabeled) {}
    // Labeled "<label>"
    void GetDetailedEventDescription(CKRString& text) const override;
};

// Attached to an issue-tracker defect; the defect's details are written in
// the comment as "Marker: value;" pieces.
class CSCMEventAttachedToDefect : public CSCMEvent
{
public:
    CSCMEventAttachedToDefect() : CSCMEvent(SCMEventAttachedToDefect) {}
    // The text after "Defect Number: " up to the next ';'; empty without it.
    CKRString ReadDefectNumberFromComments() const;
    // The number after "Defect RecordID: "; all ones without the marker.
    void ReadDefectIDFromComments(unsigned int& id) const;
    // Sets server address, port, database name and database id -1 on
    // config, first building a new one (the caller owns it) when it is null.
    // False only when no configuration can be made.
    bool ReadKRDBConfigFromComments(CSCMKRDatabaseConfiguration*& config) const;
    bool ReadDefectDataFromComments(unsigned int& id, CSCMKRDatabaseConfiguration*& config) const;

private:
    // The value after marker up to the first ';' (or the end); false, and
    // an empty value, when the marker does not occur.
    bool ValueAfterMarker(const char* marker, CKRString& value) const;
    CKRString ValueAfterMarker(const char* marker) const;
};

// Added to a branch: the branch's name.
class CSCMEventAddedToBranch : public CSCMEvent
{
public:
    CSCMEventAddedToBranch() : CSCMEvent(SCMEventAddedToBranch) {}
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void GetDetailedEventDescription(CKRString& text) const override;
    void SetBranchName(const CKRString& name) override { m_branchName = name; }

    CKRString m_branchName;  // branch the item was added to
};

// Added from a branch, and the rebase, promote and file-rollback events that
// share its members: the branch's name and version.
class CSCMEventAddedFromBranch : public CSCMEvent
{
public:
    CSCMEventAddedFromBranch() : CSCMEvent(SCMEventAddedFromBranch) {}
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // The text of the event's code, with the branch version when it is set.
    void GetDetailedEventDescription(CKRString& text) const override;
    void SetBranchName(const CKRString& name) override { m_branchName = name; }
    void SetBranchVersion(const CKRString& version) override { m_branchVersion = version; }

    CKRString m_branchName;     // the other branch
    CKRString m_branchVersion;  // its version; the version rolled back to (code 29)

protected:
    explicit CSCMEventAddedFromBranch(SCMEventType type) : CSCMEvent(type) {}
};

class CSCMEventRebased : public CSCMEventAddedFromBranch
{
public:
    CSCMEventRebased() : CSCMEventAddedFromBranch(SCMEventRebased) {}
};
class CSCMEventRebasedWithMerge : public CSCMEventAddedFromBranch
{
public:
    CSCMEventRebasedWithMerge() : CSCMEventAddedFromBranch(SCMEventRebasedWithMerge) {}
};
class CSCMEventPromotedToBranch : public CSCMEventAddedFromBranch
{
public:
    CSCMEventPromotedToBranch() : CSCMEventAddedFromBranch(SCMEventPromotedToBranch) {}
};
class CSCMEventPromotedFromBranchWithMerge : public CSCMEventAddedFromBranch
{
public:
    CSCMEventPromotedFromBranchWithMerge() : CSCMEventAddedFromBranch(SCMEventPromotedFromBranchWithMerge) {}
};
class CSCMEventPromotedFromBranchWithoutMerge : public CSCMEventAddedFromBranch
{
public:
    CSCMEventPromotedFromBranchWithoutMerge() : CSCMEventAddedFromBranch(SCMEventPromotedFromBranchWithoutMerge) {}
};
class CSCMEventRollbackFile : public CSCMEventAddedFromBranch
{
public:
    CSCMEventRollbackFile() : CSCMEventAddedFromBranch(SCMEventRollbackFile) {}
};

// Share created (and broken): one text naming the share.
class CSCMEventSharedFile : public CSCMEvent
{
public:
    CSCMEventSharedFile() : CSCMEvent(SCMEventSharedFile) {}
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    CKRString m_sharedText;  // the share's text

protected:
    explicit CSCMEventSharedFile(SCMEventType type) : CSCMEvent(type) {}
};
class CSCMEventBreakSharedFile : public CSCMEventSharedFile
{
public:
    CSCMEventBreakSharedFile() : CSCMEventSharedFile(SCMEventBreakSharedFile) {}
};

// Base of the three rename events: the old and the new name.
class CSCMEventRenamed : public CSCMEvent
{
public:
    // A null date sets the current date and time.
    CSCMEventRenamed(SCMEventType type, const CKRString& author, const CKRString& oldName, const CKRString& newName,
                     const CKRString& comment, const CVKDateTime* date, const CKRString& version);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Renamed from <old> to <new>
    void GetDetailedEventDescription(CKRString& text) const override;

    CKRString m_oldName;  // name before the rename
    CKRString m_newName;  // name after it

protected:
    explicit CSCMEventRenamed(SCMEventType type) : CSCMEvent(type) {}
};
class CSCMEventBranchRenamed : public CSCMEventRenamed
{
public:
    CSCMEventBranchRenamed() : CSCMEventRenamed(SCMEventBranchRenamed) {}
    CSCMEventBranchRenamed(const CKRString& author, const CKRString& oldName, const CKRString& newName,
                           const CKRString& comment, const CVKDateTime* date)
        : CSCMEventRenamed(SCMEventBranchRenamed, author, oldName, newName, comment, date, CKRString())
    {
    }
};
class CSCMEventFileRenamed : public CSCMEventRenamed
{
public:
    CSCMEventFileRenamed() : CSCMEventRenamed(SCMEventFileRenamed) {}
    CSCMEventFileRenamed(const CKRString& author, const CKRString& oldName, const CKRString& newName,
                         const CKRString& comment, const CVKDateTime* date, const CKRString& version)
        : CSCMEventRenamed(SCMEventFileRenamed, author, oldName, newName, comment, date, version)
    {
    }
};
class CSCMEventRepoRenamed : public CSCMEventRenamed
{
public:
    CSCMEventRepoRenamed() : CSCMEventRenamed(SCMEventRepoRenamed) {}
    CSCMEventRepoRenamed(const CKRString& author, const CKRString& oldName, const CKRString& newName,
                         const CKRString& comment, const CVKDateTime* date)
        : CSCMEventRenamed(SCMEventRepoRenamed, author, oldName, newName, comment, date, CKRString())
    {
    }
};

// Base of the three destroy events: the destroyed item's name.
class CSCMEventDestroyed : public CSCMEvent
{
public:
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    CKRString m_destroyedName;  // name of what was destroyed

protected:
    explicit CSCMEventDestroyed(SCMEventType type) : CSCMEvent(type) {}
};
class CSCMEventBranchDestroyed : public CSCMEventDestroyed
{
public:
    CSCMEventBranchDestroyed() : CSCMEventDestroyed(SCMEventBranchDestroyed) {}
};
class CSCMEventFileDestroyed : public CSCMEventDestroyed
{
public:
    CSCMEventFileDestroyed() : CSCMEventDestroyed(SCMEventFileDestroyed) {}
};
class CSCMEventRepoDestroyed : public CSCMEventDestroyed
{
public:
    CSCMEventRepoDestroyed() : CSCMEventDestroyed(SCMEventRepoDestroyed) {}
};

// Branch type changed: the previous owner and the two branch types
// (0 workspace, 1 baseline, 2 snapshot).
class CSCMEventBranchTypeChange : public CSCMEvent
{
public:
    CSCMEventBranchTypeChange() : CSCMEvent(SCMEventBranchTypeChange) {}
    CSCMEventBranchTypeChange(const CKRString& author, short oldType, short newType, const CVKDateTime& date,
                              const CKRString& comment, const CKRString& previousOwner);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void GetDetailedEventDescription(CKRString& text) const override;

    CKRString m_previousOwner;  // branch owner before the change
    int16_t m_nOldType = 0;     // branch type before
    int16_t m_nNewType = 0;     // branch type after
};

// Branch owner changed: the old and the new owner.
class CSCMEventBranchOwnerChange : public CSCMEvent
{
public:
    CSCMEventBranchOwnerChange() : CSCMEvent(SCMEventBranchOwnerChange) {}
    CSCMEventBranchOwnerChange(const CKRString& author, const CKRString& oldOwner, const CKRString& newOwner,
                               const CVKDateTime& date, const CKRString& comment);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void GetDetailedEventDescription(CKRString& text) const override;

    CKRString m_oldOwner;  // owner before
    CKRString m_newOwner;  // owner after
};

// Base of the rollback-rebase and rollback-promote events: what the rollback
// did (one byte in the stored form), and the branch's name and version.
class CSCMEventRollbackPromoteRebase : public CSCMEvent
{
public:
    // A null date leaves the date unset.
    CSCMEventRollbackPromoteRebase(SCMEventType type, eRollbackPromoteRebaseAction action, const CKRString& author,
                                   const CVKDateTime* date, const CKRString& comment, const CKRString& branchName,
                                   const CKRString& branchVersion, const CKRString& version);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    void GetDetailedEventDescription(CKRString& text) const override;
    void SetBranchName(const CKRString& name) override { m_branchName = name; }
    void SetBranchVersion(const CKRString& version) override { m_branchVersion = version; }
    void SetBranchAction(unsigned int action) override { m_nAction = action; }

    uint32_t m_nAction = eRollbackFlagReset;  // eRollbackPromoteRebaseAction; its low byte is stored
    CKRString m_branchName;                   // the other branch
    CKRString m_branchVersion;                // the version concerned

protected:
    explicit CSCMEventRollbackPromoteRebase(SCMEventType type) : CSCMEvent(type) {}
};
class CSCMEventRollbackRebase : public CSCMEventRollbackPromoteRebase
{
public:
    CSCMEventRollbackRebase() : CSCMEventRollbackPromoteRebase(SCMEventRollbackRebase) {}
    CSCMEventRollbackRebase(eRollbackPromoteRebaseAction action, const CKRString& author, const CVKDateTime* date,
                            const CKRString& comment, const CKRString& branchName, const CKRString& branchVersion,
                            const CKRString& version)
        : CSCMEventRollbackPromoteRebase(SCMEventRollbackRebase, action, author, date, comment, branchName,
                                         branchVersion, version)
    {
    }
};
class CSCMEventRollbackPromote : public CSCMEventRollbackPromoteRebase
{
public:
    CSCMEventRollbackPromote() : CSCMEventRollbackPromoteRebase(SCMEventRollbackPromote) {}
    CSCMEventRollbackPromote(eRollbackPromoteRebaseAction action, const CKRString& author, const CVKDateTime* date,
                             const CKRString& comment, const CKRString& branchName, const CKRString& branchVersion,
                             const CKRString& version)
        : CSCMEventRollbackPromoteRebase(SCMEventRollbackPromote, action, author, date, comment, branchName,
                                         branchVersion, version)
    {
    }
};

// Custom field values changed: the new and the old values, each an owned
// list that may be absent.
class CSCMEventCustomFieldChanged : public CSCMEvent
{
public:
    CSCMEventCustomFieldChanged() : CSCMEvent(SCMEventCustomFieldChanged) {}
    ~CSCMEventCustomFieldChanged() override;
    // Each list as a presence byte (1/0) followed, when present, by its form.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // False when a value list could not be read; the read stops there.
    bool ReadMembersChecked(CKRReqBuffer& buffer) override;
    // Replace the held list (deleting it) by values, which the event then owns.
    void SetNewValues(CSCMCustomFieldValueList* values);
    void SetOldValues(CSCMCustomFieldValueList* values);
    const CSCMCustomFieldValueList* GetNewValues() const { return m_pNewValues; }
    const CSCMCustomFieldValueList* GetOldValues() const { return m_pOldValues; }

private:
    CSCMCustomFieldValueList* m_pNewValues = nullptr;  // owned; null = absent
    CSCMCustomFieldValueList* m_pOldValues = nullptr;  // owned; null = absent
};

// Workflow state changed: the new and the old state with their texts.
class CSCMEventStateChanged : public CSCMEvent
{
public:
    CSCMEventStateChanged() : CSCMEvent(SCMEventStateChanged) {}
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;

    uint32_t m_nNewStateID = 0;  // record id of the new workflow state
    CKRString m_newStateText;    // its text (left empty by the cache)
    int16_t m_nValue = 1;        // value handed to the cache by its caller
    uint32_t m_nOldStateID = 0;  // record id of the old workflow state
    CKRString m_oldStateText;    // its text
};
