/*
 * Moves links between files or changelists and tracker defects in and out of request buffers,
 * copies them, and searches the lists that hold them. A reader takes the fields in the order and
 * widths its writer used, so the two methods of a class must be changed together. Three of the
 * record classes copy member by member; CSCMFixDefectAction owns a heap event and copies through
 * its own writer and reader instead, which gives the copy an event of its own. List positions
 * start at 1, so 0 can mean no match.
 */
#include "SCMDefectActions.h"

#include "RecordReadHelpers.h"

#include <new>

// --- CAttachSCMFileToDefect ---

CAttachSCMFileToDefect::CAttachSCMFileToDefect() : m_DefectRecordIDs(4) {}

CAttachSCMFileToDefect::CAttachSCMFileToDefect(const CKRString& scmFile, int defectRecordID)
    : m_strSCMFile(scmFile), m_DefectRecordIDs(4)
{
    m_DefectRecordIDs.InsertItemsAt(1, LArray::kLastIndex, &defectRecordID, sizeof defectRecordID);
}

CAttachSCMFileToDefect::CAttachSCMFileToDefect(const CAttachSCMFileToDefect& other) : CAttachSCMFileToDefect()
{
    *this = other;
}

CAttachSCMFileToDefect::~CAttachSCMFileToDefect() = default;

CAttachSCMFileToDefect& CAttachSCMFileToDefect::operator=(const CAttachSCMFileToDefect& other)
{
    if (&other == this)
        return *this;
    m_strSCMFile = other.m_strSCMFile;
    m_nFixedRevision = other.m_nFixedRevision;
    m_dtTimestamp = other.m_dtTimestamp;
    m_strComment = other.m_strComment;
    m_DefectRecordIDs.CopyListFromList(&other.m_DefectRecordIDs);
    return *this;
}

unsigned int CAttachSCMFileToDefect::GetDefectRecordID(int index) const
{
    uint32_t id = 0;
    // The sign test has to come before the cast, which would turn -1 into 4294967295. FetchItemAt
    // refuses a position past the last id, so with 2 ids index 3 also gives 0.
    if (index < 1 || !m_DefectRecordIDs.FetchItemAt(static_cast<unsigned int>(index), &id))
        return 0;
    return id;
}

void CAttachSCMFileToDefect::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strSCMFile;
    const unsigned int count = m_DefectRecordIDs.GetCount();
    buffer += count;
    for (unsigned int i = 1; i <= count; ++i)
        buffer += GetDefectRecordID(static_cast<int>(i));
    // The casts to int here and in the other writers choose the overload of += and with it the
    // stored width, which must stay the one the reader asks for, here ReadI32.
    buffer += static_cast<int>(m_nFixedRevision);
    buffer += m_dtTimestamp;
    buffer += m_strComment;
}

void CAttachSCMFileToDefect::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strSCMFile);
    const uint32_t count = records::ReadU32(buffer);
    // The 4 is the stored size of one id, so a count of 3 needs 12 bytes still unread. This stops
    // a damaged count from driving the allocation and the loop. The fields after the ids are read
    // either way.
    if (buffer.CheckCountFits(count, 4))
    {
        m_DefectRecordIDs.AdjustAllocation(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t id = records::ReadU32(buffer);
            // Ids go behind those already held: an object with 2 ids that reads 3 more ends with
            // 5. Read into a new object when only the stored ids are wanted.
            m_DefectRecordIDs.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
        }
    }
    m_nFixedRevision = records::ReadI32(buffer);
    buffer.GetDetail(m_dtTimestamp);
    buffer.GetDetail(m_strComment);
}

// --- CSCMDetachAction ---

CSCMDetachAction::CSCMDetachAction() = default;

CSCMDetachAction::CSCMDetachAction(unsigned int changelistID, int defectRecordID)
    : m_nDefectRecordID(defectRecordID), m_nChangelistID(changelistID)
{
}

CSCMDetachAction::CSCMDetachAction(const CSCMDetachAction& other) : CSCMDetachAction()
{
    *this = other;
}

CSCMDetachAction::~CSCMDetachAction() = default;

CSCMDetachAction& CSCMDetachAction::operator=(const CSCMDetachAction& other)
{
    if (&other == this)
        return *this;
    m_nDefectRecordID = other.m_nDefectRecordID;
    m_nDefectNumber = other.m_nDefectNumber;
    m_KRDBConfig = other.m_KRDBConfig;
    m_strActionText = other.m_strActionText;
    m_nChangelistID = other.m_nChangelistID;
    return *this;
}

void CSCMDetachAction::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nDefectRecordID);
    buffer += static_cast<int>(m_nDefectNumber);
    m_KRDBConfig.WriteMembersToReqBuffer(buffer);
    buffer += m_strActionText;
    buffer += static_cast<unsigned int>(m_nChangelistID);
}

void CSCMDetachAction::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDefectRecordID = records::ReadI32(buffer);
    m_nDefectNumber = records::ReadI32(buffer);
    m_KRDBConfig.ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strActionText);
    m_nChangelistID = records::ReadU32(buffer);
}

// --- CSCMFixDefectAction ---

CSCMFixDefectAction::CSCMFixDefectAction() = default;

// The default constructor must run first: it leaves the event pointer null, and the reader used by
// operator= tests that pointer to decide whether to create an event.
CSCMFixDefectAction::CSCMFixDefectAction(const CSCMFixDefectAction& other) : CSCMFixDefectAction()
{
    *this = other;
}

CSCMFixDefectAction::~CSCMFixDefectAction()
{
    delete m_pKREvent;
}

CSCMFixDefectAction& CSCMFixDefectAction::operator=(const CSCMFixDefectAction& other)
{
    // Copying the pointer itself would leave two actions deleting one event. Going through the
    // buffer avoids this, but a new member is copied only once it is in both the writer and the
    // reader.
    SCMRecord::CopyMembers(*this, other);
    return *this;
}

void CSCMFixDefectAction::SetKREvent(CKREvent* event)
{
    // Handing in the event already held must change nothing; without this test it would be deleted
    // and then kept as a dangling pointer.
    if (event == m_pKREvent)
        return;
    delete m_pKREvent;
    m_pKREvent = event;
}

void CSCMFixDefectAction::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<int>(m_nDefectRecordID);
    buffer += static_cast<int>(m_nDefectNumber);
    m_KRDBConfig.WriteMembersToReqBuffer(buffer);
    buffer += m_strText1;
    buffer += m_strText2;
    // The short tells the reader whether event members follow, since nothing else in the buffer
    // marks an action without an event.
    buffer += static_cast<short>(m_pKREvent != nullptr ? 1 : 0);
    if (m_pKREvent != nullptr)
        m_pKREvent->WriteMembersToReqBuffer(buffer);
}

void CSCMFixDefectAction::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDefectRecordID = records::ReadI32(buffer);
    m_nDefectNumber = records::ReadI32(buffer);
    m_KRDBConfig.ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strText1);
    buffer.GetDetail(m_strText2);
    if (records::ReadI16(buffer) == 0)
    {
        SetKREvent(nullptr);
        return;
    }
    // An event already held is read over in place, so pointers from GetKREvent stay good but show
    // the new values.
    if (m_pKREvent == nullptr)
        m_pKREvent = new CKREvent;
    m_pKREvent->ReadMembersFromReqBuffer(buffer);
}

// --- CSCMLimitedKRDefectRecord ---

CSCMLimitedKRDefectRecord::CSCMLimitedKRDefectRecord() = default;

CSCMLimitedKRDefectRecord::CSCMLimitedKRDefectRecord(const CSCMLimitedKRDefectRecord& other)
    : CSCMLimitedKRDefectRecord()
{
    *this = other;
}

CSCMLimitedKRDefectRecord::~CSCMLimitedKRDefectRecord() = default;

CSCMLimitedKRDefectRecord& CSCMLimitedKRDefectRecord::operator=(const CSCMLimitedKRDefectRecord& other)
{
    if (&other == this)
        return *this;
    m_nDefectRecordID = other.m_nDefectRecordID;
    m_nDefectNumber = other.m_nDefectNumber;
    m_strSummary = other.m_strSummary;
    m_strDescription = other.m_strDescription;
    m_strProduct = other.m_strProduct;
    m_strComponent = other.m_strComponent;
    m_strType = other.m_strType;
    m_bFlag = other.m_bFlag;
    return *this;
}

bool CSCMLimitedKRDefectRecord::IsValid() const
{
    return m_nDefectRecordID != 0 && m_nDefectNumber >= 1 && !m_strSummary.IsEmpty() &&
           !m_strDescription.IsEmpty() && !m_strProduct.IsEmpty() && !m_strComponent.IsEmpty() &&
           !m_strType.IsEmpty();
}

void CSCMLimitedKRDefectRecord::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nDefectRecordID);
    buffer += static_cast<int>(m_nDefectNumber);
    buffer += m_strSummary;
    buffer += m_strDescription;
    buffer += m_strProduct;
    buffer += m_strComponent;
    buffer += m_strType;
    buffer += static_cast<unsigned char>(m_bFlag);
}

void CSCMLimitedKRDefectRecord::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nDefectRecordID = records::ReadU32(buffer);
    m_nDefectNumber = records::ReadI32(buffer);
    buffer.GetDetail(m_strSummary);
    buffer.GetDetail(m_strDescription);
    buffer.GetDetail(m_strProduct);
    buffer.GetDetail(m_strComponent);
    buffer.GetDetail(m_strType);
    m_bFlag = records::ReadU8(buffer);
}

// --- CSCMFixDefectActionList ---

unsigned int CSCMFixDefectActionList::IndexOfFixDefectAction(const CKRString& configName, int defectNumber) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMFixDefectAction* action = ActionAt(i);
        // Compares the number first, so the text comparison runs only on actions for that defect
        // number. Numbers may repeat across configurations, hence both must match.
        if (action != nullptr && action->m_nDefectNumber == defectNumber &&
            action->m_KRDBConfig.GetConfigurationName().Compare(configName, false) == 0)
            return i;
    }
    return 0;
}

CSCMFixDefectAction* CSCMFixDefectActionList::GetFixDefectAction(const CKRString& configName, int defectNumber) const
{
    return ActionAt(IndexOfFixDefectAction(configName, defectNumber));
}

bool CSCMFixDefectActionList::RemoveFixDefectAction(const CKRString& configName, int defectNumber)
{
    const unsigned int index = IndexOfFixDefectAction(configName, defectNumber);
    if (index == 0)
        return false;
    // The first argument is how many items to take, the second where: a match at position 3 gives
    // RemoveItemsAt(1, 3), which removes that one entry and moves later ones down by one.
    RemoveItemsAt(1, index);
    return true;
}

// --- CSCMLimitedKRDefectRecordList ---

CSCMLimitedKRDefectRecord* CSCMLimitedKRDefectRecordList::GetKRDefectRecordByDefectNumber(long defectNumber) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        CSCMLimitedKRDefectRecord* record = ActionAt(i);
        // Null entries are passed over. The stored 32-bit number is widened to long for the
        // comparison, so a large argument is not cut down to a false match.
        if (record != nullptr && record->m_nDefectNumber == defectNumber)
            return record;
    }
    return nullptr;
}

unsigned int CSCMLimitedKRDefectRecordList::GetRecordIDByDefectNumber(long defectNumber) const
{
    const CSCMLimitedKRDefectRecord* record = GetKRDefectRecordByDefectNumber(defectNumber);
    return record != nullptr ? record->m_nDefectRecordID : 0;
}

int CSCMLimitedKRDefectRecordList::GetDefectNumberByRecordID(unsigned int recordID) const
{
    const unsigned int count = GetCount();
    for (unsigned int i = 1; i <= count; ++i)
    {
        const CSCMLimitedKRDefectRecord* record = ActionAt(i);
        if (record != nullptr && record->m_nDefectRecordID == recordID)
            return record->m_nDefectNumber;
    }
    // 0 cannot be mistaken for the number of a valid record, as IsValid asks for at least 1.
    return 0;
}

unsigned int CSCMLimitedKRDefectRecordList::GetDefectRecordIDAtIndex(unsigned int index) const
{
    const CSCMLimitedKRDefectRecord* record = ActionAt(index);
    return record != nullptr ? record->m_nDefectRecordID : 0;
}

int CSCMLimitedKRDefectRecordList::GetDefectNumberAtIndex(unsigned int index) const
{
    const CSCMLimitedKRDefectRecord* record = ActionAt(index);
    return record != nullptr ? record->m_nDefectNumber : 0;
}

// Shared by the five text getters below: the member pointer names the field, so the null test
// stands in one place. The string is returned by value, so the caller's result does not depend on
// the record staying in the list.
CKRString CSCMLimitedKRDefectRecordList::TextAt(unsigned int index,
                                                 CKRString CSCMLimitedKRDefectRecord::*member) const
{
    const CSCMLimitedKRDefectRecord* record = ActionAt(index);
    return record != nullptr ? record->*member : CKRString();
}

CKRString CSCMLimitedKRDefectRecordList::GetSummaryAtIndex(unsigned int index) const
{
    return TextAt(index, &CSCMLimitedKRDefectRecord::m_strSummary);
}

CKRString CSCMLimitedKRDefectRecordList::GetDescriptionAtIndex(unsigned int index) const
{
    return TextAt(index, &CSCMLimitedKRDefectRecord::m_strDescription);
}

CKRString CSCMLimitedKRDefectRecordList::GetProductAtIndex(unsigned int index) const
{
    return TextAt(index, &CSCMLimitedKRDefectRecord::m_strProduct);
}

CKRString CSCMLimitedKRDefectRecordList::GetComponentAtIndex(unsigned int index) const
{
    return TextAt(index, &CSCMLimitedKRDefectRecord::m_strComponent);
}

CKRString CSCMLimitedKRDefectRecordList::GetTypeAtIndex(unsigned int index) const
{
    return TextAt(index, &CSCMLimitedKRDefectRecord::m_strType);
}
