// One pending attachment of a file to an issue-tracker defect that is
// carried out when a changelist is committed (CSCMAttachAction), and the
// owning list of them (CSCMAttachActionList) that a changelist and each of
// its events hold. The detach and fix-defect actions (SCMDefectActions.h)
// are its siblings and use the same member names.
#pragma once

#include "SCMActionList.h"
#include "SCMKRDatabaseConfiguration.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMAttachAction
{
public:
    // Every member at its default: empty texts, numbers 0, an empty
    // configuration, an unset timestamp, no changelist.
    CSCMAttachAction();
    // The file and the defect record id.
    CSCMAttachAction(const CKRString& scmFile, int defectRecordID);
    // A changelist id (set as SetChangelistID sets it), the defect record
    // id and the action text.
    CSCMAttachAction(unsigned int changelistID, int defectRecordID, const CKRString& actionText);
    CSCMAttachAction(const CSCMAttachAction& other);
    virtual ~CSCMAttachAction();
    // Copies every member; nothing for self-assignment.
    CSCMAttachAction& operator=(const CSCMAttachAction& other);

    // Sets the changelist id and marks the action as belonging to it.
    void SetChangelistID(unsigned int changelistID);

    // File, defect record id, defect number, configuration (its members
    // form), two texts, fixed revision, timestamp, comment, action text,
    // changelist id (u32), in-changelist flag (u8).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    CKRString m_strSCMFile;                     // the file to attach
    int32_t m_nDefectRecordID = 0;              // the defect's record id in the tracker
    int32_t m_nDefectNumber = 0;                // the number users know the defect by
    CSCMKRDatabaseConfiguration m_KRDBConfig;   // the tracker database holding the defect
    CKRString m_strText1;                       // carried
    CKRString m_strText2;                       // carried
    int32_t m_nFixedRevision = 0;               // the revision that fixes the defect
    CVKDateTime m_dtTimestamp;                  // time of the attachment
    CKRString m_strComment;                     // comment of the attachment
    CKRString m_strActionText;                  // text given with a changelist id
    uint32_t m_nChangelistID = 0;               // the changelist the action belongs to
    uint8_t m_bInChangelist = 0;                // 1 once a changelist id was set

    // Smallest stored form: file, two numbers, configuration, two texts,
    // revision, timestamp, two texts, changelist id, flag.
    static constexpr uint32_t kMinFormBytes =
        4 + 4 + 4 + CSCMKRDatabaseConfiguration::kMinFormBytes + 4 + 4 + 4 + 9 + 4 + 4 + 4 + 1;
};

class CSCMAttachActionList : public CSCMAttachActionListBase<CSCMAttachActionList, CSCMAttachAction>
{
public:
    CSCMAttachActionList() = default;
    ~CSCMAttachActionList() override;

    // Appends action (owned from then on when true); false for null.
    bool AddAttachActionToList(CSCMAttachAction* action) { return AddAction(action); }
    // Appends a copy of every action of other, in order; the AND of the
    // adds, true for an empty source.
    bool AddAttachActionListToList(const CSCMAttachActionList& other) { return AddCopiesOf(other); }
    // The action at a 1-based index; null for 0 or past the count.
    CSCMAttachAction* GetAttachAction(unsigned int index) const { return ActionAt(index); }
    // Removes and destroys, from the last to the first, every action whose
    // changelist id is not changelistID (the in-changelist flag is not
    // looked at).
    void FilterForChangelist(unsigned int changelistID);

    // Empties this list, then reads a request-buffer copy of other.
    void CopyFrom(const CSCMAttachActionList& other);
    // A new list (the caller owns it) filled by CopyFrom.
    CSCMAttachActionList* Clone() const;
    using CSCMActionList::Clone;
};
