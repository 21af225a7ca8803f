// CUserMemoLayout: where the rows of the user table "LSUSER" keep their
// memos, and what the writers' layout of the memo file says about whose a
// login name or password memo is. The user table (CCbDbTblLSUser) notes
// every row when it opens its index of logins and again each row it
// writes, and asks about the row that would let a user in; the read of
// the user list and the start-up's pack note every live row and ask about
// each.
//
// Every writer stores a login name and a password for every row, both
// scrambled, and writes a row's memos in column order (login name,
// password, notes, address): a new row's at the end of the memo file, a
// compaction's in row order from the first block. A changed memo that fits
// its blocks is written over them, one that does not goes to the end. So a
// login name or password of the fewest blocks such a memo takes is never
// moved: it lies where its row was written, its password right after its
// login name. The memo file stores no owner; these rules are what it
// tells about one:
//   - a row that points at no login name (or no password) lost its pointer
//     to damage; a row pointing where that row's memo lies may hold it; when
//     it lost both, a password of the fewest blocks that follows no memo of
//     any row may be its;
//   - a login name or password of the fewest blocks, with a memo or the
//     end of the file right after it, that lies next to another row's memo
//     where only its own row's is ever written, may be that row's;
//   - such memos lie in the order of their rows and columns: rows are only
//     ever appended, a new row's memos go to the end of the file and a
//     compaction writes them in row order. Where they do not, the memos
//     that no longest ordered run of them keeps in every choice may be
//     other rows'.
// None ever holds in a memo file a writer left: each needs damage.
// Memos written by separate saves to the end of the file, and exchanged
// between two rows, are not told apart from the saves in the other order.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

class CUserMemoLayout
{
public:
    enum Column
    {
        kLogin,
        kPassword,
        kNotes,
        kAddress,
        kColumns
    };
    // Where a row keeps one memo: its first block and the blocks it fills;
    // sound when a memo starts there (block 0: none).
    struct Place
    {
        unsigned long block = 0;
        unsigned long blocks = 0;
        bool sound = false;
    };
    using Places = std::array<Place, kColumns>;

    // nextFree: the memo file's next free block; fewestBlocks: the blocks
    // the shortest scrambled login name or password fills.
    CUserMemoLayout(unsigned long nextFree = 0, unsigned long fewestBlocks = 0);

    // Notes the places of the row with the number, in place of those noted
    // for it before.
    void SetRow(unsigned long row, const Places& places);
    // The places noted for the row; null when it was not noted.
    const Places* RowPlaces(unsigned long row) const;
    // The memo file's next free block as it stands now.
    void SetNextFree(unsigned long nextFree);
    // The numbers of the rows noted, in row order.
    std::vector<unsigned long> Rows() const;
    // Why the login name or password of the noted row may be another
    // row's, so that nobody may log in through it: a text naming the
    // column and both rows, or "" when nothing tells so. The login check
    // asks it of the row that would let a user in, the read of the user
    // list and the start-up's pack of every row. Each rule but the order
    // of rows looks up the rows it needs; the order is found over all rows
    // once after rows or the next free block change, so that asking again
    // costs the same however many rows are noted.
    std::string WhyMayBeAnothers(unsigned long row) const;

private:
    using Owner = std::pair<unsigned long, Column>;  // row number and column
    using Ends = std::set<std::pair<unsigned long, Owner>>;
    using RowsAt = std::set<std::pair<unsigned long, unsigned long>>;  // block, row number
    struct Row
    {
        unsigned long number = 0;
        Places places;
    };
    // Adds the row's entries to the lookups, or takes them out.
    void Note(const Row& row, bool add);
    // The rows other than row that LostPointer may name, in row order: a
    // rule there that names rows of another kind needs its own lookup here.
    std::set<unsigned long> LostPointerCandidates(const Row& row) const;
    // The owner of the memo list gives at block; null when none.
    static const Owner* OwnerAt(const Ends& list, unsigned long block);
    // Whether a login name or password at place lies where its row wrote it.
    bool Unmoved(const Place& place) const;
    std::string LostPointer(const Row& row, const Row& other) const;
    std::string NextToAnother(const Row& row) const;
    // Finds the rows whose unmoved memos lie out of the rows' order
    // (m_outOfOrder), when rows or the next free block changed since.
    void FindOutOfOrder() const;
    std::string OutOfOrder(const Row& row) const;

    unsigned long m_nextFree;         // the memo file's next free block
    unsigned long m_fewestBlocks;     // blocks of the shortest login name or password
    std::map<unsigned long, Row> m_rows;  // by row number
    Ends m_starts;                    // the first block of each memo
    Ends m_ends;                      // the block past each memo
    RowsAt m_loginOnly;               // the block past the login name of rows that point at no password
    RowsAt m_passwordOnly;            // the password block of rows that point at no login name
    std::set<unsigned long> m_neither;  // rows that point at neither
    // Per row out of order: the column out of order, the row whose memo it
    // is out of order with, and on which side that memo lies.
    struct Disorder
    {
        Column column = kColumns;
        unsigned long with = 0;
        Column withColumn = kLogin;
        bool before = false;  // the memo lies before the other row's
    };
    mutable std::map<unsigned long, Disorder> m_outOfOrder;  // by row number
    mutable bool m_orderFound = true;  // m_outOfOrder holds for the rows noted now
};
