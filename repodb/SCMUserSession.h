// CSCMUserSession: the session of one client on the server (who it is and
// where its progress goes). The server's request layer, which is not part
// of this system, makes one per client and hands it to the repository
// cache operations and the commit session; here nothing reads it, so it
// holds nothing.
#pragma once

class CSCMUserSession
{
public:
    CSCMUserSession() = default;
    virtual ~CSCMUserSession() = default;
    CSCMUserSession(const CSCMUserSession&) = delete;
    CSCMUserSession& operator=(const CSCMUserSession&) = delete;
};
