// The sample server database of the fixture generator (qscmmkfixture
// --server): a whole server database directory written through the
// server database's own writers, for tests and the demo.
//
// What it holds:
// - every list file: the default options; the mainline list with "Main"
//   (active) and "Archive" (inactive), each a mainline database in
//   "SCMRepos/<name>/"; the groups "Administrators" (id 1) and
//   "Developers" (id 2); the users "admin" (id 1, group 1) and "dev" (id 2,
//   group 2), each with an issue-tracker password; the issue-tracker
//   configuration "Tracker"; the default custom fields, states and
//   workflows and named filters; the history report "Recent check-ins"
//   (with a history-match rule) and the trend report "Weekly activity";
//   the trigger "Notify on check-in" (a text and a user rule, a comment and
//   an e-mail action); the proxy server "branch-office" with a stored
//   password; the shadow folder "/srv/shadow/Main" of "Main";
// - a mail queue of two messages (ids 1 and 2) to "admin";
// - a server log of three entries.
// The lock file is not created.
#pragma once

#include "KRString.h"

// Writes the sample into directory, which is created when missing and
// should be empty. False, with the reason on the log, when a write failed.
bool MakeServerFixture(const CKRString& directory);
