#include "UserMemoLayout.h"

#include <algorithm>

namespace
{

// The columns as the table names them in its lines.
const char* const kColumnNames[] = {"LOGINNAME", "PASSWORD", "NOTES", "ADDRESS"};

bool Holds(const CUserMemoLayout::Place& place)
{
    return place.sound && place.block != 0;
}

unsigned long End(const CUserMemoLayout::Place& place)
{
    return place.block + place.blocks;
}

std::string RowName(unsigned long number)
{
    return "row " + std::to_string(number);
}

} // namespace

CUserMemoLayout::CUserMemoLayout(unsigned long nextFree, unsigned long fewestBlocks)
    : m_nextFree(nextFree), m_fewestBlocks(fewestBlocks)
{
}

size_t CUserMemoLayout::AddRow(unsigned long row, const Places& places)
{
    const size_t index = m_rows.size();
    m_rows.push_back({row, places});
    if (!Holds(places[kLogin]) || !Holds(places[kPassword]))
        m_lost.push_back(index);
    for (int c = 0; c < kColumns; ++c) {
        if (!Holds(places[c]))
            continue;
        m_starts.push_back({places[c].block, {index, static_cast<Column>(c)}});
        m_ends.push_back({End(places[c]), {index, static_cast<Column>(c)}});
    }
    m_sorted = false;
    return index;
}

std::string CUserMemoLayout::WhyMayBeAnothers(size_t index)
{
    if (!m_sorted) {
        std::sort(m_starts.begin(), m_starts.end());
        std::sort(m_ends.begin(), m_ends.end());
        m_sorted = true;
    }
    // Only a row that lost a pointer may have lost its memo to this one.
    for (const size_t lost : m_lost) {
        const Row& other = m_rows[lost];
        if (other.number == m_rows[index].number)
            continue;
        const std::string why = LostPointer(m_rows[index], other);
        if (!why.empty())
            return why;
    }
    return NextToAnother(index);
}

const CUserMemoLayout::Owner* CUserMemoLayout::OwnerAt(const Ends& list, unsigned long block)
{
    const auto at = std::lower_bound(list.begin(), list.end(), std::make_pair(block, Owner{0, kLogin}));
    return at != list.end() && at->first == block ? &at->second : nullptr;
}

std::string CUserMemoLayout::LostPointer(const Row& row, const Row& other) const
{
    // A password lies right after its row's login name where the row was
    // written; other lost the pointer to one of them.
    const Place& login = other.places[kLogin];
    const Place& password = other.places[kPassword];
    const char* column = nullptr;
    if (!Holds(password) && Holds(login) && Holds(row.places[kPassword]) &&
        row.places[kPassword].block == End(login))
        column = kColumnNames[kPassword];
    else if (!Holds(login) && Holds(password) && Holds(row.places[kLogin]) &&
             End(row.places[kLogin]) == password.block)
        column = kColumnNames[kLogin];
    if (column == nullptr && !Holds(login) && !Holds(password) && Unmoved(row.places[kPassword]) &&
        OwnerAt(m_ends, row.places[kPassword].block) == nullptr)
        return "the column PASSWORD of " + RowName(row.number) +
               " points at a memo that follows none of any row's, and " + RowName(other.number) + " points at neither a login name nor a password: it may be " +
               RowName(other.number) + "'s, so nobody logs in through " + RowName(row.number);
    if (column == nullptr)
        return std::string();
    return std::string("the column ") + column + " of " + RowName(row.number) + " points at the memo where " +
           RowName(other.number) + " keeps its own, and " + RowName(other.number) + " points at none: it may be " +
           RowName(other.number) + "'s, so nobody logs in through " + RowName(row.number);
}

bool CUserMemoLayout::Unmoved(const Place& place) const
{
    // A login name or password of the fewest blocks was never moved: it
    // lies where its row was written. One whose next block starts a memo
    // (or the free blocks) is as its row wrote it: one that grew into more
    // blocks and shrank again leaves a block free behind it.
    return Holds(place) && place.blocks == m_fewestBlocks &&
           (OwnerAt(m_starts, End(place)) != nullptr || End(place) == m_nextFree);
}

std::string CUserMemoLayout::NextToAnother(size_t index) const
{
    // An unmoved password lies right after its row's login name.
    const Row& row = m_rows[index];
    const Place& password = row.places[kPassword];
    const Place& login = row.places[kLogin];
    const char* column = nullptr;
    const char* side = nullptr;
    const Owner* neighbour = nullptr;
    if (Unmoved(password) && (neighbour = OwnerAt(m_ends, password.block)) != nullptr && neighbour->first != index) {
        column = kColumnNames[kPassword];
        side = " right after the ";
    } else if (Unmoved(login) && (neighbour = OwnerAt(m_starts, End(login))) != nullptr && neighbour->first != index) {
        column = kColumnNames[kLogin];
        side = " right before the ";
    }
    if (column == nullptr)
        return std::string();
    const unsigned long other = m_rows[neighbour->first].number;
    return std::string("the column ") + column + " of " + RowName(row.number) + " points at a memo" + side +
           kColumnNames[neighbour->second] + " of " + RowName(other) + ", where only " + RowName(other) +
           "'s own memos are written (a memo of that size is never moved): it may be " + RowName(other) +
           "'s, so nobody logs in through " + RowName(row.number);
}
