// The owning, unsorted lists of issue-tracker actions and records (attach,
// detach and fix-defect actions, defect summaries), written once:
// CSCMActionList<Derived, T> keeps T pointers in insertion order, 1-based,
// and gives them the family's add, fetch, emptying, counted form, list copy
// and clone. CSCMAttachActionListBase adds the setters by index that the two
// attach lists share. A list derives from one of them and names the
// operations in its own words:
//
//   class CSCMDetachActionList : public CSCMActionList<CSCMDetachActionList, CSCMDetachAction>
//   {
//       bool AddDetachActionToList(CSCMDetachAction* a) { return AddAction(a); }
//   };
//
// T offers a default constructor, operator=, WriteMembersToReqBuffer,
// ReadMembersFromReqBuffer and kMinFormBytes (its smallest stored form, by
// which a stored count is checked against the bytes left).
#pragma once

#include "OwnedListForm.h"
#include "SCMOwnedList.h"
#include "SCMRecordPattern.h"

#include "KRReqBuffer.h"
#include "LArray.h"
#include "VKDateTime.h"

#include <cstdint>
#include <memory>
#include <new>

template <class Derived, class T>
class CSCMActionList : public LList
{
public:
    CSCMActionList() = default;
    ~CSCMActionList() override { EmptyListAndDeleteContents(); }
    CSCMActionList(const CSCMActionList&) = delete;
    CSCMActionList& operator=(const CSCMActionList&) = delete;

    // Destroys every item and empties the list.
    void EmptyListAndDeleteContents() { SCMOwnedList::DeleteAll<T>(*this); }

    // i32 count, then each item's members; false when an item could not be
    // fetched (it is left out of the count).
    bool WriteMembersToReqBuffer(CKRReqBuffer& buffer) const { return records::WriteCountedList<T>(this, buffer); }
    // The form above, or the count -1 for a missing list.
    static bool WriteMembersToReqBuffer(const Derived* list, CKRReqBuffer& buffer)
    {
        return records::WriteCountedList<T>(list, buffer);
    }
    // Reads the count and appends that many items to what the list holds.
    // False for the count -1 and for a count that cannot fit in the bytes
    // left; a count below 1 reads nothing and gives true.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
    {
        return records::ReadCountedList(
            buffer, T::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
            [](CKRReqBuffer&) { return std::unique_ptr<T>(new (std::nothrow) T); },
            [](T& item, CKRReqBuffer& b) { item.ReadMembersFromReqBuffer(b); },
            [this](T* item) { return AddAction(item); });
    }
    // Makes target a copy of this list through a request buffer (its own
    // items destroyed first); nothing when target is this list.
    void Clone(Derived& target) const
    {
        if (&target == this)
            return;
        target.EmptyListAndDeleteContents();
        SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                             [&target](CKRReqBuffer& b) { target.ReadMembersFromReqBuffer(b); });
    }

protected:
    // Appends item (owned from then on when true); false for null.
    bool AddAction(T* item) { return SCMOwnedList::Append(*this, item); }
    // The item at a 1-based index; null for 0 or past the count.
    T* ActionAt(unsigned int index) const { return SCMOwnedList::At<T>(*this, index); }
    // Appends a copy (default construction and operator=) of every item of
    // source, in order; the AND of the adds, true for an empty source.
    bool AddCopiesOf(const Derived& source)
    {
        bool allAdded = true;
        const unsigned int count = source.GetCount();
        for (unsigned int i = 1; i <= count; ++i)
        {
            const T* item = source.ActionAt(i);
            if (item == nullptr)
                continue;
            std::unique_ptr<T> copy(new (std::nothrow) T);
            if (copy)
                *copy = *item;
            if (copy && AddAction(copy.get()))
                copy.release();
            else
                allAdded = false;
        }
        return allAdded;
    }
};

// The attach lists: also set the comment, fixed revision or timestamp of the
// item at a 1-based index (false when there is none).
template <class Derived, class T>
class CSCMAttachActionListBase : public CSCMActionList<Derived, T>
{
public:
    bool AddCommentToAttachAction(unsigned int index, const CKRString& comment)
    {
        return Set(index, [&comment](T& item) { item.m_strComment = comment; });
    }
    bool AddFixedRevToAttachAction(unsigned int index, int fixedRevision)
    {
        return Set(index, [fixedRevision](T& item) { item.m_nFixedRevision = fixedRevision; });
    }
    bool AddTimestampToAttachAction(unsigned int index, const CVKDateTime& timestamp)
    {
        return Set(index, [&timestamp](T& item) { item.m_dtTimestamp = timestamp; });
    }

private:
    template <class Change>
    bool Set(unsigned int index, Change&& change)
    {
        T* item = this->ActionAt(index);
        if (item == nullptr)
            return false;
        change(*item);
        return true;
    }
};
