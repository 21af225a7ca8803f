/*
 * Moves the results of a changelist commit through a request buffer: a list of result records,
 * followed by one text and one number that belong to the list as a whole. Fields are written one
 * after another and read back by position, so each read method must mirror its write method in
 * order and width. The list empties itself before reading and when destroyed, and copying is left
 * to shared helpers.
 */
#include "SCMCommitChangelistResult.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "SCMOwnedList.h"
#include "SCMListForms.h"

#include <memory>
#include <new>

// --- CSCMCommitChangelistResult ---

CSCMCommitChangelistResult::CSCMCommitChangelistResult() = default;
CSCMCommitChangelistResult::~CSCMCommitChangelistResult() = default;

// Ends with true whatever the buffer held, so the result does not show whether the fields were
// really there.
bool CSCMCommitChangelistResult::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    buffer.GetDetail(m_strText1);
    buffer.GetDetail(m_strText2);
    m_nShortValue = records::ReadI16(buffer);
    m_bFlag1 = records::ReadU8(buffer);
    buffer.GetDetail(m_strText3);
    m_bFlag2 = records::ReadU8(buffer);
    buffer.GetDetail(m_dtFirst);
    buffer.GetDetail(m_dtSecond);
    buffer.GetDetail(m_strText4);
    buffer.GetDetail(m_strText5);
    return true;
}

// A field added, dropped or widened here needs the same change in ReadFromReqBuffer, or each later
// field is read from the wrong place.
bool CSCMCommitChangelistResult::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += m_strText1;
    buffer += m_strText2;
    buffer += static_cast<short>(m_nShortValue);
    buffer += static_cast<unsigned char>(m_bFlag1);
    buffer += m_strText3;
    buffer += static_cast<unsigned char>(m_bFlag2);
    buffer += m_dtFirst;
    buffer += m_dtSecond;
    buffer += m_strText4;
    buffer += m_strText5;
    return true;
}

void CSCMCommitChangelistResult::CopyFrom(const CSCMCommitChangelistResult& other)
{
    SCMRecord::CopyByForm(*this, other);
}

CSCMCommitChangelistResult* CSCMCommitChangelistResult::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}

// --- CSCMCommitChangelistResultList ---

CSCMCommitChangelistResultList::~CSCMCommitChangelistResultList()
{
    EmptyListAndDeleteContents();
}

void CSCMCommitChangelistResultList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMCommitChangelistResult>(*this);
}

bool CSCMCommitChangelistResultList::AddCommitResult(CSCMCommitChangelistResult* result)
{
    return records::AppendItem(*this, result);
}

const CSCMCommitChangelistResult* CSCMCommitChangelistResultList::FetchCommitResultAt(unsigned int index) const
{
    return FetchCommitResultAtNonConst(index);
}

// Const itself, although it hands out a changeable item: a const list does not protect its
// records. The read-only variant forwards here.
CSCMCommitChangelistResult* CSCMCommitChangelistResultList::FetchCommitResultAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMCommitChangelistResult>(*this, index);
}

bool CSCMCommitChangelistResultList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    const bool allWritten =
        records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchCommitResultAt(i); },
                                  [](const CSCMCommitChangelistResult& result, CKRReqBuffer& b) {
                                      // The result can be dropped because the record's write
                                      // method returns true on every path.
                                      result.WriteToReqBuffer(b);
                                  });
    // Text and number follow even when allWritten is false, so only the return value reports the
    // failure.
    buffer += m_strListText;
    buffer += static_cast<unsigned int>(m_nListValue);
    return allWritten;
}

bool CSCMCommitChangelistResultList::WriteToReqBuffer(const CSCMCommitChangelistResultList* list,
                                                      CKRReqBuffer& buffer)
{
    return list != nullptr ? list->WriteToReqBuffer(buffer) : records::WriteAbsentList(buffer);
}

// Former items are gone even if reading fails, while the list's text and number then keep their
// old values. After false the list is therefore a mix and should not be used as a result.
bool CSCMCommitChangelistResultList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    const bool read = records::ReadCountedList(
        buffer, CSCMCommitChangelistResult::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) {
            // With nothrow, a failed allocation of the record gives an empty pointer instead of
            // std::bad_alloc.
            return std::unique_ptr<CSCMCommitChangelistResult>(new (std::nothrow) CSCMCommitChangelistResult);
        },
        [](CSCMCommitChangelistResult& result, CKRReqBuffer& b) { result.ReadFromReqBuffer(b); },
        [this](CSCMCommitChangelistResult* result) { return AddCommitResult(result); });
    if (!read)
        return false;
    buffer.GetDetail(m_strListText);
    m_nListValue = records::ReadI32(buffer);
    return true;
}

void CSCMCommitChangelistResultList::CopyFrom(const CSCMCommitChangelistResultList& other)
{
    SCMRecord::ReplaceByForm(*this, other);
}

CSCMCommitChangelistResultList* CSCMCommitChangelistResultList::Clone() const
{
    return SCMRecord::NewCopyOf(*this);
}
