// CXbTagCheck: the check of one tag's entries against the rows they name,
// met in the order of the tag from its first entry on. Each entry must name
// a row not named before that holds the entry's key, and a unique tag must
// not give one key twice; once the last entry is met, every row of the
// table (deleted rows included) must have been named. A forward walk of the
// cursor (Data4.cpp) and the check of a tag before a seek on a table open
// for writing (CXbTableFile::VerifyTag) use it; a row costs one bit, and a
// step a constant time, so the check stays linear in the rows.
#pragma once

#include "XbIndexFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CXbTagCheck
{
public:
    // Starts over for a table of rowCount rows.
    void Begin(uint32_t rowCount, bool unique);
    // Whether the row (1..rowCount) was named already.
    bool Met(uint32_t record) const
    {
        return record >= 1 && record <= m_rows && (m_met[record >> 6] >> (record & 63) & 1) != 0;
    }
    // The next entry and the key its row holds: true when they agree (the
    // row is then counted as named); else Odds says what is at odds.
    bool Step(const CXbIndexEntry& entry, double held)
    {
        if (entry.record == 0 || entry.record > m_rows || held != entry.key || Met(entry.record) ||
            (m_unique && m_haveLast && m_last.key == entry.key))
            return false;
        Take(entry.record);
        m_last = entry;
        m_haveLast = true;
        return true;
    }
    // Why Step refused the entry, as "row 3 holds the key 1 where the index
    // gives 3".
    std::string Odds(const CXbIndexEntry& entry, double held) const;
    // Counts the row as named without a check (an index rebuilt from the
    // rows needs none).
    void Take(uint32_t record)
    {
        if (record == 0 || record > m_rows || Met(record))
            return;
        m_met[record >> 6] |= uint64_t{1} << (record & 63);
        ++m_count;
    }
    // After the last entry: "" when every row was named, else which was not.
    std::string Missing() const;

private:
    std::vector<uint64_t> m_met;  // a bit per row number
    uint32_t m_rows = 0;          // rows of the table
    uint32_t m_count = 0;         // rows named
    bool m_unique = false;
    bool m_haveLast = false;     // m_last holds the entry met before
    CXbIndexEntry m_last;
};
