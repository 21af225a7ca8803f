// The outcome of one item of a committed changelist
// (CSCMCommitChangelistResult) and the results of one commit
// (CSCMCommitChangelistResultList). They exist only in transit: the peers
// that fill them give their members meaning; this system carries them
// unchanged.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

#include <cstdint>

class CSCMCommitChangelistResult
{
public:
    CSCMCommitChangelistResult();
    virtual ~CSCMCommitChangelistResult();
    CSCMCommitChangelistResult(const CSCMCommitChangelistResult&) = delete;
    CSCMCommitChangelistResult& operator=(const CSCMCommitChangelistResult&) = delete;

    // Two texts, an i16, a flag, a text, a flag, two date-times, two texts.
    // Both give true.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Copies every member of other through a request buffer.
    virtual void CopyFrom(const CSCMCommitChangelistResult& other);
    // A new copy; the caller owns it.
    CSCMCommitChangelistResult* Clone() const;

    CKRString m_strText1;
    CKRString m_strText2;
    int16_t m_nShortValue = 0;
    uint8_t m_bFlag1 = 0;
    CKRString m_strText3;
    uint8_t m_bFlag2 = 0;
    CVKDateTime m_dtFirst;   // unset by default
    CVKDateTime m_dtSecond;  // unset by default
    CKRString m_strText4;
    CKRString m_strText5;

    static constexpr uint32_t kMinFormBytes = 4 + 4 + 2 + 1 + 4 + 1 + 9 + 9 + 4 + 4;
};

// The results of one commit, owned, in order, followed on the wire by a
// list text and a list value.
class CSCMCommitChangelistResultList : public LList
{
public:
    CSCMCommitChangelistResultList() = default;
    ~CSCMCommitChangelistResultList() override;

    // Destroys every result and empties the list.
    virtual void EmptyListAndDeleteContents();
    // Empties the list, then reads the count, the results, the list text
    // and the list value (i32). False for the count -1 (nothing further is
    // read) and for a count that cannot fit in the bytes left.
    virtual bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // i32 count, each result, the list text, the list value (u32). False
    // when a result could not be fetched.
    virtual bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The form above, or the count -1 alone for a missing list.
    static bool WriteToReqBuffer(const CSCMCommitChangelistResultList* list, CKRReqBuffer& buffer);

    // Appends result (owned from then on when true); no test for null.
    bool AddCommitResult(CSCMCommitChangelistResult* result);
    // The result at a 1-based index; null outside 1..count.
    const CSCMCommitChangelistResult* FetchCommitResultAt(unsigned int index) const;
    CSCMCommitChangelistResult* FetchCommitResultAtNonConst(unsigned int index) const;

    // Empties this list, then reads a request-buffer copy of other.
    void CopyFrom(const CSCMCommitChangelistResultList& other);
    // A new list (the caller owns it) filled by CopyFrom.
    CSCMCommitChangelistResultList* Clone() const;

    CKRString m_strListText;    // carried after the results
    int32_t m_nListValue = -1;  // carried after the list text
};
