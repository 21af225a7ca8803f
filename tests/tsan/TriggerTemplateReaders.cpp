// Readers of the built-in e-mail templates on several threads at once, for
// ThreadSanitizer: server threads that fire triggers read the templates of
// their e-mail actions concurrently, through separate actions and through
// one shared action. The program exits 0 when every text read is whole;
// ThreadSanitizer makes it fail on any data race.
#include "SCMTriggerAction.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

int main()
{
    CSCMTriggerEmailAction shared;
    std::atomic<int> wrong{0};
    auto reader = [&shared, &wrong] {
        CSCMTriggerEmailAction own;
        for (int i = 0; i < 500; ++i)
        {
            const CKRString subject = own.GetEmailSubjectTemplate();
            const CKRString body = shared.GetEmailBodyTemplate();
            const CKRString line = (i % 2 == 0 ? own : shared).GetEmailBodyFileListTemplate();
            if (subject.GetLength() != 61 || body.GetLength() != 429 || line.GetLength() != 167)
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(reader);
    for (std::thread& thread : threads)
        thread.join();
    std::printf("template readers: %d wrong texts\n", wrong.load());
    return wrong.load() == 0 ? 0 : 1;
}
