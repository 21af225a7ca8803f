/*
 * Checks that LogMessage delivers records to the sink set with SetLogSink and keeps its exceptions
 * from the caller.
 */
#include "KRLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LogSink, DeliversToInstalledSinkAndSwallowsThrows)
{
    std::vector<std::string> seen;
    KRLogSink previous = SetLogSink([&](const KRLogRecord& r) {
        // Stored before the throw, so the failing record is expected in seen too.
        seen.push_back(std::to_string(r.level) + ":" + r.text);
        if (r.level == 9)
            throw 42;
    });
    LogMessage(5, "damaged", 0, "dir", nullptr);
    LogMessage(9, "throws", 0, 7ul, nullptr);  // must not escape
    SetLogSink(previous);
    LogMessage(5, "dropped", 0, nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"5:damaged", "9:throws"}));
}
