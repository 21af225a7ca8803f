/*
 * Prepares the check of a tag and puts a failed check into words for a person to read. Odds goes
 * through the tests of Step again, so it must be asked right after the refusal, while the rows
 * named and the last entry are unchanged.
 */
#include "XbTagCheck.h"

#include <cstdio>

namespace {

std::string Number(double value)
{
    // 17 significant digits tell two different doubles apart, so a mismatch in the last bit still
    // shows.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

void CXbTagCheck::Begin(uint32_t rowCount, bool unique)
{
    // Bits are indexed by row number from 1, hence the extra word: 64 rows need bit 64, in the
    // second word.
    m_met.assign(static_cast<size_t>(rowCount) / 64 + 1, 0);
    m_rows = rowCount;
    m_count = 0;
    m_unique = unique;
    m_haveLast = false;
}

std::string CXbTagCheck::Odds(const CXbIndexEntry& entry, double held) const
{
    if (entry.record == 0 || entry.record > m_rows)
        return "the index names row " + std::to_string(entry.record) + ", which the table does not have";
    if (held != entry.key)
        return "row " + std::to_string(entry.record) + " holds the key " + Number(held) + " where the index gives " +
               Number(entry.key);
    if (Met(entry.record))
        return "the index names row " + std::to_string(entry.record) + " twice";
    return "the index gives the key " + Number(entry.key) + " to rows " + std::to_string(m_last.record) + " and " +
           std::to_string(entry.record) + " in a unique tag";
}

std::string CXbTagCheck::Missing() const
{
    if (m_count == m_rows)
        return std::string();
    uint32_t first = 1;
    while (first <= m_rows && Met(first))
        ++first;
    // Here m_count is below m_rows, so this can't wrap: with 5 rows and 3 named it gives 1.
    const uint32_t others = m_rows - m_count - 1;
    std::string text = "the index names no entry for row " + std::to_string(first);
    if (others > 0)
        text += " and " + std::to_string(others) + (others == 1 ? " other row" : " other rows");
    return text;
}
