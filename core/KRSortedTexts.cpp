/*
 * Halves a sorted list to find where a new text belongs, leaving the list itself unchanged.
 */
#include "KRSortedTexts.h"

#include "KRString.h"
#include "USortedList.h"

unsigned int SortedTextInsertIndex(const LList& texts, const CKRString& text)
{
    // Positions 0 and count + 1 are sentinels that are never fetched.
    unsigned int low = 0, high = texts.GetCount() + 1;
    while (low < high - 1) {
        const unsigned int middle = low + (high - low) / 2;
        const CKRString* other = nullptr;
        if (!texts.FetchItemAt(middle, &other) || other == nullptr)
            break;
        if (CompareStrings(text, *other) == -1)
            high = middle;
        else
            low = middle;
    }
    return high;
}
