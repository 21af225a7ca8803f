#include "UserChildRows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace
{

constexpr size_t kTextBlockBytes = 256 * 1024;

bool ByUser(const CUserChildRows::Row& a, const CUserChildRows::Row& b)
{
    return a.userID < b.userID;
}

} // namespace

CUserChildRows::~CUserChildRows()
{
    // The texts hold old passwords and login names: no copy of them stays
    // behind in freed memory.
    for (auto& table : m_rows)
        for (const Row& row : table)
            std::memset(const_cast<char*>(row.text), 0, row.textLength);
}

void CUserChildRows::Reserve(Table table, size_t rows)
{
    m_rows[table].reserve(m_rows[table].size() + rows);
    if (table == kOldPasswords)
        m_dates.reserve(m_dates.size() + rows);
}

char* CUserChildRows::TextRoom(size_t bytes)
{
    if (bytes > m_freeBytes) {
        const size_t size = std::max(bytes, kTextBlockBytes);
        std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
        if (!block)
            return nullptr;
        m_free = block.get();
        m_freeBytes = size;
        m_blocks.push_back(std::move(block));
    }
    char* at = m_free;
    m_free += bytes;
    m_freeBytes -= bytes;
    return at;
}

bool CUserChildRows::Add(Table table, uint32_t userID, uint32_t recordID, uint32_t value, const CKRString& text)
{
    const size_t length = text.GetLength();
    if (length > std::numeric_limits<uint32_t>::max())
        return false;
    char* at = nullptr;
    if (length != 0) {
        at = TextRoom(length);
        if (at == nullptr)
            return false;
        std::memcpy(at, text.GetSafeStringPtr(), length);
    }
    m_rows[table].push_back(Row{userID, recordID, value, static_cast<uint32_t>(length), at});
    return true;
}

uint32_t CUserChildRows::AddDate(const CVKDateTime& date)
{
    m_dates.push_back(date);
    return static_cast<uint32_t>(m_dates.size() - 1);
}

void CUserChildRows::Finish()
{
    for (auto& table : m_rows)
        if (!std::is_sorted(table.begin(), table.end(), ByUser))
            std::stable_sort(table.begin(), table.end(), ByUser);
}

std::pair<const CUserChildRows::Row*, const CUserChildRows::Row*> CUserChildRows::RowsOf(Table table,
                                                                                       uint32_t userID) const
{
    const auto& rows = m_rows[table];
    const Row key{userID, 0, 0, 0, nullptr};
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

CKRString CUserChildRows::TextOf(const Row& row)
{
    return CKRString::fromUTF8(row.text != nullptr ? row.text : "", row.textLength);
}
