/*
 * Formats a log message in a stack buffer, or in a larger CKRBuffer when it does not fit, and
 * turns errno values into text.
 */
#include "ArchiveLog.h"

#include "KRLogSink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void LogArchiveMessage(int level, long code, const char* format, ...)
{
    try {
        va_list args;
        va_start(args, format);
        char small[512];
        va_list copy;
        // The first vsnprintf uses up the list it is given, so it gets a copy and args stays
        // unread for the second pass.
        va_copy(copy, args);
        const int needed = vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (needed < 0) {
            va_end(args);
            return;
        }
        if (static_cast<size_t>(needed) < sizeof small) {
            va_end(args);
            LogMessage(level, small, code, nullptr, nullptr);
            return;
        }
        // A 512-byte text already comes here, since its NUL makes 513; without a buffer the
        // message is dropped.
        CKRBuffer large(static_cast<unsigned int>(needed) + 1);
        if (large.GetBufferPtr() != nullptr) {
            vsnprintf(reinterpret_cast<char*>(large.GetBufferPtr()), static_cast<size_t>(needed) + 1, format, args);
            LogMessage(level, reinterpret_cast<const char*>(large.GetBufferPtr()), code, nullptr, nullptr);
        }
        va_end(args);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

const char* ArchiveErrorText(int errorNumber)
{
    return strerror(errorNumber);
}
