// One formatting front for the report lines of the archive files: a
// printf-style text (C locale) handed to LogMessage with its level and code.
#pragma once

#include "KRString.h"

// Formats and logs; never throws.
void LogArchiveMessage(int level, long code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The text of the current errno, for the "error = %d - %s" parts of the
// messages; the caller reads errno first and passes it.
const char* ArchiveErrorText(int errorNumber);
