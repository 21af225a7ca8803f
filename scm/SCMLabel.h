// CSCMLabel: a name users attach to versions of files in a mainline, with
// its comment and date. CSCMLabelList: all labels of a mainline, their
// names unique ignoring case, stored by the repository database in the
// mainline's label file and held by the repository cache; the analyzer
// walks it and looks labels up by name. CSCMLabelListList: several label
// lists for transfer.
//
// Choice made here: the list reader refuses a stored count that cannot fit
// in the bytes left (23 bytes at least per label) with false, before
// anything is read.
#pragma once

#include "SCMListOfLists.h"
#include "SCMRecordList.h"

#include "KRString.h"
#include "VKDateTime.h"

#include <cstdint>

// Entity type of labels, the four characters 'sclb' read as a u32.
constexpr uint32_t kSCMEntityTypeLabel = 0x73636C62;

class CSCMLabel : public CItemToTrack
{
public:
    // A new label: texts empty, date unset.
    CSCMLabel();

    // The record base, then name, comment, date.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new copy (the caller owns it).
    CSCMLabel* Clone() const;
    // Overwrites every member, record id and flags included.
    void CopyFrom(const CSCMLabel& other);
    CItemToTrack* CloneItemToTrack() const override;
    // The name; returns its text.
    const char* GetDescriptor(CKRString& descriptor) const override;
    using CItemToTrack::GetDescriptor;

    // Smallest stored form: base, two empty strings, date-time.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4 + 9;

    CKRString m_strName;     // unique in its list, ignoring case
    CKRString m_strComment;  // comment given when it was made
    CVKDateTime m_dtDate;    // when it was made
};

class CSCMLabelList : public CSCMRecordList<CSCMLabelList, CSCMLabel>
{
public:
    // Entity 'sclb'; ascending by name, no secondary key.
    CSCMLabelList();

    // False for null or a name already held (ignoring case); otherwise
    // inserted at its sorted place (sorted true) or appended.
    bool AddSCMLabelToList(CSCMLabel* label, bool sorted);
    // The label at a 1-based index; null outside 1..count.
    CSCMLabel* FetchSCMLabelAt(unsigned int index) const;
    // The first label whose name equals name ignoring case.
    CSCMLabel* FindSCMLabel(const CKRString& name) const;
    // The record id a new label takes: the next free one. A list read from
    // storage counts its ids first (which leaves it in name order again).
    // False when none is left.
    bool GetNextLabelID(uint32_t& recordID);

    // Makes this list a request-buffer copy of source.
    void CopyFrom(const CSCMLabelList& source);
    // Appends a clone of every label of source whose name is not held; with
    // sort true the whole list is sorted afterwards.
    void MergeFrom(const CSCMLabelList& source, bool sort);

    // i32 count, then each label.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    bool WriteToReqBuffer(CKRReqBuffer& buffer) override;
    // Empties the list, then adds each label read sorted (a duplicate name
    // is dropped); false for the count -1 or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;

    // 1 name, 2 comment, 3 date, 23456 record id; other keys compare equal.
    int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;
};

class CSCMLabelListList : public CSCMListOfLists<CSCMLabelList>
{
public:
    // Appends the list (owned from then on).
    bool AddSCMLabelListToList(CSCMLabelList* list) { return AppendList(list); }
    // The list at a 1-based index; null outside 1..count.
    CSCMLabelList* FetchSCMLabelListAt(unsigned int index) const { return FetchListAt(index); }
    // Empties this list-list, then reads the lists; false for the count -1.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
};
