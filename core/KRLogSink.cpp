/*
 * Keeps one process-wide sink behind a mutex; both LogMessage overloads pack their arguments into
 * a record, put "" for a null text, and pass it to Deliver.
 */
#include "KRLogSink.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& SinkMutex()
{
    static std::mutex m;
    return m;
}

KRLogSink& Sink()
{
    static KRLogSink sink;
    return sink;
}

void Deliver(const KRLogRecord& record)
{
    // The sink runs from a copy after the lock is released, so it may itself log or call
    // SetLogSink without deadlock.
    KRLogSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = Sink();
    }
    if (!sink)
        return;
    try {
        sink(record);
    } catch (...) {
        // A log call never throws into its caller.
    }
}

}  // namespace

KRLogSink SetLogSink(KRLogSink sink)
{
    std::lock_guard<std::mutex> lock(SinkMutex());
    return std::exchange(Sink(), std::move(sink));
}

void LogMessage(int level, const char* text, long code, const char* detail1, const char* detail2)
{
    Deliver(KRLogRecord{level, text ? text : "", code, detail1, 0, false, detail2});
}

void LogMessage(int level, const char* text, long code, unsigned long detail1, const char* detail2)
{
    Deliver(KRLogRecord{level, text ? text : "", code, nullptr, detail1, true, detail2});
}
