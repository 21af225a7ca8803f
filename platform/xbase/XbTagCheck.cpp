#include "XbTagCheck.h"

#include <cstdio>

namespace {

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

void CXbTagCheck::Begin(uint32_t rowCount, bool unique)
{
    m_met.assign(static_cast<size_t>(rowCount) + 1, 0);
    m_count = 0;
    m_unique = unique;
    m_haveLast = false;
}

std::string CXbTagCheck::Step(const CXbIndexEntry& entry, double held)
{
    if (entry.record == 0 || entry.record >= m_met.size())
        return "the index names row " + std::to_string(entry.record) + ", which the table does not have";
    if (held != entry.key)
        return "row " + std::to_string(entry.record) + " holds the key " + Number(held) + " where the index gives " +
               Number(entry.key);
    if (Met(entry.record))
        return "the index names row " + std::to_string(entry.record) + " twice";
    if (m_unique && m_haveLast && m_last.key == entry.key)
        return "the index gives the key " + Number(entry.key) + " to rows " + std::to_string(m_last.record) +
               " and " + std::to_string(entry.record) + " in a unique tag";
    Take(entry.record);
    m_last = entry;
    m_haveLast = true;
    return std::string();
}

void CXbTagCheck::Take(uint32_t record)
{
    if (record == 0 || record >= m_met.size() || m_met[record] != 0)
        return;
    m_met[record] = 1;
    ++m_count;
}

std::string CXbTagCheck::Missing() const
{
    const uint32_t rows = static_cast<uint32_t>(m_met.size() - 1);
    if (m_count == rows)
        return std::string();
    uint32_t first = 1;
    while (first <= rows && m_met[first] != 0)
        ++first;
    const uint32_t others = rows - m_count - 1;
    std::string text = "the index names no entry for row " + std::to_string(first);
    if (others > 0)
        text += " and " + std::to_string(others) + (others == 1 ? " other row" : " other rows");
    return text;
}
