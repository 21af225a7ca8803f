/*
 * Turns log requests into LogMessage calls and builds the fixed wordings that go with them. The
 * two LogMessageNoLoss overloads share one template, which walks the text and asks EndOfPiece
 * where each piece ends; the pieces reach the sink in text order and join up to the whole text
 * again. The exception logger and the piece loop swallow whatever is thrown while their strings
 * are built, so a log call cannot replace the error being reported. The two stored-file reports
 * each compose a single line and log it at the unresolved-problem level.
 */
#include "KRLogFront.h"

#include "KRFile.h"
#include "KRString.h"

#include <cstring>
#include <string>

namespace {

bool IsContinuationByte(unsigned char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx: in C3 A9, C3 masks to C0 and is a lead
    // byte, while A9 masks to 80.
    return (c & 0xC0) == 0x80;
}

// Byte offset at which the piece starting at `start` ends: after at most
// `maxChars` characters, where a character is a lead byte together with the
// continuation bytes that follow it. A cut never falls on a continuation
// byte, so no character is split, whatever the bytes are.
size_t EndOfPiece(const unsigned char* text, size_t length, size_t start, unsigned int maxChars)
{
    size_t pos = start;
    for (unsigned int chars = 0; chars < maxChars && pos < length; ++chars) {
        // The first byte is taken whatever it is, so a stray continuation byte at the start still
        // moves pos on and the loop in LogInPieces ends.
        ++pos;
        while (pos < length && IsContinuationByte(text[pos]))
            ++pos;
    }
    return pos;
}

// Detail1 keeps the caller's type, so the LogMessage overload for text or for a number is chosen
// here without a second copy of the loop.
template <typename Detail1>
void LogInPieces(int level, const char* text, long code, Detail1 detail1, const char* detail2)
{
    try {
        const char* safe = text ? text : "";
        size_t length = std::strlen(safe);
        // The loop below would run zero times for an empty text and the code and details would be
        // lost, hence this separate call.
        if (length == 0) {
            LogMessage(level, "", code, detail1, detail2);
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(safe);
        size_t start = 0;
        while (start < length) {
            size_t end = EndOfPiece(bytes, length, start, kLogMessagePieceChars);
            std::string piece(safe + start, end - start);
            LogMessage(level, piece.c_str(), code, detail1, detail2);
            start = end;
        }
    } catch (...) {
        // Logging must never throw into the caller; the rest is dropped.
    }
}

}  // namespace

void LogMessageNoLoss(int level, const char* text, long code, const char* detail1, const char* detail2)
{
    LogInPieces(level, text, code, detail1, detail2);
}

void LogMessageNoLoss(int level, const char* text, long code, unsigned long detail1, const char* detail2)
{
    LogInPieces(level, text, code, detail1, detail2);
}

void LogMessageForException(int level, const char* functionName, long code, const char* detail1,
                            const char* detail2)
{
    try {
        std::string line = "An unexpected error occurred in ";
        if (functionName)
            line += functionName;
        LogMessage(level, line.c_str(), code, detail1, detail2);
    } catch (...) {
        // Called from catch-all handlers: it must not throw again.
    }
}

const char* GetDescriptionForLoginFailureType(eLoginFailureType type)
{
    // The numbers have gaps: 5 and 7, like other values without a case, fall through to the last
    // return.
    switch (type) {
    case kLoginFailureInvalidUsername:
        return "failed due to an invalid username";
    case kLoginFailureInvalidPassword:
        return "failed due to an invalid password";
    case kLoginFailureInvalidUsernameOrPassword:
        return "failed due to an invalid username and/or password";
    case kLoginFailureUserInactive:
        return "failed because the user is inactive";
    case kLoginFailureNotAdministrator:
        return "failed because the user is not defined as an Administrator";
    case kLoginFailureSingleSignOnNotEnabled:
        return "failed because single sign-on is not enabled for the user";
    case kLoginFailureInvalidServerName:
        return "failed due to an invalid server name";
    }
    return "failed due to an unknown reason";
}

bool LogIfStoredFileCannotBeRead(const CKRString& path)
{
    CKRString reason;
    if (!CKRFile::CannotBeRead(path, reason))
        return false;
    CKRString text("Cannot read ");
    text += path;
    text += ": ";
    // The sentence gets its own period below, so one that ends the reason is dropped to avoid
    // "..".
    if (reason.EndsWith("."))
        reason.TruncateAfterByte(reason.GetLength() - 1);
    text += reason;
    text += ". It is left as it is.";
    LogMessage(kLogLevelUnresolvedProblem, text.GetSafeStringPtr(), 0, nullptr, nullptr);
    return true;
}

void LogEveryDamagedCopyNameTaken(const CKRString& path, const char* what, const char* suffix)
{
    // The first name a damaged copy can have, such as "a.txt.bad" for path "a.txt" and suffix
    // ".bad"; the message builds the last one by adding 999.
    CKRString first(path);
    first += suffix;
    CKRString text("  *** Problem: the damaged ");
    text += what;
    text += " \"";
    text += path;
    text += "\" cannot be kept aside for its repair: every name from \"";
    text += first;
    text += "\" to \"";
    text += first;
    text += "999\" is taken; nothing of it is changed. Way out: move aside \"";
    text += first;
    text += "\" (this loses a damaged copy of it that an earlier repair kept), then repair again. ***";
    LogMessage(kLogLevelUnresolvedProblem, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}
