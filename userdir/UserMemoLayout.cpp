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
        FindOutOfOrder();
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
    const std::string why = NextToAnother(index);
    return why.empty() ? OutOfOrder(index) : why;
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

namespace
{

// One unmoved login name or password: its row's number and index, its
// column and its first block.
struct Laid
{
    unsigned long row;
    size_t index;
    CUserMemoLayout::Column column;
    unsigned long block;
};

// For each memo, the length of the longest run of memos ending at it whose
// blocks rise strictly; laid as ordered, or reversed with the blocks
// falling.
std::vector<size_t> LongestRunsEnding(const std::vector<Laid>& laid, bool reversed)
{
    std::vector<size_t> length(laid.size());
    std::vector<unsigned long> tails;  // the least last block of a run of each length
    for (size_t n = 0; n < laid.size(); ++n) {
        const size_t i = reversed ? laid.size() - 1 - n : n;
        // Reversed, a falling block is mapped to a rising one.
        const unsigned long key = reversed ? ~laid[i].block : laid[i].block;
        const auto at = std::lower_bound(tails.begin(), tails.end(), key);
        length[i] = static_cast<size_t>(at - tails.begin()) + 1;
        if (at == tails.end())
            tails.push_back(key);
        else
            *at = key;
    }
    return length;
}

} // namespace

void CUserMemoLayout::FindOutOfOrder()
{
    m_outOfOrder.assign(m_rows.size(), Disorder());
    std::vector<Laid> laid;
    for (size_t i = 0; i < m_rows.size(); ++i)
        for (const Column c : {kLogin, kPassword})
            if (Unmoved(m_rows[i].places[c]))
                laid.push_back({m_rows[i].number, i, c, m_rows[i].places[c].block});
    std::sort(laid.begin(), laid.end(), [](const Laid& a, const Laid& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // A memo is surely in order when every longest rising run holds it: it
    // lies on one and is the only memo at its place in such runs.
    const std::vector<size_t> ending = LongestRunsEnding(laid, false);
    const std::vector<size_t> starting = LongestRunsEnding(laid, true);
    size_t longest = 0;
    for (const size_t length : ending)
        longest = std::max(longest, length);
    std::vector<size_t> onRuns(longest + 1, 0);
    const auto onARun = [&](size_t i) { return ending[i] + starting[i] - 1 == longest; };
    for (size_t i = 0; i < laid.size(); ++i)
        onRuns[ending[i]] += onARun(i) ? 1 : 0;
    // For each memo out of order, a memo of another row it is out of order
    // with: the highest of the rows before, or the lowest of those after.
    std::vector<size_t> highestBefore(laid.size(), laid.size());
    std::vector<size_t> lowestAfter(laid.size(), laid.size());
    for (size_t i = 0, highest = laid.size(), rowStart = 0; i < laid.size(); ++i) {
        if (laid[i].row != laid[rowStart].row) {
            for (size_t j = rowStart; j < i; ++j)
                if (highest == laid.size() || laid[j].block > laid[highest].block)
                    highest = j;
            rowStart = i;
        }
        highestBefore[i] = highest;
    }
    for (size_t n = laid.size(), lowest = laid.size(), rowEnd = laid.size(); n-- > 0;) {
        if (laid[n].row != laid[rowEnd - 1].row) {
            for (size_t j = n + 1; j < rowEnd; ++j)
                if (lowest == laid.size() || laid[j].block < laid[lowest].block)
                    lowest = j;
            rowEnd = n + 1;
        }
        lowestAfter[n] = lowest;
    }
    for (size_t i = 0; i < laid.size(); ++i) {
        Disorder& row = m_outOfOrder[laid[i].index];
        if (row.column != kColumns || (onARun(i) && onRuns[ending[i]] == 1))
            continue;
        size_t with = i;
        if (highestBefore[i] != laid.size() && laid[highestBefore[i]].block >= laid[i].block)
            with = highestBefore[i];
        else if (lowestAfter[i] != laid.size() && laid[lowestAfter[i]].block <= laid[i].block)
            with = lowestAfter[i];
        else if (i + 1 < laid.size() && laid[i + 1].index == laid[i].index)
            with = i + 1;  // its own row's password lies before it
        else if (i > 0 && laid[i - 1].index == laid[i].index)
            with = i - 1;
        if (with == i)
            continue;  // out of order with nothing: cannot be
        row = {laid[i].column, laid[with].index, laid[with].column, laid[i].block < laid[with].block};
    }
}

std::string CUserMemoLayout::OutOfOrder(size_t index) const
{
    const Disorder& disorder = m_outOfOrder[index];
    if (disorder.column == kColumns)
        return std::string();
    const Row& row = m_rows[index];
    const unsigned long other = m_rows[disorder.with].number;
    return std::string("the column ") + kColumnNames[disorder.column] + " of " + RowName(row.number) +
           " points at a memo that lies " + (disorder.before ? "before" : "after") + " the " +
           kColumnNames[disorder.withColumn] + " of " + RowName(other) +
           ", out of the order of rows and columns in which the writers lay out memos of that size (a memo of "
           "that size is never moved): it may be another row's, so nobody logs in through " +
           RowName(row.number);
}
