// The root container family: LArray keeps fixed-size items back to back in
// one C-allocated block, addressed by 1-based indices, with a pluggable
// comparator, an optional keep-sorted mode, a lock count and a chain of
// iterators that stay valid while the array changes. LList is the array of
// pointer-sized items that every list of the system uses to hold pointers.
// The string lists, sorted lists, record lists, associative and identifier
// arrays are built on these classes.
//
// Index 0x7FFFFFFF stands for the last item when fetching, removing and
// assigning, and for the place after the last item when inserting.
//
// Choices made here:
// - LList items are pointer-sized (8 bytes on this machine), so a list can
//   hold real pointers; identifier arrays keep their 2- and 4-byte items.
// - LLongComparator compares exactly (signed order), never by a wrapping
//   32-bit difference.
// - Remove returns the index of the removed item (0 when none).
// - An iterator standing on a marker (end, removed, destroyed) keeps it when
//   the array changes later; only its real indices follow the change.
// - Storage sizes are computed in 64 bits; a size beyond 32 bits counts as
//   out of memory (the int 1 is thrown, the array is unchanged).
#pragma once

#include <atomic>
#include <cstdint>

class LArrayIterator;

// Comparison policy of an array: byte-wise order of the items.
class LComparator
{
public:
    virtual ~LComparator();

    // Unsigned byte order of the common prefix; when equal, sizeA - sizeB.
    virtual int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const;
    // Compare() is 0.
    virtual bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const;
    // A plain comparator has no key: always 1.
    virtual int CompareToKey(const void* item, unsigned int size, const void* key) const;
    // Always false.
    virtual bool IsEqualToKey(const void* item, unsigned int size, const void* key) const;

    // The one process-wide instance, created on first call and never deleted.
    static LComparator* GetComparator();
};

// Signed numeric order of 4-byte items (int32) and of pointer-sized items
// (int64); -1, 0 or 1.
class LLongComparator : public LComparator
{
public:
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;

    static LLongComparator* GetComparator();
};

class LArray
{
public:
    static constexpr unsigned int kLastIndex = 0x7FFFFFFF;

    // An empty array of items of itemSize bytes. A null comparator selects
    // the shared LLongComparator for 4-byte and pointer-sized items, else the
    // shared LComparator (not owned); a given comparator is owned.
    explicit LArray(unsigned int itemSize, LComparator* comparator = nullptr, unsigned char keepSorted = false);
    // Deletes an owned comparator, frees the storage and tells every attached
    // iterator that the array is gone. What the items point to is untouched.
    virtual ~LArray();
    LArray(const LArray&) = delete;
    LArray& operator=(const LArray&) = delete;

    unsigned int GetCount() const { return m_count; }
    virtual unsigned int GetItemSize(unsigned int index) const;

    // Replaces kLastIndex by the count; true when 1 <= index <= count.
    bool ValidIndex(unsigned int& index) const;

    // Copies item index into out; false (out untouched) for an invalid index.
    virtual bool FetchItemAt(unsigned int index, void* out) const;
    // As above; when size differs from the item size, copies the smaller of
    // both and sets size to that number.
    virtual bool FetchItemAt(unsigned int index, void* out, unsigned int& size) const;
    // Index of an item equal to item (size 0 = item size): binary search when
    // the array is known sorted, else linear; 0 when none.
    virtual unsigned int FetchIndexOf(const void* item, unsigned int size = 0) const;
    virtual unsigned int FetchIndexOfKey(const void* key) const;
    // Index at which item belongs in a sorted array; kLastIndex when the
    // array is not sorted.
    virtual unsigned int FetchInsertIndexOf(const void* item, unsigned int size = 0) const;
    virtual unsigned int FetchInsertIndexOfKey(const void* key) const;

    // Inserts count copies of item at index (its sorted place when kept
    // sorted) and returns the index of the first copy; 0 when count is 0 or
    // the array is locked. Throws the int 1 when storage cannot be had.
    virtual unsigned int InsertItemsAt(unsigned int count, unsigned int index, const void* item, unsigned int size = 0);
    // Removes up to count items from index; nothing when locked or invalid.
    virtual void RemoveItemsAt(unsigned int count, unsigned int index);
    // Overwrites items index..index+count-1 (cut at the count); a kept-sorted
    // array removes them and inserts the item count times at its place.
    virtual void AssignItemsAt(unsigned int count, unsigned int index, const void* item, unsigned int size = 0);
    // Refused in a kept-sorted array or for an invalid index.
    virtual void SwapItems(unsigned int a, unsigned int b);
    virtual void MoveItem(unsigned int from, unsigned int to);
    // Removes the item FetchIndexOf finds; returns its index, 0 when none.
    virtual unsigned int Remove(const void* item, unsigned int size = 0);
    virtual void Clear();

    // Address of item index (no check); invalid after any change.
    virtual void* GetItemPtr(unsigned int index) const;
    // Trims the storage to exactly the count, then returns its address.
    void* GetItemsPointer();
    // Sets the storage to exactly (count + extra) items.
    virtual void AdjustAllocation(unsigned int extra, unsigned int unused = 0);

    // Shell sort with the comparator unless already known sorted.
    virtual void Sort();
    void SetKeepSorted(unsigned char keepSorted);
    unsigned char IsKeptSorted() const { return m_keepSorted; }
    unsigned char IsSorted() const { return m_isSorted; }
    // Ignored for null; otherwise the array owns the new comparator.
    void SetComparator(LComparator* comparator);
    // Installs a comparator the array does not own (a shared instance).
    void SetSharedComparator(LComparator* comparator);
    LComparator* GetComparator() const { return m_comparator; }

    // While the lock count is above 0, insertions and removals are refused.
    // Searches of a const array take it too, and readers of a shared list
    // (under a cache read lock) search from several threads at once: the
    // count is atomic so that no increment or decrement is lost, which would
    // leave the array refusing every later insertion and removal.
    void Lock() const { m_lockCount.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() const { m_lockCount.fetch_sub(1, std::memory_order_relaxed); }

    void AttachIterator(LArrayIterator* iterator);
    void DetachIterator(LArrayIterator* iterator);
    virtual void DetachMyIter(LArrayIterator* iterator);

    unsigned int GetAllocatedSize() const { return m_allocatedSize; }

protected:
    virtual void PeekItem(unsigned int index, void* out) const;
    virtual void PokeItem(unsigned int index, const void* item, unsigned int size);
    // Sets the storage to newBytes (the first argument is not used); throws
    // the int 1 when the allocator fails, leaving the array unchanged.
    virtual void InternalAdjustAllocation(unsigned int unused, unsigned int newBytes);
    // Called with the change in items and in bytes before the data moves on
    // insertion (after it on removal); adjusts the storage and the count.
    virtual void AdjustStorage(int deltaItems, int deltaBytes);
    virtual void ShiftItems(unsigned int fromIndex, unsigned int toIndex, unsigned int count);
    virtual void StoreNewItems(unsigned int count, unsigned int index, const void* item, unsigned int size);
    virtual void InternalSwapItems(unsigned int a, unsigned int b, void* scratch);
    virtual void InternalMoveItem(unsigned int from, unsigned int to, void* scratch);
    virtual void InternalCopyItem(unsigned int from, unsigned int to);
    virtual unsigned int GrabItemSize(unsigned int index) const;
    virtual unsigned int GrabItemRangeSize(unsigned int first, unsigned int last) const;

    // The storage policy of the grow lists: grows to (new count + step)
    // items; shrinking to nothing frees; shrinking with more than step spare
    // items reallocates to (new count + shrinkPad) items.
    void AdjustStorageInSteps(int deltaItems, unsigned int step, unsigned int shrinkPad);
    // Sets the count and data size after a storage change.
    void SetCountAfterChange(int deltaItems);

    unsigned int BinarySearch(const void* item, unsigned int size) const;
    unsigned int BinarySearchByKey(const void* key) const;
    unsigned int LinearSearch(const void* item, unsigned int size) const;
    unsigned int LinearSearchByKey(const void* key) const;

    void ItemsInserted(unsigned int count, unsigned int index);
    void ItemsRemoved(unsigned int count, unsigned int index);

    // Drops items and storage and sets a new item size (identifier arrays
    // that learn their width from a stored form).
    void ResetStorage(unsigned int itemSize);

    unsigned int m_itemSize;                    // bytes per item
    unsigned int m_count = 0;                   // number of items
    unsigned int m_dataSize = 0;                // count x item size
    unsigned int m_allocatedSize = 0;           // bytes of storage, >= data size
    unsigned char* m_storage = nullptr;         // C-allocated block
    mutable std::atomic<unsigned int> m_lockCount{0};  // > 0 refuses insert/remove
    LArrayIterator* m_firstIterator = nullptr;  // head of the iterator chain
    LComparator* m_comparator = nullptr;        // never null
    unsigned char m_ownsComparator = false;     // delete it when replaced
    unsigned char m_isSorted = true;            // items known in order
    unsigned char m_keepSorted = false;         // insert at sorted place

private:
    friend class LArrayIterator;
    unsigned int SizeOrItemSize(unsigned int size) const { return size ? size : m_itemSize; }
};

// Walks an array; survives insertions, removals and the array's death.
class LArrayIterator
{
public:
    static constexpr unsigned int kEndMarker = 0xFFFFFFFE;
    static constexpr unsigned int kRemovedMarker = 0xFFFFFFFC;
    static constexpr unsigned int kDestroyedMarker = 0xFFFFFFFA;

    // Attaches itself to array and goes to position (0 = before the first).
    LArrayIterator(LArray& array, unsigned int position = 0);
    virtual ~LArrayIterator();
    LArrayIterator(const LArrayIterator&) = delete;
    LArrayIterator& operator=(const LArrayIterator&) = delete;

    void ResetTo(unsigned int position);
    // The item at the current index; false before the first, at the end,
    // after the current item was removed, and once the array is gone.
    bool Current(void* out);
    bool Current(void* out, unsigned int& size);
    // Steps forward and returns Current.
    bool Next(void* out);
    bool Next(void* out, unsigned int& size);
    // Steps back and returns Current.
    bool Previous(void* out);
    bool Previous(void* out, unsigned int& size);

    unsigned int GetCurrentIndex() const { return m_current; }

private:
    friend class LArray;
    void StepForward();
    void StepBack();
    void RecomputeNext();
    void ItemsInserted(unsigned int count, unsigned int index);
    void ItemsRemoved(unsigned int count, unsigned int index);
    void ArrayDied();
    static bool IsMarker(unsigned int index) { return index >= kDestroyedMarker; }

    LArrayIterator* m_nextIterator = nullptr;  // next of the same array
    LArray* m_array;                           // null once the array is gone
    unsigned int m_current = 0;                // current index or marker
    unsigned int m_nextIndex = 0;              // next index or marker
};

// The array of pointer-sized items (pointers the list's owner manages).
class LList : public LArray
{
public:
    LList();
    // Items of itemSize bytes with storage for exactly initialCount items.
    LList(unsigned int itemSize, unsigned int initialCount);

    // AssignItemsAt(1, index, item, 0).
    virtual void SetItemAt(unsigned int index, const void* item);
};

class LListIterator : public LArrayIterator
{
public:
    LListIterator(LList& list, unsigned int position = 0) : LArrayIterator(list, position) {}
};
