// AssocArray: text keys mapped to text values, kept in key order or in
// insertion order. It is an array of owned NamedPair pointers; the
// configuration registry keeps the lines of a configuration file in one,
// and ParseFromNameEqValueList turns a separated list such as a query text
// into pairs. Keys compare exactly, with case.
#pragma once

#include "KRString.h"
#include "LArray.h"

// A key and a value; a pair with an empty key counts as unset.
class NamedPair
{
public:
    NamedPair(const CKRString& key, const CKRString& value);
    virtual ~NamedPair();

    // False and no change for an empty key.
    bool SetPair(const CKRString& key, const CKRString& value);
    // False and no change while the pair's key is empty.
    bool SetValue(const CKRString& value);
    const CKRString& GetValue() const { return m_value; }
    const CKRString& GetKey() const { return m_key; }
    // Copy out; an empty key empties out and answers false.
    bool GetValue(CKRString& out) const;
    bool GetKey(CKRString& out) const;

    // Keys and values equal / the key equals text (exact, with case).
    bool operator==(const NamedPair& other) const;
    bool operator==(const CKRString& key) const;
    bool operator==(const char* key) const;

private:
    CKRString m_key;    // empty = unset
    CKRString m_value;  // the value
};

// Orders pair pointers by key; keys for the key searches are CKRString*.
class AssocArrayComparator : public LComparator
{
public:
    int Compare(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    bool IsEqualTo(const void* a, const void* b, unsigned int sizeA, unsigned int sizeB) const override;
    int CompareToKey(const void* item, unsigned int size, const void* key) const override;
    bool IsEqualToKey(const void* item, unsigned int size, const void* key) const override;

    // A shared instance (the arrays make their own).
    static AssocArrayComparator* GetComparator();
};

class AssocArray : public LArray
{
public:
    explicit AssocArray(unsigned char keepSorted);
    // Deletes every pair.
    ~AssocArray() override;

    // Adds a pair (at its sorted place when kept sorted) without looking for
    // an existing one; false for an empty key.
    bool NewPair(const CKRString& key, const CKRString& value);
    // Sets the value of the pair found for key, else adds a pair.
    bool SetValue(const CKRString& key, const CKRString& value);
    bool GetValue(const CKRString& key, CKRString& out) const;
    // The value, or a shared empty string when key is empty or not found.
    const CKRString& GetValue(const CKRString& key) const;
    bool DeletePair(const CKRString& key);
    // The pair at a 1-based index; false for an invalid index.
    bool GetNamedPairAtIndex(unsigned long index, NamedPair** pair) const;
    // Adds the pairs of text (pairs split at pairSeparator, name and value
    // at the first nameValueSeparator) and returns how many were added.
    int ParseFromNameEqValueList(const CKRString& text, char pairSeparator, char nameValueSeparator);

protected:
    // Grows to (new count + 20) items; frees at zero; shrinks to the exact
    // count once more than 20 items would be spare.
    void AdjustStorage(int deltaItems, int deltaBytes) override;

private:
    // Index of the pair for key (sorted: binary search; else the last added
    // wins); 0 when none.
    unsigned int FindKey(const CKRString& key) const;
    NamedPair* PairAt(unsigned int index) const;
};
