// The operations queued in a changelist but not yet carried out
// (CSCMChangelistEvent): add a file, check a file in, rename, remove,
// create a repository, copy a file. An event holds where the operation
// applies and, through its second base, the operation's options
// (SCMEventOptions.h), so both travel together. CSCMChangelistEventList
// holds the events of one changelist (SCMChangelist.h) in order. The
// repository database stores them in the changelist files; the repository
// cache asks the lists which items they concern.
//
// Choices made here:
// - The list reader stops with false at a type it cannot build, at an event
//   whose options carry another type than the code in front of it, and at
//   an event whose nested lists are damaged; the events read before stay.
//   The writer leaves out (and does not count) an event whose type it
//   cannot write, so that count and events never fall out of step.
// - A recursive removal covers its own path and the paths below it, by
//   whole path components: a removal of "Main/Old" covers "Main/Old/deep"
//   but not "Main/Older".
#pragma once

#include "SCMAttachAction.h"
#include "SCMEventOptions.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>

class CSCMChangelistEvent
{
public:
    virtual ~CSCMChangelistEvent();
    CSCMChangelistEvent(const CSCMChangelistEvent&) = delete;
    CSCMChangelistEvent& operator=(const CSCMChangelistEvent&) = delete;

    // The five texts, then a presence byte (1 when the attach action list
    // holds an action) and, when it is 1, the attach action list. The
    // reader empties the attach action list first; it gives false only
    // when a stored attach action list is damaged.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Makes this event a request-buffer copy of other; nothing when other
    // is this event or an event of another class.
    virtual void CopyFrom(const CSCMChangelistEvent& other);
    // The options type of the event.
    virtual int32_t GetType() const = 0;

    // True when all five texts are equal (case counts) and the types are
    // equal; options and attach actions are not compared. False for null.
    bool Compare(const CSCMChangelistEvent* other) const;
    // The display name of the type, or null when the type has none.
    const char* GetNameForEventType() const;
    // The options comment for the six changelist types; empty for others.
    const CKRString& GetComment() const;
    // Sets the options comment for the six changelist types only.
    void SetComment(const CKRString& comment);

    // True for the types a changelist can hold: 1, 2, 3, 5, 8 and 12.
    static bool IsChangelistEventType(int32_t type);
    // A new default event of the class for type (the caller owns it); null
    // for any other type.
    static CSCMChangelistEvent* ConstructEventOfType(int32_t type);

    CKRString m_strBranchName;      // the branch the operation applies to
    CKRString m_strRepositoryPath;  // the item's repository path, from the mainline on
    CKRString m_strItemName;        // the file or repository concerned
    CKRString m_strGroupingText;    // shared by all events of one changelist
    CKRString m_strExtraText;       // carried
    CSCMAttachActionList m_AttachActions;  // issue-tracker actions of this operation

    // Smallest form of the event part: five empty texts and the presence byte.
    static constexpr uint32_t kMinFormBytes = 5 * 4 + 1;

protected:
    CSCMChangelistEvent() = default;

private:
    // The options base of a concrete event of a changelist type; null for
    // any other event.
    CSCMEventOptions* OptionsPart();
    const CSCMEventOptions* OptionsPart() const;
};

// The event part, then the options part; true when both gave true.
template <class TOptions>
class CSCMChangelistEventWithOptions : public CSCMChangelistEvent, public TOptions
{
public:
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override
    {
        const bool eventRead = CSCMChangelistEvent::ReadFromReqBuffer(buffer);
        const bool optionsRead = TOptions::ReadFromReqBuffer(buffer);
        return eventRead && optionsRead;
    }
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override
    {
        const bool eventWritten = CSCMChangelistEvent::WriteToReqBuffer(buffer);
        const bool optionsWritten = TOptions::WriteToReqBuffer(buffer);
        return eventWritten && optionsWritten;
    }
    int32_t GetType() const override { return TOptions::m_nType; }
};

// As above, followed by the event text, which is read or written whatever
// the first two parts gave.
template <class TOptions>
class CSCMChangelistEventWithText : public CSCMChangelistEventWithOptions<TOptions>
{
public:
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override
    {
        const bool partsRead = CSCMChangelistEventWithOptions<TOptions>::ReadFromReqBuffer(buffer);
        buffer.GetDetail(m_strEventText);
        return partsRead;
    }
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override
    {
        const bool partsWritten = CSCMChangelistEventWithOptions<TOptions>::WriteToReqBuffer(buffer);
        buffer += m_strEventText;
        return partsWritten;
    }

    CKRString m_strEventText;  // the event's own text
};

class CSCMChangelistAddEvent : public CSCMChangelistEventWithText<CSCMAddEventOptions>
{
};
class CSCMChangelistRemoveEvent : public CSCMChangelistEventWithOptions<CSCMRemoveEventOptions>
{
};
class CSCMChangelistRenameEvent : public CSCMChangelistEventWithOptions<CSCMRenameEventOptions>
{
};
class CSCMChangelistCheckInEvent : public CSCMChangelistEventWithText<CSCMCheckInEventOptions>
{
};
class CSCMChangelistCreateRepositoryEvent
    : public CSCMChangelistEventWithOptions<CSCMCreateRepositoryEventOptions>
{
};
class CSCMChangelistCopyFileEvent : public CSCMChangelistEventWithOptions<CSCMCopyFileEventOptions>
{
};

// The events of one changelist, owned, in the order they were added.
class CSCMChangelistEventList : public LList
{
public:
    CSCMChangelistEventList() = default;
    ~CSCMChangelistEventList() override;

    // Destroys every event and empties the list.
    virtual void EmptyListAndDeleteContents();
    // Reads the count and appends the events read (the list is not emptied
    // first). False for the count -1, a count that cannot fit, and the
    // damage named at the top of this file.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // i32 count, then per event its type (i16) and its form. False when an
    // event could not be fetched or has a type no changelist holds.
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The form above, or the count -1 (and true) for a missing list.
    static bool WriteToReqBuffer(const CSCMChangelistEventList* list, CKRReqBuffer& buffer);

    // Appends event (owned from then on when true); no test for null or
    // duplicates.
    bool AddEvent(CSCMChangelistEvent* event);
    // The event at a 1-based index; null outside 1..count.
    const CSCMChangelistEvent* FetchEventAt(unsigned int index) const;
    CSCMChangelistEvent* FetchEventAtNonConst(unsigned int index) const;

    // Empties this list, then reads a request-buffer copy of other; nothing
    // when other is this list.
    void CopyFrom(const CSCMChangelistEventList& other);
    // A new list (the caller owns it) filled by CopyFrom.
    CSCMChangelistEventList* Clone() const;

    // True when an event concerns the item name in directory: an event for
    // that repository path and name (ignoring case unless caseSensitive),
    // or a recursive removal of directory or of a path above it (always
    // ignoring case).
    bool IsFileInChangelistEventList(const CKRString& directory, const CKRString& name, bool caseSensitive) const;

    // Smallest stored entry: the type code and the smallest event.
    static constexpr uint32_t kMinEntryBytes = 2 + CSCMChangelistEvent::kMinFormBytes + CSCMEventOptions::kMinFormBytes;
};
