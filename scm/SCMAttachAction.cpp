/*
 * Copies, stores and filters attach actions. A single action is copied member by member in
 * operator=, while a list is copied by writing it to a request buffer and reading it back. A new
 * member therefore has to be added to operator=, to the writer and to the reader; the last two
 * must agree on order and width, since values are written without names. The minimum size in the
 * header must follow as well.
 */
#include "SCMAttachAction.h"

#include "RecordReadHelpers.h"
#include "SCMListForms.h"


// --- CSCMAttachAction ---

CSCMAttachAction::CSCMAttachAction() = default;

CSCMAttachAction::CSCMAttachAction(const CKRString& scmFile, int defectRecordID)
    : m_strSCMFile(scmFile), m_nDefectRecordID(defectRecordID)
{
}

CSCMAttachAction::CSCMAttachAction(unsigned int changelistID, int defectRecordID, const CKRString& actionText)
    : m_nDefectRecordID(defectRecordID), m_strActionText(actionText)
{
    SetChangelistID(changelistID);
}

// Starts from the defaults and leaves the copying to operator=, so a member missed there would
// silently keep its default in every copy.
CSCMAttachAction::CSCMAttachAction(const CSCMAttachAction& other) : CSCMAttachAction()
{
    *this = other;
}

CSCMAttachAction::~CSCMAttachAction() = default;

CSCMAttachAction& CSCMAttachAction::operator=(const CSCMAttachAction& other)
{
    if (&other == this)
        return *this;
    m_strSCMFile = other.m_strSCMFile;
    m_nDefectRecordID = other.m_nDefectRecordID;
    m_nDefectNumber = other.m_nDefectNumber;
    m_KRDBConfig = other.m_KRDBConfig;
    m_strText1 = other.m_strText1;
    m_strText2 = other.m_strText2;
    m_nFixedRevision = other.m_nFixedRevision;
    m_dtTimestamp = other.m_dtTimestamp;
    m_strComment = other.m_strComment;
    m_strActionText = other.m_strActionText;
    m_nChangelistID = other.m_nChangelistID;
    m_bInChangelist = other.m_bInChangelist;
    return *this;
}

// Id 0 raises the flag too, so the flag tells an id set to 0 from one never set.
void CSCMAttachAction::SetChangelistID(unsigned int changelistID)
{
    m_nChangelistID = changelistID;
    m_bInChangelist = 1;
}

void CSCMAttachAction::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strSCMFile;
    buffer += static_cast<int>(m_nDefectRecordID);
    buffer += static_cast<int>(m_nDefectNumber);
    m_KRDBConfig.WriteMembersToReqBuffer(buffer);
    buffer += m_strText1;
    buffer += m_strText2;
    buffer += static_cast<int>(m_nFixedRevision);
    buffer += m_dtTimestamp;
    buffer += m_strComment;
    buffer += m_strActionText;
    buffer += static_cast<unsigned int>(m_nChangelistID);
    buffer += static_cast<unsigned char>(m_bInChangelist);
}

void CSCMAttachAction::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strSCMFile);
    m_nDefectRecordID = records::ReadI32(buffer);
    m_nDefectNumber = records::ReadI32(buffer);
    m_KRDBConfig.ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strText1);
    buffer.GetDetail(m_strText2);
    m_nFixedRevision = records::ReadI32(buffer);
    buffer.GetDetail(m_dtTimestamp);
    buffer.GetDetail(m_strComment);
    buffer.GetDetail(m_strActionText);
    m_nChangelistID = records::ReadU32(buffer);
    m_bInChangelist = records::ReadU8(buffer);
}

// --- CSCMAttachActionList ---

CSCMAttachActionList::~CSCMAttachActionList() = default;

// The predicate picks what to remove, hence the inequality: filtering ids 7, 0, 9, 7 for 7 leaves
// the two 7s. An action that never got an id holds 0 and goes too, unless 0 is asked for.
void CSCMAttachActionList::FilterForChangelist(unsigned int changelistID)
{
    records::RemoveAndDeleteMatching<CSCMAttachAction>(
        *this, [changelistID](const CSCMAttachAction& action) { return action.m_nChangelistID != changelistID; });
}

void CSCMAttachActionList::CopyFrom(const CSCMAttachActionList& other)
{
    other.Clone(*this);
}

CSCMAttachActionList* CSCMAttachActionList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}
