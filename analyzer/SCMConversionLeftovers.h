// What a conversion of an old server database keeps in the server
// directory only while it runs: its two journals and, in its temporary
// folder ("temp" .. "temp99"), the copy of the user directory's tables it
// keeps to undo its changes. The conversion (frontend/SCMConversionRun.h,
// SCMConversionInstall.h) writes and removes them; a run cut short leaves
// them behind. The server database pass names them; the desktop window,
// when it opens the directory, removes what the conversion can prove it
// made. The names live here, below both.
#pragma once

#include "KRString.h"

#include <vector>

namespace scmconversion {

inline constexpr const char* cszInstallJournalFile = "SCMCONVERT.jnl";
inline constexpr const char* cszRunJournalFile = "SCMCONVRUN.jnl";
inline constexpr const char* cszUserDirectoryCopy = "LicenseServDb.before";
// The numbered folders of a conversion go from name (0) to name99.
inline constexpr int kMostNumberedFolders = 99;

// One leftover: its path and what it is (a fixed text).
struct Leftover
{
    CKRString path;
    const char* what;
};

// What a conversion cut short left in serverDir, journals first; whatever
// its type (a link or a FIFO by such a name is named too).
std::vector<Leftover> FindConversionLeftovers(const CKRString& serverDir);

}  // namespace scmconversion
