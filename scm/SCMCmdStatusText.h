// The default texts of command statuses: the byte every server operation
// returns (0 success, 1..237 a kind of failure) turned into the text a user
// sees. The desktop message boxes that report a failed operation take their
// text from here.
#pragma once

#include "KRString.h"

// Sets text to the default text of status: the text of the table; for the
// ten statuses kept for miscellaneous errors "Misc error: cmdStat=<n>";
// for every status without a text "Unknown error: cmdStat=<n>" (n in
// decimal). Never fails.
void SCMGetDefaultErrorTextForCmdStatus(unsigned char status, CKRString& text);
