// Working memory lent to the writers of repository database files. A large
// repository's object file is rewritten whole at every change of it; with a
// fresh buffer each time, every rewrite faulted in new pages for the stored
// form, the file image and the read of the old file, and gave them back to
// the system again. A lease takes a buffer of the kind from a small shared
// pool (or makes one) and gives it back at its end, its memory kept: the
// pool holds at most a few per kind, as many as writers ran at once, so its
// memory stays bounded by the largest files written. Nested and concurrent
// leases each get a buffer of their own.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class CRepositoryFileScratch
{
public:
    CRepositoryFileScratch() : m_item(Take()) {}
    ~CRepositoryFileScratch() { GiveBack(std::move(m_item)); }
    CRepositoryFileScratch(const CRepositoryFileScratch&) = delete;
    CRepositoryFileScratch& operator=(const CRepositoryFileScratch&) = delete;

    // The lent buffer, as the last lease left it: the caller resets it.
    T& operator*() const { return *m_item; }
    T* operator->() const { return m_item.get(); }

private:
    static constexpr size_t kKeptPerKind = 4;

    struct Pool
    {
        Pool() { free.reserve(kKeptPerKind); }  // giving back never allocates
        std::mutex lock;
        std::vector<std::unique_ptr<T>> free;  // kept buffers
    };
    static Pool& Shared()
    {
        static Pool pool;
        return pool;
    }
    static std::unique_ptr<T> Take()
    {
        Pool& pool = Shared();
        {
            const std::lock_guard<std::mutex> guard(pool.lock);
            if (!pool.free.empty()) {
                std::unique_ptr<T> item = std::move(pool.free.back());
                pool.free.pop_back();
                return item;
            }
        }
        return std::make_unique<T>();
    }
    static void GiveBack(std::unique_ptr<T> item)
    {
        Pool& pool = Shared();
        const std::lock_guard<std::mutex> guard(pool.lock);
        if (item != nullptr && pool.free.size() < kKeptPerKind)
            pool.free.push_back(std::move(item));
    }

    std::unique_ptr<T> m_item;  // the lent buffer
};
