// The conversion's samples (qscmmkfixture --old-server): a server database
// of the old format and a user directory whose users collide with its
// users in every way the conversion's dialogs tell apart. Used by the
// front end's tests, the screenshot tour and the demo.
//
// The old server database is the sample of ServerFixture.h with
//  - "SCMUSERS.SDB" holding old-format users, written by the server's own
//    writer: alice (id 11), bob (12), carol (13), dave (14), eve (15) and
//    frank (16), with passwords, notes, groups, issue-tracker logins and a
//    working directory each, and grace (17) with no first or last name;
//  - "SCMOPTNS.SDB" of format version 1, which only this sample writes: the
//    head and the keys "MinimumCommentLength" (5), "SMTPHost"
//    ("mail.example.org") and "CompressArchiveFiles" (1).
// The user directory ("LicenseServDb" in the folder given) holds bob with
// bob's names (a match), carol as Caroline Cooper (same login), dmiller as
// Dave Miller (same names as dave), eve as Eve Everett (same login), and
// Frank Fischer with the login "Frank", flagged deleted.
#pragma once

#include "KRString.h"

// Writes the old server database into directory (created when missing,
// should be empty). False when a write failed.
bool MakeOldServerFixture(const CKRString& directory);
// Makes folder/"LicenseServDb" with the colliding users. False when the
// folder already holds one or a write failed.
bool MakeConversionUserDirectory(const CKRString& folder);
