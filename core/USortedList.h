// USortedList: a list of pointers kept in the order of a virtual Compare.
// It is the base of the record lists: a derived list overrides Compare to
// order its records by a key, places each new record with Insert and finds
// one with GetItemIndex. This header also holds the free comparison helpers
// with which those Compare overrides are written; each answers -1, 0 or 1.
#pragma once

#include "LArray.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CKRString;
class CVKBaseDateTime;

// -1: the first goes before the second; 0 equal; 1 the first goes after.
using CompareResult = int;

class USortedList : public LList
{
public:
    using CompareFunction = CompareResult (*)(void* a, void* b, void* context);

    USortedList();

    // Compares two items; the base compares the pointer values (unsigned).
    // Insert and GetItemIndex rely on exactly -1 for "first goes before".
    virtual CompareResult Compare(void* a, void* b);
    // Puts item after every item that does not compare after it (equal items
    // keep their arrival order); returns its index.
    virtual unsigned int Insert(void* item);
    // Index of an item comparing equal to item, 0 when none is found.
    virtual unsigned int GetItemIndex(void* item) const;
    // Removes (without deleting) the item GetItemIndex finds; its old index,
    // 0 when none.
    virtual unsigned int Delete(void* item);
    // Shell sort by the list's own Compare.
    void Sort() override;
    // True when each item is in order with the next by Compare (answers
    // below 1). For an order that is transitive, as every order by name is,
    // Sort then moves nothing, so a caller may skip it.
    bool IsInOrder();
    // Shell sort by fn, which gets two items and context; items move only
    // when fn answers 1, so equal items keep their order.
    virtual void SortBy(CompareFunction fn, void* context);
    // The pointer at index (kLastIndex = the last), null when invalid.
    virtual void* At(unsigned int index) const;
    virtual void AtPut(unsigned int index, void* item);
    // Storage step in items used when the list grows or shrinks.
    virtual unsigned short GetGrowSize() const;

protected:
    void AdjustStorage(int deltaItems, int deltaBytes) override;

private:
    // Halving over 0..count + 1 by Compare(item, item at mid): -1 moves the
    // upper bound down, anything else the lower bound up; with stopOnEqual a
    // 0 ends the search with found set. Returns the upper bound (the place
    // after every item that does not compare after item).
    unsigned int Halve(void* item, bool stopOnEqual, unsigned int& found) const;
};

CompareResult CompareLongIntegers(int a, int b);
CompareResult CompareULongIntegers(unsigned int a, unsigned int b);
// Null pointers: both 0, first -1, second 1; a NaN compares equal to all.
CompareResult CompareDoubles(const double* a, const double* b);
CompareResult CompareDoubles(double a, double b);
// 0 and 1: false before true (other byte values as the system always had).
CompareResult CompareBooleans(unsigned char a, unsigned char b);
CompareResult CompareBools(bool a, bool b);
// Empty texts first; otherwise the leading decimal numbers, signed.
CompareResult CompareStringBasedNumbers(const char* a, const char* b);
// Case-insensitive order of two UTF-8 texts (lower-case letters mapped to
// their upper-case partners); a null text goes first.
CompareResult CompareStrings(const char* a, const char* b);
CompareResult CompareStrings(const CKRString& a, const CKRString& b);
CompareResult CompareStrings(const CKRString* a, const CKRString* b);
// Order and equality for names that identify someone (logins): letter case
// folds as CKRString::Compare with ignore case folds it (each upper-case
// letter to its lower-case form, so a dotless i, a long s, the micro sign
// and a final sigma are letters of their own), and two texts are equal
// only when every character is the same after that fold: a character above
// U+FFFF compares as itself (by its two UTF-16 units) rather than as
// U+FFFD, and a byte that begins no well-formed sequence as the lone unit
// 0xDC00 + the byte, so it equals only the same byte. A null text goes
// first.
CompareResult CompareStringsDistinct(const CKRString& a, const CKRString& b);

// Texts folded once, for a sort that compares each text many times:
// Compare(i, j) answers as CompareStrings would for the texts added as i
// and j (0-based, in the order added); with distinct set, as
// CompareStringsDistinct would.
class CFoldedTexts
{
public:
    explicit CFoldedTexts(bool distinct = false) : m_bDistinct(distinct) {}
    void Reserve(size_t texts);
    void Reserve(size_t texts, size_t codes);  // codes: at most the texts' bytes
    size_t Add(const CKRString& text);
    CompareResult Compare(size_t a, size_t b) const;

private:
    std::vector<unsigned short> m_codes;  // the folded codes of every text, one after another
    std::vector<size_t> m_starts;         // where each text's codes start; one more at the end
    std::vector<uint8_t> m_null;          // the text had no storage (goes first)
    bool m_bDistinct;                     // codes as CompareStringsDistinct folds them
};
// exact: by the full value; otherwise by GMT date. Unset values go first.
CompareResult CompareDates(const CVKBaseDateTime& a, const CVKBaseDateTime& b, unsigned char exact);
CompareResult CompareDates(const CVKBaseDateTime* a, const CVKBaseDateTime* b, unsigned char exact);
