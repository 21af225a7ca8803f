// One check-out of a repository file (CSCMCheckoutInfo) and the check-outs
// of one file (CSCMCheckoutInfoList, at most one per user, names compared
// ignoring case). The repository file record owns the list; the repository
// cache adds a record on check-out, finds the user's record on check-in and
// removes it when the check-out ends; file lists show it.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

#include <cstdint>

class CKRStringList;

class CSCMCheckoutInfo : public CItemWithDBRecordId
{
public:
    // Check-out flag bits.
    static constexpr uint8_t kExclusive = 0x01;
    static constexpr uint8_t kKind1 = 0x02;
    static constexpr uint8_t kKind2 = 0x04;
    static constexpr uint8_t kKind5 = 0x20;

    CSCMCheckoutInfo() = default;
    ~CSCMCheckoutInfo() override;
    CSCMCheckoutInfo(const CSCMCheckoutInfo&) = delete;
    CSCMCheckoutInfo& operator=(const CSCMCheckoutInfo&) = delete;

    // The record base, then user name, date, request text, location,
    // computer, checked-out version, flags (u8), related branch id, related
    // version.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new record equal in every member; the caller owns it.
    CSCMCheckoutInfo* Clone() const;
    void CopyFrom(const CSCMCheckoutInfo& other);

    CKRString m_userName;          // who holds the check-out; the lookup key
    CVKDateTime m_checkoutDate;    // when the file was checked out
    CKRString m_requestText;       // text of the check-out request, carried
    CKRString m_location;          // where the file was checked out to
    CKRString m_computer;          // computer that checked it out
    CKRString m_version;           // version the check-out took
    uint8_t m_nFlags = 0;          // the bits above
    uint32_t m_nRelatedBranchID = 0;  // kinds 1 and 2: a branch of the request
    CKRString m_relatedVersion;    // kinds 1 and 2: a version on that branch

    // Smallest stored form: base, six empty strings, date, flags, branch id.
    static constexpr uint32_t kMinFormBytes = 6 + 6 * 4 + 9 + 1 + 4;
};

class CSCMCheckoutInfoList : public LList
{
public:
    CSCMCheckoutInfoList() = default;
    ~CSCMCheckoutInfoList() override;

    // Appends info (the list owns it when true); false for null and for a
    // user (ignoring case) who already has a record.
    bool AddSCMCheckoutInfoToList(CSCMCheckoutInfo* info);
    // The record at a 1-based index; null outside 1..count.
    CSCMCheckoutInfo* FetchSCMCheckoutInfoAt(unsigned int index) const;
    // The first record of the user (ignoring case); null when none.
    CSCMCheckoutInfo* FindSCMCheckoutInfoFor(const CKRString& userName) const;
    // The first record of the user or of any name in otherNames.
    CSCMCheckoutInfo* FindSCMCheckoutInfoFor(const CKRString& userName, const CKRStringList& otherNames) const;
    // Removes and deletes the user's record; false when there is none.
    bool RemoveSCMCheckoutInfoFor(const CKRString& userName);
    void EmptyListAndDeleteContents();
    // i32 count, then each record; -1 for an absent list.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    static bool WriteToReqBuffer(const CSCMCheckoutInfoList* list, CKRReqBuffer& buffer);
    // Empties the list and reads the records, keeping the first of each
    // user; false for the count -1 and a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);

private:
    unsigned int IndexOfUser(const CKRString& userName) const;
};
