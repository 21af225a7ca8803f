// The one log sink of the system. Every library reports through LogMessage;
// the application installs the function that turns a call into a report
// line (the analyzer's front ends), tests install their own. With no sink
// installed a call does nothing.
#pragma once

#include <functional>

// What a sink receives: level, text (UTF-8, or any C string the string
// layer can decode), code, and two extra details that may be empty.
struct KRLogRecord
{
    int level;
    const char* text;
    long code;
    const char* detail1;         // may be null
    unsigned long detailNumber;  // used when the caller passes a number
    bool hasDetailNumber;        // true for the numeric overload
    const char* detail2;         // may be null
};

using KRLogSink = std::function<void(const KRLogRecord&)>;

// Installs the sink that every later LogMessage call reaches; an empty
// function removes it. Returns the sink that was installed before, so a
// test can restore it.
KRLogSink SetLogSink(KRLogSink sink);

// Hand one message to the installed sink. Never throws: anything the sink
// throws is caught here.
void LogMessage(int level, const char* text, long code, const char* detail1, const char* detail2);
void LogMessage(int level, const char* text, long code, unsigned long detail1, const char* detail2);
