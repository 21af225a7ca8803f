// Pieces shared by the rule classes (SCMRule.h and the files of its
// subclasses): the checked reads of a rule's nested lists, the numeric
// comparison of the number rules, and the recurring words of the summaries.
// Only the rule sources include this header (and the report definitions,
// for the checked read of their id array).
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

class CAdvDynamicArray;
class CKRStringList;
class LList;

namespace SCMRuleParts
{

// --- nested stored lists ---

// Empties list, then reads a counted string list into it. False, with the
// list left empty, when the stored count is negative (other than -1, which
// reads as no names) or cannot fit in the bytes left (a strict buffer then
// throws the int 0).
bool ReadStringList(CKRReqBuffer& buffer, CKRStringList& list);
// Reads an identifier array (item size, count, items) into array, which
// then holds exactly what was stored. False, with the array left empty,
// when the items cannot fit in the bytes left.
bool ReadIdArray(CKRReqBuffer& buffer, CAdvDynamicArray& array);

// The number held at a 1-based index of a list of 2-, 4- or 8-byte items
// (signed); false for an invalid index or another item size.
bool FetchNumberAt(const LList& list, unsigned int index, int64_t& value);
// Whether an identifier array holds id (its items taken as unsigned 32-bit
// numbers).
bool HoldsId(const CAdvDynamicArray& array, uint32_t id);

// --- numeric comparisons ---

// The comparison of the number rules (x against a and, for operator 4, b):
// operator 1 equal, 2 less than, 3 greater than, 4 strictly between; a
// negated comparison gives the opposite for 1 to 3 and "outside [a, b]" for
// 4. Any other operator fails.
template <class T>
bool PassesComparison(T x, T a, T b, bool negated, int16_t op)
{
    switch (op)
    {
    case 1: return negated ? x != a : x == a;
    case 2: return negated ? x >= a : x < a;
    case 3: return negated ? x <= a : x > a;
    case 4: return negated ? (x < a || x > b) : (a < x && x < b);
    default: return false;
    }
}

// --- summary words ---

// " [is]" or " [is not]".
void AppendIs(CKRString& text, bool negated);
// " [is in list] [" or " [is not in list] [".
void AppendInList(CKRString& text, bool inList);
// " [is]"/" [is not]", then the operator piece (" [equal to] [", " [less
// than] [", " [greater than] [", " [between] [" for any other operator),
// first, "]" and, for operator 4 only, " and [", second and "]".
void AppendComparison(CKRString& text, bool negated, int16_t op, const CKRString& first, const CKRString& second);
// " [does]"/" [does not]", " [match regular expression] [" or " [match] [",
// the pattern (emptyText when it is empty), "]", and " [matching case]"
// when letter case counts.
void AppendMatch(CKRString& text, bool does, bool regularExpression, const CKRString& pattern, const char* emptyText,
                 bool matchCase);
// The non-empty names of list separated by ", ", or emptyText when there
// are none.
void AppendNames(CKRString& text, const CKRStringList& list, const char* emptyText);
// The text of a double as the string form gives it (fixed notation,
// trailing zeros and point removed).
CKRString NumberText(double value);

// --- comparisons of members ---

// Flag bytes compare as booleans: any non-zero value equals any other.
inline bool SameFlag(uint8_t a, uint8_t b)
{
    return (a != 0) == (b != 0);
}
// Equal texts, letter case significant.
bool SameText(const CKRString& a, const CKRString& b);
// The same number of strings, equal one by one in order, case significant.
bool SameStrings(const CKRStringList& a, const CKRStringList& b);

} // namespace SCMRuleParts
