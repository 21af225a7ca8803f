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

void CUserMemoLayout::SetRow(unsigned long row, const Places& places)
{
    const auto at = m_rows.find(row);
    if (at != m_rows.end()) {
        Note(at->second, false);
        m_rows.erase(at);
    }
    Note(m_rows.emplace(row, Row{row, places}).first->second, true);
    m_orderFound = false;
}

void CUserMemoLayout::SetNextFree(unsigned long nextFree)
{
    // Which memos are unmoved, and so the order, hangs on the free blocks.
    if (nextFree != m_nextFree)
        m_orderFound = false;
    m_nextFree = nextFree;
}

std::vector<unsigned long> CUserMemoLayout::Rows() const
{
    std::vector<unsigned long> rows;
    rows.reserve(m_rows.size());
    for (const auto& [number, row] : m_rows)
        rows.push_back(number);
    return rows;
}

const CUserMemoLayout::Places* CUserMemoLayout::RowPlaces(unsigned long row) const
{
    const auto at = m_rows.find(row);
    return at == m_rows.end() ? nullptr : &at->second.places;
}

void CUserMemoLayout::Note(const Row& row, bool add)
{
    const auto change = [add](auto& lookup, const auto& entry) {
        if (add)
            lookup.insert(entry);
        else
            lookup.erase(entry);
    };
    for (int c = 0; c < kColumns; ++c) {
        if (!Holds(row.places[c]))
            continue;
        const Owner owner{row.number, static_cast<Column>(c)};
        change(m_starts, std::make_pair(row.places[c].block, owner));
        change(m_ends, std::make_pair(End(row.places[c]), owner));
    }
    const Place& login = row.places[kLogin];
    const Place& password = row.places[kPassword];
    if (Holds(login) && !Holds(password))
        change(m_loginOnly, std::make_pair(End(login), row.number));
    else if (!Holds(login) && Holds(password))
        change(m_passwordOnly, std::make_pair(password.block, row.number));
    else if (!Holds(login) && !Holds(password))
        change(m_neither, row.number);
}

std::string CUserMemoLayout::WhyMayBeAnothers(unsigned long number) const
{
    const auto at = m_rows.find(number);
    if (at == m_rows.end())
        return std::string();
    const Row& row = at->second;
    for (unsigned long other : LostPointerCandidates(row)) {
        const std::string why = LostPointer(row, m_rows.at(other));
        if (!why.empty())
            return why;
    }
    const std::string why = NextToAnother(row);
    return why.empty() ? OutOfOrder(row) : why;
}

std::set<unsigned long> CUserMemoLayout::LostPointerCandidates(const Row& row) const
{
    // LostPointer names only a row that points at a login name but no
    // password, the login name ending where row's password starts; one that
    // points at a password but no login name, the password starting where
    // row's login name ends; or one that points at neither.
    std::set<unsigned long> rows;
    const auto addAt = [&rows](const RowsAt& lookup, unsigned long block) {
        for (auto at = lookup.lower_bound({block, 0}); at != lookup.end() && at->first == block; ++at)
            rows.insert(at->second);
    };
    if (Holds(row.places[kPassword]))
        addAt(m_loginOnly, row.places[kPassword].block);
    if (Holds(row.places[kLogin]))
        addAt(m_passwordOnly, End(row.places[kLogin]));
    int taken = 0;
    for (auto at = m_neither.begin(); at != m_neither.end() && taken < 2; ++at, ++taken)
        rows.insert(*at);
    rows.erase(row.number);
    return rows;
}

const CUserMemoLayout::Owner* CUserMemoLayout::OwnerAt(const Ends& list, unsigned long block)
{
    const auto at = list.lower_bound(std::make_pair(block, Owner{0, kLogin}));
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

std::string CUserMemoLayout::NextToAnother(const Row& row) const
{
    // An unmoved password lies right after its row's login name.
    const Place& password = row.places[kPassword];
    const Place& login = row.places[kLogin];
    const char* column = nullptr;
    const char* side = nullptr;
    const Owner* neighbour = nullptr;
    if (Unmoved(password) && (neighbour = OwnerAt(m_ends, password.block)) != nullptr && neighbour->first != row.number) {
        column = kColumnNames[kPassword];
        side = " right after the ";
    } else if (Unmoved(login) && (neighbour = OwnerAt(m_starts, End(login))) != nullptr && neighbour->first != row.number) {
        column = kColumnNames[kLogin];
        side = " right before the ";
    }
    if (column == nullptr)
        return std::string();
    const unsigned long other = neighbour->first;
    return std::string("the column ") + column + " of " + RowName(row.number) + " points at a memo" + side +
           kColumnNames[neighbour->second] + " of " + RowName(other) + ", where only " + RowName(other) +
           "'s own memos are written (a memo of that size is never moved): it may be " + RowName(other) +
           "'s, so nobody logs in through " + RowName(row.number);
}

namespace
{

// One unmoved login name or password: its row's number, its column and
// its first block.
struct Laid
{
    unsigned long row;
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

void CUserMemoLayout::FindOutOfOrder() const
{
    if (m_orderFound)
        return;
    m_outOfOrder.clear();
    // In the order of rows and columns.
    std::vector<Laid> laid;
    for (const auto& [number, row] : m_rows)
        for (const Column c : {kLogin, kPassword})
            if (Unmoved(row.places[c]))
                laid.push_back({number, c, row.places[c].block});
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
        if (m_outOfOrder.count(laid[i].row) != 0 || (onARun(i) && onRuns[ending[i]] == 1))
            continue;
        size_t with = i;
        if (highestBefore[i] != laid.size() && laid[highestBefore[i]].block >= laid[i].block)
            with = highestBefore[i];
        else if (lowestAfter[i] != laid.size() && laid[lowestAfter[i]].block <= laid[i].block)
            with = lowestAfter[i];
        else if (i + 1 < laid.size() && laid[i + 1].row == laid[i].row)
            with = i + 1;  // its own row's password lies before it
        else if (i > 0 && laid[i - 1].row == laid[i].row)
            with = i - 1;
        if (with == i)
            continue;  // out of order with nothing: cannot be
        m_outOfOrder[laid[i].row] = {laid[i].column, laid[with].row, laid[with].column,
                                     laid[i].block < laid[with].block};
    }
    m_orderFound = true;
}

std::string CUserMemoLayout::OutOfOrder(const Row& row) const
{
    FindOutOfOrder();
    const auto at = m_outOfOrder.find(row.number);
    if (at == m_outOfOrder.end())
        return std::string();
    const Disorder& disorder = at->second;
    return std::string("the column ") + kColumnNames[disorder.column] + " of " + RowName(row.number) +
           " points at a memo that lies " + (disorder.before ? "before" : "after") + " the " +
           kColumnNames[disorder.withColumn] + " of " + RowName(disorder.with) +
           ", out of the order of rows and columns in which the writers lay out memos of that size (a memo of "
           "that size is never moved): it may be another row's, so nobody logs in through " +
           RowName(row.number);
}
