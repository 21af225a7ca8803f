// CUserChildRows: the child rows of a whole read of the user directory
// (phone numbers, e-mail addresses, old passwords, old login names) kept
// packed: per table one vector of small fixed rows sorted by user id, and
// the texts in shared blocks. A user read with the others holds the store
// and makes its child objects from its own rows only when a caller first
// asks for one of its lists (CVKUser::AttachStoredChildren), so the users
// nobody asks about cost no child objects at all.
//
// Choices made here:
// - Rows of one user keep the order of the table (a stable sort), so a
//   list made from the store equals the list the table read used to append.
// - Texts are kept as the UTF-8 bytes of the string read and made into
//   strings again byte for byte.
// - The store is read-only once Finish has run; users share it through
//   Ref, one pointer wide (a user directory holds a hundred thousand users).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "KRString.h"
#include "PrefaultedMemory.h"
#include "VKDateTime.h"

class CUserChildRows
{
public:
    enum Table : unsigned int
    {
        kPhones = 0,
        kEmails = 1,
        kOldPasswords = 2,
        kOldUsernames = 3,
        kTableCount = 4
    };

    struct Row
    {
        uint32_t userID;
        uint32_t recordID;
        uint32_t value;       // phone and e-mail type; an old password's date index
        uint32_t textLength;  // bytes of the text, without a terminator
        uint32_t textAt;      // where the text starts among the texts
    };

    // A counted reference; the last one lets the store go.
    class Ref
    {
    public:
        Ref() = default;
        explicit Ref(CUserChildRows* rows) : m_rows(rows) { Retain(); }
        Ref(const Ref& other) : m_rows(other.m_rows) { Retain(); }
        Ref(Ref&& other) noexcept : m_rows(other.m_rows) { other.m_rows = nullptr; }
        Ref& operator=(Ref other) noexcept
        {
            std::swap(m_rows, other.m_rows);
            return *this;
        }
        ~Ref() { reset(); }
        void reset();
        CUserChildRows* get() const { return m_rows; }
        CUserChildRows& operator*() const { return *m_rows; }
        CUserChildRows* operator->() const { return m_rows; }
        explicit operator bool() const { return m_rows != nullptr; }

    private:
        void Retain() const
        {
            if (m_rows != nullptr)
                m_rows->m_references.fetch_add(1, std::memory_order_relaxed);
        }
        CUserChildRows* m_rows = nullptr;
    };

    // A new empty store and the first reference to it.
    static Ref Make();
    ~CUserChildRows();
    CUserChildRows(const CUserChildRows&) = delete;
    CUserChildRows& operator=(const CUserChildRows&) = delete;

    // Room for rows more rows of a table, so the vector does not grow by
    // doubling.
    void Reserve(Table table, size_t rows);
    // Appends a row in table order. False when the texts would pass 4 GB
    // or no memory could be had.
    bool Add(Table table, uint32_t userID, uint32_t recordID, uint32_t value, const CKRString& text);
    // Keeps an old password's last-used date; the index goes into value.
    uint32_t AddDate(const CVKDateTime& date);
    // Sorts every table's rows by user id, keeping table order within a user.
    void Finish();

    // The rows of one user in one table (empty range when none).
    std::pair<const Row*, const Row*> RowsOf(Table table, uint32_t userID) const;
    // One bit per table (1 << Table) for which the user has rows.
    unsigned int TablesWithRowsOf(uint32_t userID) const;
    // The same, for a caller that asks user after user in rising order of
    // id: each table's place carries on from the last ask, so a walk over
    // every user is one pass over the rows (any order still answers right).
    struct Walk
    {
        size_t at[kTableCount] = {};
    };
    unsigned int TablesWithRowsOf(uint32_t userID, Walk& walk) const;
    CKRString TextOf(const Row& row) const;
    CVKDateTime DateOf(const Row& row) const;

private:
    CUserChildRows() = default;

    std::atomic<unsigned int> m_references{0};
    std::vector<Row, prefaulted::Allocator<Row>> m_rows[kTableCount];
    // The seconds of the last-used dates; not a number for a date not set.
    std::vector<double, prefaulted::Allocator<double>> m_dates;
    // The texts one after the other, in a block of their own that grows
    // by remapping (no copy, no page touched twice).
    char* m_texts = nullptr;
    size_t m_textBytes = 0;
    size_t m_textRoom = 0;
};
