/*
 * Recognises the absent form of a user list before it is read, and logs a warning for a damaged
 * one.
 */
#include "UserListRead.h"

#include "KRLogSink.h"

namespace userdir
{

bool NextListIsAbsent(const CKRReqBuffer& buffer)
{
    if (buffer.GetBytesRemaining() < 4 || buffer.GetBufferPtr() == nullptr)
        return false;
    // Only looks: m_nPosition stays put, so the read that follows still meets the count.
    const unsigned char* at = buffer.GetBufferPtr() + buffer.m_nPosition;
    return at[0] == 0xFF && at[1] == 0xFF && at[2] == 0xFF && at[3] == 0xFF;
}

void ReportDamagedUserList(const char* where, const CKRString& login, const char* what)
{
    CKRString text(where);
    text += " - the ";
    text += what;
    text += " of user ";
    text += login;
    text += " are damaged";
    LogMessage(3, text.GetSafeStringPtr(), 0, nullptr, nullptr);
}

} // namespace userdir
