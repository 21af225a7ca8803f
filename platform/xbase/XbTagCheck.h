// CXbTagCheck: the check of one tag's entries against the rows they name,
// met in the order of the tag from its first entry on. Each entry must name
// a row not named before that holds the entry's key, and a unique tag must
// not give one key twice; once the last entry is met, every row of the
// table (deleted rows included) must have been named. A forward walk of the
// cursor (Data4.cpp) and the check of a tag before a seek on a table open
// for writing (CXbTableFile::VerifyTag) use it; one row number costs one
// byte, so the check stays linear in the rows.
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
    bool Met(uint32_t record) const { return record < m_met.size() && m_met[record] != 0; }
    // The next entry and the key its row holds: "" when they agree (the row
    // is then counted as named), else what is at odds, as "row 3 holds the
    // key 1 where the index gives 3".
    std::string Step(const CXbIndexEntry& entry, double held);
    // Counts the row as named without a check (an index rebuilt from the
    // rows needs none).
    void Take(uint32_t record);
    // After the last entry: "" when every row was named, else which was not.
    std::string Missing() const;

private:
    std::vector<uint8_t> m_met;  // per row number; [0] unused
    uint32_t m_count = 0;        // rows named
    bool m_unique = false;
    bool m_haveLast = false;     // m_last holds the entry met before
    CXbIndexEntry m_last;
};
