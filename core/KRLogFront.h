// Front functions in front of the log sink (KRLogSink.h). Every library
// calls these rather than formatting its own variants: LogMessageNoLoss
// hands long texts on in pieces so that a sink with a line limit loses
// nothing, LogMessageForException writes the one line of every catch-all
// handler, and GetDescriptionForLoginFailureType words a failed login.
#pragma once

#include "KRLogSink.h"

// Why a login attempt failed; the numbers are those callers pass around.
enum eLoginFailureType : int
{
    kLoginFailureInvalidUsername = 1,
    kLoginFailureInvalidPassword = 2,
    kLoginFailureInvalidUsernameOrPassword = 3,
    kLoginFailureUserInactive = 4,
    kLoginFailureNotAdministrator = 6,
    kLoginFailureSingleSignOnNotEnabled = 8,
    kLoginFailureInvalidServerName = 9
};

// Pieces handed to the sink hold at most this many characters.
constexpr unsigned int kLogMessagePieceChars = 512;

// Logs `text` (UTF-8) through LogMessage in pieces of at most 512
// characters, never splitting a multi-byte character; an empty or null text
// is logged once as the empty text. Level, code and details go with every
// piece. Never throws.
void LogMessageNoLoss(int level, const char* text, long code, const char* detail1, const char* detail2);
void LogMessageNoLoss(int level, const char* text, long code, unsigned long detail1, const char* detail2);

// Logs "An unexpected error occurred in " followed by `functionName`
// (class::method) with the other arguments unchanged. Never throws.
void LogMessageForException(int level, const char* functionName, long code, const char* detail1,
                            const char* detail2);

// The wording of a login failure, e.g. "failed due to an invalid password";
// unknown types give "failed due to an unknown reason". Static text.
const char* GetDescriptionForLoginFailureType(eLoginFailureType type);

// Level of a line that reports a problem of a stored file which this run
// leaves as it is: a file that exists but cannot be read (never judged
// damaged, so nothing removes, empties or rewrites it), or a damaged file
// whose repair cannot be made. The analyzer counts it as a problem and as
// unresolved.
constexpr int kLogLevelUnresolvedProblem = 6;

class CKRString;
// When something is at `path` but cannot be read as a stored file
// (CKRFile::CannotBeRead), logs "Cannot read " + path + ": " + the system's
// reason (without a closing '.') + ". It is left as it is." at
// kLogLevelUnresolvedProblem and returns
// true; false, with nothing logged, when the file reads or is missing.
bool LogIfStoredFileCannotBeRead(const CKRString& path);

// When every name a repair may keep a damaged file under is taken
// (`path` + `suffix`, then `suffix` numbered 2 to 999), logs the one
// unresolved line that says so, with the first such name to move aside as
// its way out. `what` names the file ("file", "history"...).
void LogEveryDamagedCopyNameTaken(const CKRString& path, const char* what, const char* suffix);
