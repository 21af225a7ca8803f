// An owning list of date-times (1-based), with its request-buffer form: a
// 4-byte count (-1 for an absent list), then each item's date-time form.
// The log-message filters fill one with the dates they ask for.
#pragma once

#include "LArray.h"

class CKRReqBuffer;
class CVKDateTime;

class CVKDateTimeList : public LList
{
public:
    CVKDateTimeList() = default;
    ~CVKDateTimeList() override;

    // Deletes every item, then removes all entries.
    void EmptyListAndDeleteContents();
    // Appends and takes ownership; false for null.
    bool AddDateTime(CVKDateTime* value);
    // The item at a 1-based index, null when out of range.
    CVKDateTime* GetDateTimePtr(unsigned short index) const;
    // True when an item equals `value` exactly.
    bool IsDateTimeInList(const CVKDateTime& value) const;
    // Deletes and removes the first item equal to `value`; true when found.
    bool DeleteDateTime(const CVKDateTime& value);

    // The count, then every item; false when an item could not be fetched
    // (it is skipped).
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // The form of a list that may be absent: -1 for null, and true.
    static bool WriteToReqBuffer(const CVKDateTimeList* list, CKRReqBuffer& buffer);
    // Appends the stored items to the list. -1 gives false and adds nothing;
    // a count larger than the bytes left can hold is damage: nothing is
    // added, false (the int 0 is thrown when the buffer is strict).
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // Appends copies of this list's items to `target`.
    void Clone(CVKDateTimeList& target) const;
};
