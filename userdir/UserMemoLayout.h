// CUserMemoLayout: where the rows of the user table "LSUSER" keep their
// memos, and what the writers' layout of the memo file says about whose a
// login name or password memo is. The login check (CCbDbTblLSUser) adds
// every row it scans and asks about the row that would let a user in.
//
// Every writer stores a login name and a password for every row, both
// scrambled, and writes a row's memos in column order (login name,
// password, notes, address): a new row's at the end of the memo file, a
// compaction's in row order from the first block. A changed memo that fits
// its blocks is written over them, one that does not goes to the end. So a
// login name or password of the fewest blocks such a memo takes is never
// moved: it lies where its row was written, its password right after its
// login name. The memo file stores no owner; these two rules are what it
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
    CUserMemoLayout(unsigned long nextFree, unsigned long fewestBlocks);

    // The row's number and its places; returns its index.
    size_t AddRow(unsigned long row, const Places& places);
    // The rows added.
    size_t RowCount() const { return m_rows.size(); }
    // Why the login name or password of the row at index may be another
    // row's, so that nobody may log in through it: a text naming the
    // column and both rows, or "" when nothing tells so. The login check
    // asks it of the row that would let a user in, the read of the user
    // list of every row; its cost does not grow with the rows added.
    std::string WhyMayBeAnothers(size_t index);

private:
    using Owner = std::pair<size_t, Column>;  // row index and column
    using Ends = std::vector<std::pair<unsigned long, Owner>>;
    struct Row
    {
        unsigned long number = 0;
        Places places;
    };
    // The owner of the memo list gives at block; null when none.
    static const Owner* OwnerAt(const Ends& list, unsigned long block);
    // Whether a login name or password at place lies where its row wrote it.
    bool Unmoved(const Place& place) const;
    std::string LostPointer(const Row& row, const Row& other) const;
    std::string NextToAnother(size_t index) const;
    // Finds the rows whose unmoved memos lie out of the rows' order
    // (m_outOfOrder), once the memos are sorted.
    void FindOutOfOrder();
    std::string OutOfOrder(size_t index) const;

    unsigned long m_nextFree;      // the memo file's next free block
    unsigned long m_fewestBlocks;  // blocks of the shortest login name or password
    std::vector<Row> m_rows;       // as added
    std::vector<size_t> m_lost;    // rows without a login name or a password
    Ends m_starts;                 // the first block of each memo
    Ends m_ends;                   // the block past each memo
    bool m_sorted = true;          // m_starts and m_ends are sorted, m_outOfOrder found
    // Per row: the column out of order, the row whose memo it is out of
    // order with, and on which side that memo lies (kColumns: in order).
    struct Disorder
    {
        Column column = kColumns;
        size_t with = 0;
        Column withColumn = kLogin;
        bool before = false;  // the memo lies before the other row's
    };
    std::vector<Disorder> m_outOfOrder;
};
