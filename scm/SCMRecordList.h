// CSCMRecordList: the common body of the sorted record lists of the
// version-control layer (branches, labels, changelists, named filters,
// users, user details, security groups, proxy items, issue-tracker
// configurations). A list derives from it with its own class as Derived and
// its record class as Record, and gets: deletion of the records it owns,
// typed fetches, the sort cascade over its CompareItemsBy, appends, sorted
// and keyed adds, lookups, the counted form of its records, merges, and
// record numbering. What is particular to a list (its keys, the names of
// its operations, whether its reader empties it first) stays in the list:
//
//   class CSCMLabelList : public CSCMRecordList<CSCMLabelList, CSCMLabel>
//   {
//       bool AddSCMLabelToList(CSCMLabel* label, bool sorted)
//       { return AddKeyedRecord(label, sorted, [this](const CSCMLabel& l) { return FindSCMLabel(l.GetName()) != nullptr; }); }
//       bool ReadFromReqBuffer(CKRReqBuffer& b) override
//       { EmptyListAndDeleteContents(); return ReadRecords(b, kMinLabelBytes, [this](CSCMLabel* l) { return AddSCMLabelToList(l, true); }); }
//       int CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b) override;  // its key table
//   };
#pragma once

#include "SCMRecordPattern.h"

#include "ItemToTrack.h"

#include <cstdint>
#include <memory>

template <class Derived, class Record, class Base = CSCMItemToTrackList>
class CSCMRecordList : public Base
{
public:
    explicit CSCMRecordList(uint32_t entityType) : Base(entityType) {}
    ~CSCMRecordList() override { DeleteAllRecords(); }

    // Deletes every record held when the list owns them (every list does,
    // except a clone, which shares the records of its original), and leaves
    // the list empty.
    void EmptyListAndDeleteContents() override { DeleteAllRecords(); }

    // The record at a 1-based index; null for 0 or an index past the count.
    Record* FetchRecordAt(uint32_t index) const { return static_cast<Record*>(this->GetItemAt(index)); }

    // The first record, from index 1, for which match(record) is true.
    template <class Match>
    Record* FindFirstRecord(Match&& match) const
    {
        const uint32_t count = this->GetCount();
        for (uint32_t i = 1; i <= count; ++i)
        {
            Record* record = FetchRecordAt(i);
            if (record != nullptr && match(*record))
                return record;
        }
        return nullptr;
    }

    // Appends record after the last one; the list owns it when this returns
    // true. False for null.
    bool AppendRecord(Record* record)
    {
        return record != nullptr && this->InsertItemsAt(1, LArray::kLastIndex, &record) != 0;
    }

    // The add of a keyed list: false for null and when keyTaken(record) says
    // a record with the same key is held; otherwise inserted at its sorted
    // place (after equal records) or appended.
    template <class KeyTaken>
    bool AddKeyedRecord(Record* record, bool sorted, KeyTaken&& keyTaken)
    {
        if (record == nullptr || keyTaken(*record))
            return false;
        if (!sorted)
            return AppendRecord(record);
        this->Insert(record);
        return true;
    }

    // The list order: CompareItemsBy on the primary key; on a tie the
    // secondary key, or key 1 when there is none and the primary key is
    // another; a primary direction of 2 turns the result round.
    CompareResult Compare(void* a, void* b) override
    {
        auto* first = static_cast<CItemToTrack*>(a);
        auto* second = static_cast<CItemToTrack*>(b);
        return SCMRecord::CompareByKeys(this->m_nPrimarySortKey, this->m_nSecondarySortKey,
                                        this->m_nPrimarySortDirection,
                                        [&](int key) { return this->CompareItemsBy(key, first, second); });
    }

    // A new default record of the list's class; the caller owns it.
    CItemToTrack* NewItemToTrack() override { return new Record; }
    // A new empty list of the same class; the caller owns it.
    CItemToTrackList* NewItemToTrackList() const override { return new Derived; }

    // Writes the i32 count and each record's members; false when a record
    // could not be fetched (it is left out of the count and the records).
    bool WriteRecords(CKRReqBuffer& buffer) const
    {
        return records::WriteCountedList(buffer, this->GetCount(),
                                         [this](uint32_t i) { return FetchRecordAt(i); },
                                         [](const Record& record, CKRReqBuffer& b) { record.WriteMembersToReqBuffer(b); });
    }

    // Reads the i32 count and that many records, each offered to add (which
    // takes ownership when it returns true; a refused record is deleted).
    // False for the count -1 and for a count that cannot fit in the bytes
    // left, each record taking at least minRecordBytes.
    template <class Add>
    bool ReadRecords(CKRReqBuffer& buffer, uint32_t minRecordBytes, Add&& add)
    {
        return records::ReadCountedList(
            buffer, minRecordBytes, [this](uint32_t count) { this->AdjustAllocation(count); },
            [](CKRReqBuffer&) { return std::make_unique<Record>(); },
            [](Record& record, CKRReqBuffer& b) { record.ReadMembersFromReqBuffer(b); },
            std::forward<Add>(add));
    }

    // Appends a clone of each record of source that held(record) does not
    // find here; a clone that add refuses is deleted. With sort true the
    // whole list is then sorted by Compare.
    template <class Held, class Add>
    void MergeRecordsFrom(const Derived& source, bool sort, Held&& held, Add&& add)
    {
        for (uint32_t i = 1; i <= source.GetCount(); ++i)
        {
            const Record* record = source.FetchRecordAt(i);
            if (record == nullptr || held(*record))
                continue;
            std::unique_ptr<Record> copy(SCMRecord::CloneMembers(*record));
            if (copy && add(copy.get()))
                copy.release();
        }
        if (sort)
            USortedList::Sort();
    }

    // Copies source into this list through a request buffer: source's
    // records in the counted form, read back with this list's own
    // ReadFromReqBuffer (so a list whose reader does not empty it first keeps
    // its records). bytesPerRecord sizes the buffer (0: default size).
    void CopyRecordsFrom(const Derived& source, unsigned int bytesPerRecord = 0)
    {
        if (&source == this)
            return;
        const uint64_t size = static_cast<uint64_t>(source.GetCount()) * bytesPerRecord + CKRReqBuffer::kHeaderSize + 4;
        SCMRecord::RoundTrip([&source](CKRReqBuffer& b) { source.WriteRecords(b); },
                             [this](CKRReqBuffer& b) { this->ReadFromReqBuffer(b); },
                             bytesPerRecord == 0 || size > 0x7FFFFFFE ? 0u : static_cast<unsigned int>(size));
    }

    // Empties this list, then appends a clone of each record of source in
    // its order (the copy of the lists that copy record by record).
    void CloneRecordsFrom(const Derived& source)
    {
        if (&source == this)
            return;
        DeleteAllRecords();
        if (source.GetCount() > 0)
            this->AdjustAllocation(source.GetCount());
        for (uint32_t i = 1; i <= source.GetCount(); ++i)
            if (const Record* record = source.FetchRecordAt(i))
                AppendRecord(SCMRecord::CloneMembers(*record));
    }

    // The add of a list that numbers its records: null is refused (false),
    // and so is a record when the highest id held leaves no next id below
    // the new-record id (the record is not changed). Otherwise the record
    // gets one more than the highest id held and is offered to add, whose
    // answer is returned.
    template <class Add>
    bool AddRecordAndSetRecordID(Record* record, Add&& add)
    {
        if (record == nullptr)
            return false;
        const uint32_t id = SCMRecord::NextRecordIDAfterHighest(this->GetCount(), [this](uint32_t i) { return FetchRecordAt(i); });
        if (id == kNewDBRecordID)
            return false;
        record->m_nDBRecordID = id;
        return add(record);
    }

private:
    void DeleteAllRecords()
    {
        const uint32_t count = this->GetCount();
        if (this->m_bOwnsItems)
            for (uint32_t i = 1; i <= count; ++i)
                delete FetchRecordAt(i);
        this->RemoveItemsAt(count, 1);
    }
};
