// The conversion of an old server database compares each of the server's
// own users (CSCMUser) with the users of the user directory. The user list
// searches by the three names; this is the form that takes the server user
// itself, kept here so that the user directory links nothing of the
// version-control records above it.
#pragma once

#include "SCMUser.h"
#include "VKUserList.h"

// The directory user that the server user conflicts with and the kind
// (NameConflictKind), by its login, first and last name; a null server
// user: null and kind 0.
CVKUser* FindNameConflictsForConversion(const CVKUserList& list, const CSCMUser* serverUser, int& kind);
