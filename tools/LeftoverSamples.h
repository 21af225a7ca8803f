// Sample databases that hold what the system leaves behind besides its
// data: writes a crash cut after their commit point, the conflict repair's
// merge journal, savepoints of object files, histories and list files
// (the server's too), files a repair set aside. Each is made by the system's own code: the writes run in a
// forked child that the file layer's crash rule ends at a chosen step
// (KRFileFaults.h), the savepoints and set-aside files come from a repair
// of a damaged copy. Used by the fixture generator (qscmmkfixture
// --leftovers, --merge-journal, --server-savepoints) for the random-damage
// run.
#pragma once

#include "KRString.h"
#include "VKDateTime.h"

namespace leftovers {

// The scenario mainline (CacheScenario.h) in folder, then:
// - a branch object file and a history damaged and repaired, so that the
//   object file is set aside (".rpo.bad") and a copy of the history kept
//   (its savepoint "_event.rp~", or the damaged file kept aside as
//   "_event.rpo~~");
// - another history rewritten with the events it holds, so that its
//   savepoint is a whole copy of it;
// - a check-in cut after its archive commit's journal, its staged copies
//   not yet put in place ("~pending/session~journal" of an archive
//   directory);
// - a write of repository files cut after its journal (the mainline's
//   "~pending").
// False (the reason on stderr) when one of them could not be made.
bool WriteLeftoverSample(const CKRString& folder, const CKRString& name);

// The archive directory conflict sample (MainlineFixtureBuilder.h) in
// folder, with a repair of the conflict cut while its merge journal is
// there. False (the reason on stderr) when no such state was found.
bool WriteMergeJournalSample(const CKRString& folder, const CKRString& name, const CVKDateTime& now);

// The sample server database (ServerFixture.h) in folder, then a second
// generation of its users (a third user, another issue-tracker password
// for "dev"), security groups (a third group), triggers (a second one),
// mainline list and options written through the server database's own
// writers, so that each of those files has a savepoint ("X.SDB~") holding
// the first. False (the reason on stderr) when a write failed.
bool WriteServerSavepointSample(const CKRString& folder);

}  // namespace leftovers
