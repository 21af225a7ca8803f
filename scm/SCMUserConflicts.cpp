/*
 * Unpacks a server user into the three names the directory list searches by; a null user yields no
 * conflict.
 */
#include "SCMUserConflicts.h"

CVKUser* FindNameConflictsForConversion(const CVKUserList& list, const CSCMUser* serverUser, int& kind)
{
    kind = kNameConflictNone;
    if (serverUser == nullptr)
        return nullptr;
    return list.FindNameConflictsForConversion(serverUser->m_strLoginName, serverUser->m_strFirstName,
                                               serverUser->m_strLastName, kind);
}
