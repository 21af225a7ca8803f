/*
 * Implements a growable block of fixed-size items with 1-based indices, the comparators that order
 * them, and iterators that follow changes. Insertion and removal pass through AdjustStorage, which
 * resizes the block and sets the count, and through ShiftItems, which moves the tail; the attached
 * iterators are told last, when the count is already new. Searches choose halving or a linear scan
 * by m_isSorted, so code that may disturb the order has to clear that flag. Searches also raise
 * the lock count, and a raised count makes insertions and removals return without effect.
 */
#include "LArray.h"

#include "KRMemUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Holds the array locked for the length of a search.
class ScopedLock
{
public:
    // The lock is a count and not a flag, so searches may nest or overlap; the array accepts
    // changes again when the last one has released it.
    explicit ScopedLock(const LArray& array) : m_array(array) { m_array.Lock(); }
    ~ScopedLock() { m_array.Unlock(); }

private:
    const LArray& m_array;
};

// The bytes are copied into locals because items lie back to back in a byte block and need not be
// aligned for T.
template <typename T>
int CompareNumbers(const void* a, const void* b)
{
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

struct HalvingResult
{
    // Indices start at 1, so 0 is free to mean that nothing was found.
    unsigned int found;    // index where a comparison gave 0, else 0
    unsigned int lastMid;  // the last index compared
    int lastCompare;       // the last comparison's result

    // A new item goes before an equal item found, else beside the last one.
    unsigned int InsertIndex() const
    {
        // With 10, 20, 30 and 25 sought, index 2 compares negative, then index 3 positive, so the
        // result is 3, before the 30. With 35 sought, index 3 compares negative and the result is
        // 4, one past the end.
        if (found)
            return found;
        return lastCompare < 0 ? lastMid + 1 : lastMid;
    }
};

// Binary search over indices 1..count; compareAt(mid) compares the item at
// mid with what is sought (negative: the item at mid comes first).
template <typename CompareAt>
HalvingResult HalvingSearch(unsigned int count, CompareAt compareAt)
{
    // With a count of 0 the loop never runs, and these start values make InsertIndex return 1.
    HalvingResult result{0, 1, 0};
    // Signed 64-bit bounds keep low + high from wrapping for large counts and let high fall to 0
    // without underflow.
    int64_t low = 1, high = count;
    while (low <= high) {
        unsigned int mid = static_cast<unsigned int>((low + high) / 2);
        int c = compareAt(mid);
        result.lastMid = mid;
        result.lastCompare = c;
        // The search stops at the first hit, so among equal items it returns whichever one the
        // halving meets, not necessarily the first.
        if (c == 0) {
            result.found = mid;
            break;
        }
        if (c < 0)
            low = mid + 1;
        else
            high = int64_t(mid) - 1;
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------- comparators

LComparator::~LComparator() = default;

int LComparator::Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const
{
    return BlockCompare(a, b, sizeA, sizeB);
}

bool LComparator::IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const
{
    return Compare(a, b, sizeA, sizeB) == 0;
}

// Because the answer is constantly 1, a halving search by key moves down to index 1 and finds
// nothing, and the insert index it yields is 1.
int LComparator::CompareToKey(const void*, unsigned int, const void*) const
{
    return 1;
}

bool LComparator::IsEqualToKey(const void*, unsigned int, const void*) const
{
    return false;
}

LComparator* LComparator::GetComparator()
{
    // The instance is not destroyed at exit, so arrays with static lifetime can still use the
    // pointer while the program shuts down.
    static LComparator* shared = new LComparator;
    return shared;
}

// The smaller of the two sizes picks the width, so neither operand is read beyond its end: 8 bytes
// or more compare as int64, 4 to 7 as int32, and shorter ones fall back to byte order.
int LLongComparator::Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const
{
    unsigned int size = std::min(sizeA, sizeB);
    if (size >= 8)
        return CompareNumbers<int64_t>(a, b);
    if (size >= 4)
        return CompareNumbers<int32_t>(a, b);
    return LComparator::Compare(a, b, sizeA, sizeB);
}

bool LLongComparator::IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const
{
    return Compare(a, b, sizeA, sizeB) == 0;
}

LLongComparator* LLongComparator::GetComparator()
{
    static LLongComparator* shared = new LLongComparator;
    return shared;
}

// ---------------------------------------------------------------- LArray

LArray::LArray(unsigned int itemSize, LComparator* comparator, unsigned char keepSorted)
    : m_itemSize(itemSize), m_keepSorted(keepSorted)
{
    if (comparator) {
        m_comparator = comparator;
        m_ownsComparator = true;
    } else if (itemSize == 4 || itemSize == sizeof(void*)) {
        m_comparator = LLongComparator::GetComparator();
    } else {
        m_comparator = LComparator::GetComparator();
    }
}

LArray::~LArray()
{
    if (m_ownsComparator)
        delete m_comparator;
    std::free(m_storage);
    // The successor is read first because ArrayDied clears the iterator's link.
    for (LArrayIterator* it = m_firstIterator; it;) {
        LArrayIterator* next = it->m_nextIterator;
        it->ArrayDied();
        it = next;
    }
}

unsigned int LArray::GetItemSize(unsigned int) const
{
    return m_itemSize;
}

bool LArray::ValidIndex(unsigned int& index) const
{
    // In an empty array kLastIndex turns into 0 and fails the range test below. The caller's
    // variable is changed even when the result is false.
    if (index == kLastIndex)
        index = m_count;
    return index >= 1 && index <= m_count;
}

bool LArray::FetchItemAt(unsigned int index, void* out) const
{
    if (!ValidIndex(index))
        return false;
    PeekItem(index, out);
    return true;
}

bool LArray::FetchItemAt(unsigned int index, void* out, unsigned int& size) const
{
    if (size == m_itemSize)
        return FetchItemAt(index, out);
    if (!ValidIndex(index))
        return false;
    // The smaller size is reported back, so a buffer of 16 bytes for 8-byte items yields size 8,
    // and one of 4 bytes receives the first 4 bytes of the item.
    size = std::min(size, m_itemSize);
    std::memcpy(out, GetItemPtr(index), size);
    return true;
}

unsigned int LArray::FetchIndexOf(const void* item, unsigned int size) const
{
    if (m_count == 0)
        return 0;
    // The test is on m_isSorted, not m_keepSorted: a plain array that was sorted once is searched
    // by halving until a change clears the flag.
    return m_isSorted ? BinarySearch(item, SizeOrItemSize(size)) : LinearSearch(item, SizeOrItemSize(size));
}

unsigned int LArray::FetchIndexOfKey(const void* key) const
{
    if (m_count == 0)
        return 0;
    return m_isSorted ? BinarySearchByKey(key) : LinearSearchByKey(key);
}

unsigned int LArray::BinarySearch(const void* item, unsigned int size) const
{
    ScopedLock lock(*this);
    return HalvingSearch(m_count, [&](unsigned int mid) {
               // The stored item is the first operand, as HalvingSearch expects: a negative result
               // means it precedes the sought one and the search goes on to the right. Swapping
               // the operands would reverse the search.
               return m_comparator->Compare(GetItemPtr(mid), item, m_itemSize, size);
           }).found;
}

unsigned int LArray::BinarySearchByKey(const void* key) const
{
    ScopedLock lock(*this);
    return HalvingSearch(m_count, [&](unsigned int mid) {
               return m_comparator->CompareToKey(GetItemPtr(mid), m_itemSize, key);
           }).found;
}

unsigned int LArray::LinearSearch(const void* item, unsigned int size) const
{
    ScopedLock lock(*this);
    for (unsigned int i = 1; i <= m_count; ++i) {
        if (m_comparator->IsEqualTo(item, GetItemPtr(i), size, m_itemSize))
            return i;
    }
    return 0;
}

unsigned int LArray::LinearSearchByKey(const void* key) const
{
    ScopedLock lock(*this);
    for (unsigned int i = 1; i <= m_count; ++i) {
        if (m_comparator->IsEqualToKey(GetItemPtr(i), m_itemSize, key))
            return i;
    }
    return 0;
}

unsigned int LArray::FetchInsertIndexOf(const void* item, unsigned int size) const
{
    // InsertItemsAt turns kLastIndex into an append, so the result can be passed on as an index
    // even when no order is known.
    if (!m_isSorted)
        return kLastIndex;
    if (m_count == 0)
        return 1;
    ScopedLock lock(*this);
    size = SizeOrItemSize(size);
    return HalvingSearch(m_count, [&](unsigned int mid) {
               return m_comparator->Compare(GetItemPtr(mid), item, m_itemSize, size);
           }).InsertIndex();
}

unsigned int LArray::FetchInsertIndexOfKey(const void* key) const
{
    if (!m_isSorted)
        return kLastIndex;
    if (m_count == 0)
        return 1;
    ScopedLock lock(*this);
    return HalvingSearch(m_count, [&](unsigned int mid) {
               return m_comparator->CompareToKey(GetItemPtr(mid), m_itemSize, key);
           }).InsertIndex();
}

unsigned int LArray::InsertItemsAt(unsigned int count, unsigned int index, const void* item, unsigned int size)
{
    if (count == 0 || m_lockCount > 0)
        return 0;
    // The caller's index is ignored in this mode; all copies go side by side to the one place
    // found for the item.
    if (m_keepSorted)
        index = FetchInsertIndexOf(item, size);
    // This also catches kLastIndex, which thus means the place after the last item; an index of 0
    // becomes 1 below.
    if (index > m_count)
        index = m_count + 1;
    if (index == 0)
        index = 1;
    // AdjustStorage takes the change as signed ints, so the byte count must fit into an int before
    // the casts. The check comes before any change to the array.
    uint64_t bytes = uint64_t(count) * m_itemSize;
    if (bytes > INT32_MAX)
        throw 1;
    // AdjustStorage raises m_count, but the shift needs the number of old items: inserting 2 at
    // index 3 of 5 moves items 3 to 5, three of them, to index 5.
    unsigned int oldCount = m_count;
    AdjustStorage(static_cast<int>(count), static_cast<int>(bytes));
    if (index <= oldCount)
        ShiftItems(index, index + count, oldCount - index + 1);
    // A plain insertion may break the order, so only a kept-sorted array stays marked as sorted.
    m_isSorted = m_keepSorted;
    StoreNewItems(count, index, item, SizeOrItemSize(size));
    ItemsInserted(count, index);
    return index;
}

void LArray::RemoveItemsAt(unsigned int count, unsigned int index)
{
    if (count == 0 || m_lockCount > 0 || !ValidIndex(index))
        return;
    // Cutting the count first keeps the subtraction below from going under 0. Removing 2 from
    // index 2 of 5 leaves 2 items behind, which move from index 4 to 2.
    count = std::min(count, m_count - index + 1);
    unsigned int behind = m_count - (index + count - 1);
    if (behind > 0)
        ShiftItems(index + count, index, behind);
    // The tail has to be moved before this call, since shrinking the block may cut off its last
    // bytes. Removal keeps the remaining items in order, so m_isSorted is left as it is.
    AdjustStorage(-static_cast<int>(count), -static_cast<int>(GrabItemRangeSize(index, index + count - 1)));
    ItemsRemoved(count, index);
}

void LArray::AssignItemsAt(unsigned int count, unsigned int index, const void* item, unsigned int size)
{
    if (count == 0 || !ValidIndex(index))
        return;
    count = std::min(count, m_count - index + 1);
    // Overwriting in place could break the order, so the new copies are inserted where they
    // belong, which may be far from index.
    if (m_keepSorted) {
        RemoveItemsAt(count, index);
        InsertItemsAt(count, index, item, size);
        return;
    }
    for (unsigned int i = index; i < index + count; ++i)
        PokeItem(i, item, SizeOrItemSize(size));
    m_isSorted = false;
}

// Iterators are not told of swaps, moves or sorting: they keep their index and then see whichever
// item has come to stand there.
void LArray::SwapItems(unsigned int a, unsigned int b)
{
    if (m_keepSorted || !ValidIndex(a) || !ValidIndex(b))
        return;
    StPointerBlock scratch(m_itemSize, true);
    InternalSwapItems(a, b, scratch.Get());
    m_isSorted = false;
}

void LArray::MoveItem(unsigned int from, unsigned int to)
{
    if (m_keepSorted || !ValidIndex(from) || !ValidIndex(to) || from == to)
        return;
    StPointerBlock scratch(m_itemSize, true);
    InternalMoveItem(from, to, scratch.Get());
    m_isSorted = false;
}

// At most one item goes, even when several are equal; in a sorted array it is the one the halving
// search happens to hit.
unsigned int LArray::Remove(const void* item, unsigned int size)
{
    unsigned int index = FetchIndexOf(item, size);
    if (index == 0)
        return 0;
    RemoveItemsAt(1, index);
    return index;
}

void LArray::Clear()
{
    RemoveItemsAt(m_count, 1);
}

void* LArray::GetItemPtr(unsigned int index) const
{
    // Index 3 of 8-byte items lies at offset 16. The product is taken in size_t so that it does
    // not wrap at 32 bits where size_t is wider.
    return m_storage + size_t(index - 1) * m_itemSize;
}

void* LArray::GetItemsPointer()
{
    // For an empty array this frees the block, so the returned address is null.
    AdjustAllocation(0);
    return m_storage;
}

void LArray::AdjustAllocation(unsigned int extra, unsigned int)
{
    uint64_t bytes = (uint64_t(m_count) + extra) * m_itemSize;
    if (bytes > UINT32_MAX)
        throw 1;
    InternalAdjustAllocation(0, static_cast<unsigned int>(bytes));
}

void LArray::Sort()
{
    if (m_isSorted)
        return;
    if (m_count <= 1) {
        m_isSorted = true;
        return;
    }
    // The gaps follow 1, 4, 13, 40 and so on. For 100 items the target is 11, so the start gap is
    // 13 and the passes use 13, 4 and 1; below 18 items the gap stays 1, a plain insertion sort.
    unsigned int gap = 1;
    unsigned int target = m_count / 9;
    if (target > 1) {
        while (gap < target)
            gap = 3 * gap + 1;
    }
    StPointerBlock scratch(m_itemSize, true);
    for (; gap > 0; gap /= 3) {
        for (unsigned int i = gap + 1; i <= m_count; ++i) {
            // The item is kept aside because the larger ones before it are copied over its place;
            // it is stored where the gap finally opens.
            std::memcpy(scratch.Get(), GetItemPtr(i), m_itemSize);
            unsigned int j = i;
            while (j > gap && m_comparator->Compare(scratch.Get(), GetItemPtr(j - gap), m_itemSize, m_itemSize) < 0) {
                InternalCopyItem(j - gap, j);
                j -= gap;
            }
            PokeItem(j, scratch.Get(), m_itemSize);
        }
    }
    m_isSorted = true;
}

void LArray::SetKeepSorted(unsigned char keepSorted)
{
    // Switching the mode off leaves m_isSorted alone, since the items are still in order until the
    // next change.
    m_keepSorted = keepSorted;
    if (keepSorted)
        Sort();
}

void LArray::SetComparator(LComparator* comparator)
{
    if (!comparator)
        return;
    // Passing the comparator already installed must not delete it, as it stays in use.
    if (m_ownsComparator && comparator != m_comparator)
        delete m_comparator;
    m_comparator = comparator;
    m_ownsComparator = true;
    // The known order belonged to the old comparator; an array of 0 or 1 items is in order under
    // any.
    if (m_count > 1)
        m_isSorted = false;
    if (m_keepSorted)
        Sort();
}

void LArray::SetSharedComparator(LComparator* comparator)
{
    if (!comparator)
        return;
    // SetComparator marks the new comparator as owned, so the flag can be cleared only afterwards;
    // a previously owned one has been deleted by then.
    SetComparator(comparator);
    m_ownsComparator = false;
}

void LArray::AttachIterator(LArrayIterator* iterator)
{
    iterator->m_nextIterator = m_firstIterator;
    m_firstIterator = iterator;
}

void LArray::DetachIterator(LArrayIterator* iterator)
{
    // Walking the links rather than the iterators lets the head be unhooked like any other
    // element. An iterator that is not in the chain leaves it unchanged.
    for (LArrayIterator** link = &m_firstIterator; *link; link = &(*link)->m_nextIterator) {
        if (*link == iterator) {
            *link = iterator->m_nextIterator;
            iterator->m_nextIterator = nullptr;
            return;
        }
    }
}

void LArray::DetachMyIter(LArrayIterator* iterator)
{
    DetachIterator(iterator);
}

void LArray::PeekItem(unsigned int index, void* out) const
{
    std::memcpy(out, GetItemPtr(index), m_itemSize);
}

void LArray::PokeItem(unsigned int index, const void* item, unsigned int size)
{
    void* target = GetItemPtr(index);
    // Longer input is cut to the item size. Shorter input is padded with zero bytes, so 2 bytes
    // stored in an 8-byte item clear the other 6 and no old content remains.
    if (size >= m_itemSize) {
        std::memcpy(target, item, m_itemSize);
    } else {
        std::memcpy(target, item, size);
        std::memset(static_cast<unsigned char*>(target) + size, 0, m_itemSize - size);
    }
}

void LArray::InternalAdjustAllocation(unsigned int, unsigned int newBytes)
{
    if (newBytes == m_allocatedSize)
        return;
    // Zero is handled apart because the result of realloc with size 0 depends on the C library.
    if (newBytes == 0) {
        std::free(m_storage);
        m_storage = nullptr;
        m_allocatedSize = 0;
        return;
    }
    // The result goes to a local first: when realloc fails the old block is still valid, and
    // m_storage must go on pointing to it.
    void* grown = std::realloc(m_storage, newBytes);
    if (!grown)
        throw 1;
    m_storage = static_cast<unsigned char*>(grown);
    m_allocatedSize = newBytes;
}

void LArray::SetCountAfterChange(int deltaItems)
{
    m_count = static_cast<unsigned int>(int64_t(m_count) + deltaItems);
    m_dataSize = m_count * m_itemSize;
}

void LArray::AdjustStorage(int deltaItems, int deltaBytes)
{
    uint64_t newBytes = (int64_t(m_count) + deltaItems) * int64_t(m_itemSize);
    // Growth adds room for one spare item: going from 3 to 4 items of 8 bytes with 24 allocated
    // asks for 40, so the next single insertion needs no reallocation.
    if (newBytes > m_allocatedSize) {
        uint64_t want = newBytes + m_itemSize;
        if (want > UINT32_MAX)
            throw 1;
        InternalAdjustAllocation(0, static_cast<unsigned int>(want));
    } else if (deltaItems < 0) {
        // Only the bytes of the removed items are given back, so spare room is kept: 40 bytes with
        // one 8-byte item removed become 32.
        InternalAdjustAllocation(0, static_cast<unsigned int>(int64_t(m_allocatedSize) + deltaBytes));
    }
    // The count changes only after the storage is settled, so a throw above leaves it untouched.
    SetCountAfterChange(deltaItems);
}

void LArray::AdjustStorageInSteps(int deltaItems, unsigned int step, unsigned int shrinkPad)
{
    uint64_t newCount = int64_t(m_count) + deltaItems;
    uint64_t newBytes = newCount * m_itemSize;
    // With step 4 and shrinkPad 2, growing from a full 4 items to 5 makes room for 9. Removing one
    // then leaves 5 spare, more than the step, and the block shrinks to room for 6.
    if (newBytes > m_allocatedSize) {
        uint64_t want = (newCount + step) * m_itemSize;
        if (want > UINT32_MAX)
            throw 1;
        InternalAdjustAllocation(0, static_cast<unsigned int>(want));
    } else if (deltaItems < 0) {
        if (newCount == 0)
            InternalAdjustAllocation(0, 0);
        else if (m_allocatedSize - newBytes > uint64_t(step) * m_itemSize)
            InternalAdjustAllocation(0, static_cast<unsigned int>((newCount + shrinkPad) * m_itemSize));
    }
    SetCountAfterChange(deltaItems);
}

void LArray::ShiftItems(unsigned int fromIndex, unsigned int toIndex, unsigned int count)
{
    // Source and target overlap whenever the distance is shorter than the run, so memmove is
    // needed here, not memcpy.
    std::memmove(GetItemPtr(toIndex), GetItemPtr(fromIndex), size_t(count) * m_itemSize);
}

void LArray::StoreNewItems(unsigned int count, unsigned int index, const void* item, unsigned int size)
{
    for (unsigned int i = 0; i < count; ++i)
        PokeItem(index + i, item, size);
}

void LArray::InternalSwapItems(unsigned int a, unsigned int b, void* scratch)
{
    std::memcpy(scratch, GetItemPtr(a), m_itemSize);
    InternalCopyItem(b, a);
    PokeItem(b, scratch, m_itemSize);
}

void LArray::InternalMoveItem(unsigned int from, unsigned int to, void* scratch)
{
    std::memcpy(scratch, GetItemPtr(from), m_itemSize);
    // Moving 2 to 5 shifts items 3 to 5 down by one, and moving 5 to 2 shifts items 2 to 4 up by
    // one; either way the target place is free for the saved item.
    if (from < to)
        ShiftItems(from + 1, from, to - from);
    else
        ShiftItems(to, to + 1, from - to);
    PokeItem(to, scratch, m_itemSize);
}

void LArray::InternalCopyItem(unsigned int from, unsigned int to)
{
    std::memcpy(GetItemPtr(to), GetItemPtr(from), m_itemSize);
}

unsigned int LArray::GrabItemSize(unsigned int) const
{
    return m_itemSize;
}

unsigned int LArray::GrabItemRangeSize(unsigned int first, unsigned int last) const
{
    return (last - first + 1) * m_itemSize;
}

void LArray::ItemsInserted(unsigned int count, unsigned int index)
{
    for (LArrayIterator* it = m_firstIterator; it; it = it->m_nextIterator)
        it->ItemsInserted(count, index);
}

void LArray::ItemsRemoved(unsigned int count, unsigned int index)
{
    for (LArrayIterator* it = m_firstIterator; it; it = it->m_nextIterator)
        it->ItemsRemoved(count, index);
}

void LArray::ResetStorage(unsigned int itemSize)
{
    // Pointer, sizes and count are cleared together, so the next insertion starts from a null
    // block, which realloc treats as a fresh allocation.
    std::free(m_storage);
    m_storage = nullptr;
    m_allocatedSize = 0;
    m_count = 0;
    m_dataSize = 0;
    m_itemSize = itemSize;
}

// ---------------------------------------------------------------- iterators

LArrayIterator::LArrayIterator(LArray& array, unsigned int position) : m_array(&array)
{
    array.AttachIterator(this);
    ResetTo(position);
}

LArrayIterator::~LArrayIterator()
{
    // The pointer is null when the array died first; there is no chain left to leave then.
    if (m_array)
        m_array->DetachMyIter(this);
}

void LArrayIterator::ResetTo(unsigned int position)
{
    if (!m_array)
        return;
    // Position 0 is kept and stands before the first item, so Next then yields item 1. A position
    // beyond the count becomes the end.
    m_current = position <= m_array->GetCount() ? position : kEndMarker;
    RecomputeNext();
}

void LArrayIterator::RecomputeNext()
{
    if (IsMarker(m_current) || m_current + 1 > m_array->GetCount())
        m_nextIndex = kEndMarker;
    else
        m_nextIndex = m_current + 1;
}

bool LArrayIterator::Current(void* out)
{
    if (!m_array || IsMarker(m_current))
        return false;
    return m_array->FetchItemAt(m_current, out);
}

bool LArrayIterator::Current(void* out, unsigned int& size)
{
    if (!m_array || IsMarker(m_current))
        return false;
    return m_array->FetchItemAt(m_current, out, size);
}

void LArrayIterator::StepForward()
{
    if (!m_array)
        return;
    // The stored next index is used rather than m_current + 1, because after a removal m_current
    // holds a marker. At the end both are kEndMarker, so further steps stay there.
    m_current = m_nextIndex;
    RecomputeNext();
}

bool LArrayIterator::Next(void* out)
{
    StepForward();
    return Current(out);
}

bool LArrayIterator::Next(void* out, unsigned int& size)
{
    StepForward();
    return Current(out, size);
}

void LArrayIterator::StepBack()
{
    if (!m_array)
        return;
    unsigned int count = m_array->GetCount();
    // After a removal the item before the gap is the one before m_nextIndex: with the second of
    // three items removed, next is 2 and stepping back goes to 1. If nothing followed the gap, the
    // last item is taken.
    if (m_current == kRemovedMarker)
        m_current = m_nextIndex == kEndMarker ? count : m_nextIndex - 1;
    else if (m_current == kEndMarker)
        m_current = count;
    else if (m_current > 0)
        --m_current;
    RecomputeNext();
}

bool LArrayIterator::Previous(void* out)
{
    StepBack();
    return Current(out);
}

bool LArrayIterator::Previous(void* out, unsigned int& size)
{
    StepBack();
    return Current(out, size);
}

void LArrayIterator::ItemsInserted(unsigned int count, unsigned int index)
{
    if (m_current == kRemovedMarker) {
        // The next index stays on the item that followed the removed one, so items inserted right
        // at the gap are passed over by Next.
        if (m_nextIndex != kEndMarker && index <= m_nextIndex)
            m_nextIndex += count;
        return;
    }
    if (IsMarker(m_current))
        return;
    // An insertion at the current index pushes the current item up, and the iterator moves with
    // it.
    if (index <= m_current)
        m_current += count;
    // Needed even when m_current is unchanged: an item appended behind the last one turns an end
    // marker into a real next index.
    RecomputeNext();
}

void LArrayIterator::ItemsRemoved(unsigned int count, unsigned int index)
{
    // The array has already lowered its count when this runs, while index and last still refer to
    // the places before the removal.
    unsigned int newCount = m_array->GetCount();
    unsigned int last = index + count - 1;
    if (m_current == kRemovedMarker) {
        // Keep the next index on the item that followed the removed one.
        if (m_nextIndex != kEndMarker && index <= m_nextIndex)
            m_nextIndex = last < m_nextIndex ? m_nextIndex - count : index;
        if (m_nextIndex != kEndMarker && m_nextIndex > newCount)
            m_nextIndex = kEndMarker;
        return;
    }
    if (IsMarker(m_current) || m_current == 0)
        return;
    if (index > m_current)
        return;  // a removal after the current item changes nothing
    // The whole range lay before the current item: standing on 5 while items 2 and 3 go leads to
    // 3, the same item.
    if (last < m_current) {
        m_current -= count;
        RecomputeNext();
        return;
    }
    // The current item itself went, and what followed the range now stands at index. On 3 of 5,
    // removing 3 and 4 makes the next index 3, the former item 5; removing 3 to 5 leaves only the
    // end.
    m_nextIndex = index > newCount ? kEndMarker : index;
    m_current = kRemovedMarker;
}

// The iterator outlives the array as an inert object: with m_array null its steps do nothing,
// Current returns false and its destructor does not detach.
void LArrayIterator::ArrayDied()
{
    m_array = nullptr;
    m_nextIterator = nullptr;
    m_current = kDestroyedMarker;
    m_nextIndex = kDestroyedMarker;
}

// ---------------------------------------------------------------- LList

LList::LList() : LArray(sizeof(void*)) {}

LList::LList(unsigned int itemSize, unsigned int initialCount) : LArray(itemSize)
{
    // The count is still 0 here, so extra alone decides the size; the reserved room holds no
    // items, and they still have to be inserted.
    AdjustAllocation(initialCount);
}

void LList::SetItemAt(unsigned int index, const void* item)
{
    // Size 0 stands for the full item size. An index outside the present items is ignored, so this
    // cannot lengthen the list.
    AssignItemsAt(1, index, item, 0);
}
