/*
 * Keeps a list of heap-allocated date-times that it owns, and turns it into its request-buffer
 * form and back. The base list holds just the pointers, so removing an entry and deleting its
 * object are separate steps here. Clone copies by writing into a buffer and reading it back, so
 * the writer and the reader must agree on the layout.
 */
#include "VKDateTimeList.h"

#include "KRReqBuffer.h"
#include "VKDateTime.h"

#include <memory>

namespace {

// Bytes of one stored date-time: the set flag and the double.
constexpr unsigned int kDateTimeBytes = 9;

}  // namespace

CVKDateTimeList::~CVKDateTimeList()
{
    EmptyListAndDeleteContents();
}

void CVKDateTimeList::EmptyListAndDeleteContents()
{
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CVKDateTime* item = nullptr;
        if (FetchItemAt(i, &item))
            delete item;
    }
    // Until this call the entries still point to deleted objects, so nothing may read the list in
    // between.
    RemoveItemsAt(GetCount(), 1);
}

bool CVKDateTimeList::AddDateTime(CVKDateTime* value)
{
    if (!value)
        return false;
    return InsertItemsAt(1, kLastIndex, &value) != 0;
}

CVKDateTime* CVKDateTimeList::GetDateTimePtr(unsigned short index) const
{
    CVKDateTime* item = nullptr;
    if (index == 0 || !FetchItemAt(index, &item))
        return nullptr;
    return item;
}

bool CVKDateTimeList::IsDateTimeInList(const CVKDateTime& value) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CVKDateTime* item = nullptr;
        if (FetchItemAt(i, &item) && item && *item == value)
            return true;
    }
    return false;
}

bool CVKDateTimeList::DeleteDateTime(const CVKDateTime& value)
{
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CVKDateTime* item = nullptr;
        if (FetchItemAt(i, &item) && item && *item == value) {
            // The entry goes before the object, so the list never holds a dangling pointer. If
            // value refers to the stored item itself, the caller must not use it afterwards.
            RemoveItemsAt(1, i);
            delete item;
            return true;
        }
    }
    return false;
}

bool CVKDateTimeList::WriteToReqBuffer(const CVKDateTimeList* list, CKRReqBuffer& buffer)
{
    if (!list) {
        buffer += -1;
        return true;
    }
    return list->WriteToReqBuffer(buffer);
}

bool CVKDateTimeList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    bool ok = true;
    buffer += static_cast<int>(GetCount());
    for (unsigned int i = 1; i <= GetCount(); ++i) {
        CVKDateTime* item = nullptr;
        if (!FetchItemAt(i, &item) || !item) {
            ok = false;
            continue;
        }
        buffer += *item;
    }
    return ok;
}

bool CVKDateTimeList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    int count = 0;
    buffer.GetDetail(&count);
    if (count == -1)
        return false;
    if (count < 1)
        return true;
    // Checked before anything is allocated: a count of 3 asks for 27 bytes.
    if (!buffer.CheckCountFits(static_cast<unsigned int>(count), kDateTimeBytes))
        return false;
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<CVKDateTime>();
        buffer.GetDetail(*item);
        // Ownership passes on success alone; after a failed append the unique_ptr frees the item.
        if (AddDateTime(item.get()))
            item.release();
    }
    return true;
}

void CVKDateTimeList::Clone(CVKDateTimeList& target) const
{
    CKRReqBuffer buffer;
    WriteToReqBuffer(buffer);
    buffer.m_nPosition = 11;
    target.ReadFromReqBuffer(buffer);
}
