// CSCMListOfLists: an owning, unsorted list of record lists, used to hand
// several branch lists or label lists around at once. Its form is an i32
// count (-1 for no list) and then each list in its own form. The branch
// and label list-lists derive from it and name its operations.
//
// Choice made here: it is an LList (the LArray of pointers), so that the
// owning-list helpers of the record layer serve it.
#pragma once

#include "OwnedListForm.h"
#include "SCMRecordPattern.h"

#include <cstdint>
#include <memory>

template <class List>
class CSCMListOfLists : public LList
{
public:
    CSCMListOfLists() = default;
    ~CSCMListOfLists() override { EmptyListAndDeleteContents(); }
    CSCMListOfLists(const CSCMListOfLists&) = delete;
    CSCMListOfLists& operator=(const CSCMListOfLists&) = delete;

    // Deletes every list held; the list-list is empty afterwards.
    void EmptyListAndDeleteContents() { records::DeleteAllItems<List>(*this); }

    // i32 count, then each list; false when a list cannot be fetched.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const
    {
        return records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchListAt(i); },
                                         [](const List& list, CKRReqBuffer& b) { list.WriteToReqBuffer(b); });
    }

protected:
    // Appends list (owned from then on); false for null or a failed insert.
    bool AppendList(List* list) { return list != nullptr && records::AppendItem(*this, list); }
    // The list at a 1-based index; null outside 1..count.
    List* FetchListAt(unsigned int index) const
    {
        return index == 0 || index > GetCount() ? nullptr : records::ItemAt<List>(*this, index);
    }
    // Reads the count and appends each list read (what is held stays);
    // false for the count -1 or a count that cannot fit (4 bytes a list).
    bool ReadListsFromReqBuffer(CKRReqBuffer& buffer)
    {
        return records::ReadCountedList(
            buffer, 4, [this](uint32_t count) { AdjustAllocation(count); },
            [](CKRReqBuffer&) { return std::make_unique<List>(); },
            [](List& list, CKRReqBuffer& b) { list.ReadFromReqBuffer(b); },
            [this](List* list) { return AppendList(list); });
    }
};
