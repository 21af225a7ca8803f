// Runs the cases of a slow test side by side in forked workers. A worker
// is a copy of the test process: what it checks is reported by GoogleTest
// in its own output, and the parent adds one failure when a worker had
// any. Cases must not depend on each other's results in memory.
// Used by the crash-point harness and by slow table tests.
#pragma once

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace forkedworkers {

// How many workers run side by side: the processors this process may use,
// at most 4; QSCM_TEST_WORKERS sets it.
inline unsigned int WorkerCount()
{
    if (const char* set = getenv("QSCM_TEST_WORKERS")) {
        const int wanted = atoi(set);
        if (wanted >= 1)
            return static_cast<unsigned int>(wanted);
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return static_cast<unsigned int>(std::clamp(usable, 1, 4));
}

// Forks one process that runs work and ends with exit code 1 when a check
// failed in it, else 0; the child's process id, or -1.
inline pid_t ForkChecked(const std::function<void()>& work)
{
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        work();
        fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    return child;
}

// Whether the child ended by itself with exit code 0.
inline bool EndedClean(pid_t child)
{
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An array of count values in memory that the forked workers share with
// the parent, zeroed at the start. T must be trivially copyable (or a
// lock-free atomic), since each process sees the bytes, not the objects.
template <class T> class SharedArray
{
public:
    explicit SharedArray(size_t count) : m_count(std::max<size_t>(count, 1))
    {
        void* block = mmap(nullptr, m_count * sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_values = block == MAP_FAILED ? nullptr : static_cast<T*>(block);
    }
    ~SharedArray()
    {
        if (m_values != nullptr)
            munmap(m_values, m_count * sizeof(T));
    }
    SharedArray(const SharedArray&) = delete;
    SharedArray& operator=(const SharedArray&) = delete;
    bool ok() const { return m_values != nullptr; }
    T& operator[](size_t index) { return m_values[index]; }

private:
    size_t m_count;
    T* m_values;  // the shared block, null when it could not be made
};

// Runs run(0) ... run(count - 1) side by side: each worker takes the next
// case that no worker has taken yet, so that a slow case holds up only its
// own worker.
inline void ForEachCase(unsigned int count, const std::function<void(unsigned int)>& run)
{
    const unsigned int workers = std::min(WorkerCount(), std::max(count, 1u));
    SharedArray<std::atomic<unsigned int>> next(1);
    ASSERT_TRUE(next.ok()) << "no memory to share with the workers";
    std::vector<pid_t> started;
    for (unsigned int w = 0; w < workers; ++w)
        started.push_back(ForkChecked([&] {
            for (unsigned int i = next[0].fetch_add(1); i < count; i = next[0].fetch_add(1))
                run(i);
        }));
    for (const pid_t worker : started)
        EXPECT_TRUE(EndedClean(worker)) << "a worker's cases failed (see above)";
}

}  // namespace forkedworkers
