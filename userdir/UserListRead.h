// Reading the nested lists of a user record (phone numbers, e-mail
// addresses, old passwords, working directories). A list whose stored
// count is the absent form (-1) is simply absent; a list that is present
// but damaged (a count that cannot fit in the bytes left) is reported as a
// warning that names the user by login name and the list, never any other
// member of the user. A strict buffer's int 0 is passed on after the
// warning, so the file reader above still sees the damage.
#pragma once

#include "KRReqBuffer.h"
#include "KRString.h"

namespace userdir
{

// True when the next four bytes of buffer are the count -1.
bool NextListIsAbsent(const CKRReqBuffer& buffer);

// The warning line: "<where> - the <what> of user <login> are damaged".
void ReportDamagedUserList(const char* where, const CKRString& login, const char* what);

// Reads one list with read(buffer), which answers false for an absent or
// damaged list; reports a damaged one as above. Returns read's answer.
template <class Read>
bool ReadUserList(CKRReqBuffer& buffer, const char* where, const CKRString& login, const char* what, Read&& read)
{
    const bool absent = NextListIsAbsent(buffer);
    try
    {
        const bool ok = read(buffer);
        if (!ok && !absent)
            ReportDamagedUserList(where, login, what);
        return ok;
    }
    catch (int)
    {
        ReportDamagedUserList(where, login, what);
        throw;
    }
}

} // namespace userdir
