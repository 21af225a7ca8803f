/*
 * Packs the child rows of many users into one vector per table, with the texts in one growing
 * block and the dates in a separate vector. Filling comes first: Add copies the text and records
 * its offset, and AddDate gives the index that an old password's row carries in value. Finish must
 * then run, because the lookups by user id search and step through sorted rows. The store lives as
 * long as some Ref counts it.
 */
#include "UserChildRows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <cmath>
#include <cstdlib>

namespace
{

bool ByUser(const CUserChildRows::Row& a, const CUserChildRows::Row& b)
{
    return a.userID < b.userID;
}

} // namespace

CUserChildRows::Ref CUserChildRows::Make()
{
    return Ref(new CUserChildRows);
}

void CUserChildRows::Ref::reset()
{
    // fetch_sub gives the count before the decrement, so 1 means this was the last reference.
    // Acquire-release order makes what other holders did with the store visible before the delete.
    if (m_rows != nullptr && m_rows->m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete m_rows;
    m_rows = nullptr;
}

CUserChildRows::~CUserChildRows()
{
    // The texts hold old passwords and login names. Their block is mapped
    // on its own and goes back whole: no copy of them stays behind in
    // memory the process hands out again.
    prefaulted::Unmap(m_texts, m_textRoom);
}

void CUserChildRows::Reserve(Table table, size_t rows)
{
    m_rows[table].reserve(m_rows[table].size() + rows);
    if (table == kOldPasswords)
        m_dates.reserve(m_dates.size() + rows);
}

bool CUserChildRows::Add(Table table, uint32_t userID, uint32_t recordID, uint32_t value, const CKRString& text)
{
    const size_t length = text.GetLength();
    // Offsets and lengths are kept in 32 bits. Written as a subtraction, the test cannot wrap
    // around, since m_textBytes never passes that maximum.
    if (length > std::numeric_limits<uint32_t>::max() - m_textBytes)
        return false;
    if (m_textBytes + length > m_textRoom) {
        // A first text of 10 bytes takes 65536 bytes of room, and a later shortfall at least
        // doubles it; a text too large even for that gets exactly what it needs.
        const size_t room = std::max<size_t>({m_textBytes + length, m_textRoom * 2, 64 * 1024});
        // Grown in place or moved by the kernel: no copy, no page touched twice.
        char* grown = static_cast<char*>(prefaulted::Remap(m_texts, m_textRoom, room));
        if (grown == nullptr)
            return false;
        m_texts = grown;
        m_textRoom = room;
    }
    if (length != 0)
        std::memcpy(m_texts + m_textBytes, text.GetSafeStringPtr(), length);
    m_rows[table].push_back(
        Row{userID, recordID, value, static_cast<uint32_t>(length), static_cast<uint32_t>(m_textBytes)});
    m_textBytes += length;
    return true;
}

uint32_t CUserChildRows::AddDate(const CVKDateTime& date)
{
    m_dates.push_back(date.IsDateTimeSet() ? date.GetSeconds() : std::numeric_limits<double>::quiet_NaN());
    return static_cast<uint32_t>(m_dates.size() - 1);
}

CVKDateTime CUserChildRows::DateOf(const Row& row) const
{
    CVKDateTime date;
    const double seconds = m_dates[row.value];
    if (std::isnan(seconds))
        date.UnsetDateTime();
    else
        date.SetBaseDateTimeFromDouble(seconds);
    return date;
}

void CUserChildRows::Finish()
{
    // Only the rows move; the dates stay where they are, so the indexes in value survive the sort.
    for (auto& table : m_rows)
        if (!std::is_sorted(table.begin(), table.end(), ByUser))
            std::stable_sort(table.begin(), table.end(), ByUser);
}

std::pair<const CUserChildRows::Row*, const CUserChildRows::Row*> CUserChildRows::RowsOf(Table table,
                                                                                       uint32_t userID) const
{
    const auto& rows = m_rows[table];
    const Row key{userID, 0, 0, 0, 0};
    const auto range = std::equal_range(rows.begin(), rows.end(), key, ByUser);
    const Row* first = rows.data() + (range.first - rows.begin());
    return {first, first + (range.second - range.first)};
}

unsigned int CUserChildRows::TablesWithRowsOf(uint32_t userID) const
{
    unsigned int tables = 0;
    for (unsigned int t = 0; t < kTableCount; ++t) {
        const auto range = RowsOf(static_cast<Table>(t), userID);
        if (range.first != range.second)
            tables |= 1u << t;
    }
    return tables;
}

unsigned int CUserChildRows::TablesWithRowsOf(uint32_t userID, Walk& walk) const
{
    unsigned int tables = 0;
    for (unsigned int t = 0; t < kTableCount; ++t) {
        const auto& rows = m_rows[t];
        size_t& at = walk.at[t];
        // The saved place is good only if the row before it belongs to a smaller id. With rows of
        // users 3, 3, 7, asking for 7 leaves the place at 2; asking for 3 next finds a 3 at index
        // 1, so a fresh search goes back to 0.
        if (at > rows.size() || (at > 0 && rows[at - 1].userID >= userID)) {
            const Row key{userID, 0, 0, 0, 0};
            at = static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), key, ByUser) - rows.begin());
        }
        while (at < rows.size() && rows[at].userID < userID)
            ++at;
        if (at < rows.size() && rows[at].userID == userID)
            tables |= 1u << t;
    }
    return tables;
}

CKRString CUserChildRows::TextOf(const Row& row) const
{
    // An empty text without storage, as in a new entry.
    return row.textLength != 0 ? CKRString::fromUTF8(m_texts + row.textAt, row.textLength) : CKRString();
}
