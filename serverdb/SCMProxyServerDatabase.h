// CSCMProxyServerDatabase: the proxy server's own small database, a
// directory holding the options file "SCMPROXYOPTNS.SDB" and the lock file
// "SCMPRXYSRVR.LCK". The analyzer uses only GetServerDBInfoForDirectory, to
// recognise a proxy server database directory while it works out what a
// directory holds; the file is never opened for writing here.
#pragma once

#include "KRString.h"

class CSCMProxyServerDatabase
{
public:
    // Name of the proxy options file inside the directory.
    static constexpr const char* cszProxyOptionsFileName = "SCMPROXYOPTNS.SDB";
    // Stored version byte of the current options file format.
    static constexpr signed char kCurrentProxyOptionsVersion = 1;

    // out = directory, then '/' unless the directory is empty or already
    // ends in '/', then the file name.
    static void GetDbFilenameWithPath(CKRString& out, const CKRString& directory, const CKRString& fileName);
    // The file's first byte as a signed value; 0 when it cannot be opened
    // or is empty.
    static signed char GetDBFileVersion(const CKRString& path);
    // True when the directory holds "SCMPROXYOPTNS.SDB"; the format is then
    // 0 for version 1 (current), 1 for a first byte 0x80-0xFF (an older
    // generation by the server database's rule), -1 otherwise. Without the
    // file, false and the format untouched.
    static bool GetServerDBInfoForDirectory(const CKRString& directory, int& format);
};
