/*
 * Stores pointers to heap-allocated pairs in the base array and finds them by key. Lookups run
 * through FindKey, which gives a 1-based index or 0, and then PairAt, which turns an index without
 * an item into null. NewPair allocates a pair and hands it to the array; DeletePair and the
 * destructor free it, so a pointer obtained from the array must not be deleted by its receiver.
 */
#include "AssocArray.h"

#include <cstring>

namespace {

// An item is the address of a slot holding a pointer, not the pair itself, so the pointer is
// copied out of the slot first.
const NamedPair* ItemPair(const void* item)
{
    const NamedPair* pair;
    std::memcpy(&pair, item, sizeof pair);
    return pair;
}

// Static, so the reference that GetValue returns for a missing key stays valid after the call.
const CKRString& SharedEmptyString()
{
    static const CKRString empty;
    return empty;
}

}  // namespace

// ---------------------------------------------------------------- NamedPair

NamedPair::NamedPair(const CKRString& key, const CKRString& value) : m_key(key), m_value(value) {}

NamedPair::~NamedPair() = default;

bool NamedPair::SetPair(const CKRString& key, const CKRString& value)
{
    if (key.IsEmpty())
        return false;
    m_key = key;
    m_value = value;
    return true;
}

bool NamedPair::SetValue(const CKRString& value)
{
    if (m_key.IsEmpty())
        return false;
    m_value = value;
    return true;
}

bool NamedPair::GetValue(CKRString& out) const
{
    if (m_key.IsEmpty()) {
        out.Empty();
        return false;
    }
    out = m_value;
    return true;
}

bool NamedPair::GetKey(CKRString& out) const
{
    if (m_key.IsEmpty()) {
        out.Empty();
        return false;
    }
    out = m_key;
    return true;
}

bool NamedPair::operator==(const NamedPair& other) const
{
    return m_key.Compare(other.m_key, false) == 0 && m_value.Compare(other.m_value, false) == 0;
}

bool NamedPair::operator==(const CKRString& key) const
{
    return m_key.Compare(key, false) == 0;
}

bool NamedPair::operator==(const char* key) const
{
    return m_key.Compare(key, false) == 0;
}

// ---------------------------------------------------------------- comparator

int AssocArrayComparator::Compare(const void* a, const void* b, unsigned int, unsigned int) const
{
    const NamedPair* x = ItemPair(a);
    const NamedPair* y = ItemPair(b);
    // A null pointer in either slot gives 0 here, while IsEqualTo answers false for the same
    // input.
    if (!x || !y)
        return 0;
    return x->GetKey().Compare(y->GetKey(), false);
}

bool AssocArrayComparator::IsEqualTo(const void* a, const void* b, unsigned int, unsigned int) const
{
    const NamedPair* x = ItemPair(a);
    const NamedPair* y = ItemPair(b);
    if (!x || !y)
        return false;
    return x->GetKey().Compare(y->GetKey(), false) == 0;
}

int AssocArrayComparator::CompareToKey(const void* item, unsigned int, const void* key) const
{
    const NamedPair* pair = ItemPair(item);
    if (!pair || !key)
        return 0;
    return pair->GetKey().Compare(*static_cast<const CKRString*>(key), false);
}

bool AssocArrayComparator::IsEqualToKey(const void* item, unsigned int size, const void* key) const
{
    return CompareToKey(item, size, key) == 0;
}

AssocArrayComparator* AssocArrayComparator::GetComparator()
{
    static auto* shared = new AssocArrayComparator;
    return shared;
}

// ---------------------------------------------------------------- AssocArray

AssocArray::AssocArray(unsigned char keepSorted)
    : LArray(sizeof(NamedPair*), new AssocArrayComparator, keepSorted)
{
}

AssocArray::~AssocArray()
{
    // The base array holds bare pointers, so the pairs are freed here before their slots are
    // removed. With no items the loop does not run, as 0 >= 1 is false.
    for (unsigned int i = GetCount(); i >= 1; --i)
        delete PairAt(i);
    RemoveItemsAt(GetCount(), 1);
}

NamedPair* AssocArray::PairAt(unsigned int index) const
{
    NamedPair* pair = nullptr;
    if (!FetchItemAt(index, &pair))
        return nullptr;
    return pair;
}

unsigned int AssocArray::FindKey(const CKRString& key) const
{
    // The sorted search hands the key's address to the comparator, which reads it as a CKRString.
    if (m_keepSorted)
        return FetchIndexOfKey(&key);
    // Searching from the end makes the newest pair win: after adding a=1, b=2, a=3, the key a
    // gives index 3, and deleting that pair brings a=1 back into view.
    for (unsigned int i = GetCount(); i >= 1; --i) {
        NamedPair* pair = PairAt(i);
        if (!pair)
            return 0;
        if (*pair == key)
            return i;
    }
    return 0;
}

bool AssocArray::NewPair(const CKRString& key, const CKRString& value)
{
    if (key.IsEmpty())
        return false;
    auto* pair = new NamedPair(key, value);
    // The address of the pointer is passed because the slots hold pointers. A result of 0 means
    // the array did not take the pair, so it is freed below.
    if (InsertItemsAt(1, kLastIndex, &pair) != 0)
        return true;
    delete pair;
    return false;
}

bool AssocArray::SetValue(const CKRString& key, const CKRString& value)
{
    if (key.IsEmpty())
        return false;
    // Changing the value in place leaves the key alone, so the sorted order still holds.
    if (NamedPair* pair = PairAt(FindKey(key)))
        return pair->SetValue(value);
    return NewPair(key, value);
}

bool AssocArray::GetValue(const CKRString& key, CKRString& out) const
{
    if (key.IsEmpty())
        return false;
    NamedPair* pair = PairAt(FindKey(key));
    // When no pair is found, out keeps its previous content.
    return pair ? pair->GetValue(out) : false;
}

// The reference points into the stored pair, so it lasts until that pair is deleted, and it shows
// later changes to the value.
const CKRString& AssocArray::GetValue(const CKRString& key) const
{
    if (key.IsEmpty())
        return SharedEmptyString();
    NamedPair* pair = PairAt(FindKey(key));
    return pair ? pair->GetValue() : SharedEmptyString();
}

bool AssocArray::DeletePair(const CKRString& key)
{
    if (key.IsEmpty())
        return false;
    unsigned int index = FindKey(key);
    // The pointer is fetched before the slot is removed, because afterwards the index belongs to
    // the next pair or to none.
    NamedPair* pair = PairAt(index);
    if (!pair)
        return false;
    RemoveItemsAt(1, index);
    delete pair;
    return true;
}

bool AssocArray::GetNamedPairAtIndex(unsigned long index, NamedPair** pair) const
{
    // Where unsigned long has 64 bits, 0x100000001 would be cut to 1 by the cast below and return
    // the first pair.
    if (!pair || index > 0xFFFFFFFFul)
        return false;
    return FetchItemAt(static_cast<unsigned int>(index), pair);
}

// With ';' and '=', the text "a=1; b=2;c" adds a and b and returns 2, as "c" has no '='. A piece
// with an empty name is not counted either, and a repeated name adds a further pair.
int AssocArray::ParseFromNameEqValueList(const CKRString& text, char pairSeparator, char nameValueSeparator)
{
    int added = 0;
    auto addPiece = [&](const CKRString& piece) {
        CKRString name, value;
        if (piece.SplitStringAt(nameValueSeparator, name, value) && NewPair(name, value))
            ++added;
    };
    CKRString rest(text);
    rest.TrimLeft();
    rest.TrimRight();
    CKRString piece, after;
    while (rest.SplitStringAt(pairSeparator, piece, after)) {
        piece.TrimRight();
        addPiece(piece);
        rest = after;
        rest.TrimLeft();
    }
    // The last piece has no separator after it, so the loop leaves it in rest.
    addPiece(rest);
    return added;
}

// The byte delta is unused because each item is one pointer wide.
void AssocArray::AdjustStorage(int deltaItems, int)
{
    AdjustStorageInSteps(deltaItems, 20, 0);
}
