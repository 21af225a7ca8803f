// Database kind detection of CSCMAnalyzer: what a directory holds (server
// database, mainline database, archive data, proxy server database or
// nothing) and in which format version. Nothing is written during
// detection.
#include "SCMAnalyzer.h"

#include "KRFile.h"
#include "KRFileSystem.h"
#include "RepositoryDatabase.h"
#include "DbRepository.h"
#include "SCMProxyServerDatabase.h"
#include "SCMServerDatabase.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const cszNoDatabase = "\n*****  Directory does not contain a Drevanta SCM database.  *****\n";

// The format text of a format version; an old or unknown format also adds
// why the database cannot be analyzed (`remedy`: what must be done to an
// old one, "upgrade" or "convert"; null in a run that converts it).
void DescribeFormat(int32_t version, const char* remedy, CKRString& format, CKRString& text)
{
    if (version == 0) {
        format = "Current";
    } else if (version == 1) {
        format = cszDBFormatOld;
        if (remedy == nullptr) {
            text += "\nOld format: to be converted to the current format.";
            return;
        }
        text += "\nCannot be analyzed: Old format. You must ";
        text += remedy;
        text += " database format first.";
    } else {
        format = "Unknown";
        text += "\nCannot be analyzed: Unknown format.";
    }
}

// The system's reason a directory cannot be listed, empty when it can.
CKRString DirectoryReadError(const CKRString& directory)
{
    DIR* scan = opendir(directory.GetSafeStringPtr());
    if (scan == nullptr)
        return CKRString(strerror(errno));
    closedir(scan);
    return CKRString();
}

// The reason a stored file cannot be opened for reading, empty when it can.
CKRString FileReadError(const CKRString& path)
{
    CKRFile file(path);
    if (file.OpenReadOnly())
        return CKRString();
    return file.GetErrorText();
}

// The file that tells the format of a database of the kind: the server
// options file or the mainline base file; empty for other kinds.
CKRString FormatFileOf(int32_t kind, const CKRString& directory)
{
    CKRString path;
    if (kind == kAnalyzerDbServer)
        CSCMServerDatabase::GetDbFilenameWithPath(path, directory, "SCMOPTNS.SDB");
    else if (kind == kAnalyzerDbMainline)
        CRepositoryDatabase::DoesDirectoryContainBaseRepoFile(directory, path);
    return path;
}

void AppendReadError(CKRString& text, const CKRString& path, const CKRString& reason)
{
    text += "\nCannot read ";
    text += path;
    text += ": ";
    text += reason;
}

}  // namespace

int32_t CSCMAnalyzer::DetermineDBTypeInDir(const CKRString& directory, CKRString* text, int32_t* version,
                                           CKRString* name) const
{
    if (directory.IsEmpty())
        return kAnalyzerDbNone;
    if (text != nullptr)
        *text = cszNoDatabase;
    if (!kr_access(directory, 'r', nullptr))
        return kAnalyzerDbProxyOrUnreadable;

    int format = -1;
    if (CSCMServerDatabase::GetServerDBInfoForDirectory(directory, format)) {
        if (text != nullptr)
            *text = "\nDirectory contains a Drevanta SCM Server database.";
        if (version != nullptr)
            *version = format;
        return kAnalyzerDbServer;
    }
    CKRString mainlineName;
    if (CRepositoryDatabase::GetRepositoryDBInfoForDirectory(directory, format, mainlineName)) {
        if (text != nullptr)
            *text = "\nDirectory contains a Drevanta SCM Mainline database.";
        if (version != nullptr)
            *version = format;
        if (name != nullptr)
            *name = mainlineName;
        return kAnalyzerDbMainline;
    }
    if (DetermineIfDirIsArchiveDir(directory)) {
        if (text != nullptr)
            *text = "\nDirectory contains Drevanta archive data.";
        return kAnalyzerDbArchiveData;
    }
    if (CSCMProxyServerDatabase::GetServerDBInfoForDirectory(directory, format)) {
        if (text != nullptr)
            *text = "\nDirectory contains a Drevanta SCM Proxy Server database.";
        if (version != nullptr)
            *version = format;
        return kAnalyzerDbProxyOrUnreadable;
    }
    return kAnalyzerDbNone;
}

bool CSCMAnalyzer::DetermineIfDirIsArchiveDir(const CKRString& directory) const
{
    CKRString dataDirectory(directory);
    dataDirectory += "/data";
    if (!kr_isdir(dataDirectory, 'f'))
        return false;
    CKRString entry;
    DIR* scan = kr_startscandir(directory, entry);
    if (scan == nullptr)
        return false;
    const CKRString suffix(".rpo");
    bool found = false;
    do {
        found = entry.EndsWith(suffix, false);
    } while (!found && kr_scandirnext(scan, entry));
    kr_scandirclose(scan);
    return found;
}

int CSCMAnalyzer::DetermineIfDirContainsDB()
{
    m_bIsMainlineDB = false;
    m_bIsServerDB = false;
    m_bIsArchiveDataDir = false;

    m_strDBReadError.Empty();

    CKRString text;
    int result = 0;
    const int32_t kind = DetermineDBTypeInDir(m_strDBDirectory, &text, &m_nDBFormatVersion, &m_strDBName);
    // An unknown format may only be a file that cannot be read: say why.
    const CKRString formatFile = m_nDBFormatVersion == -1 ? FormatFileOf(kind, m_strDBDirectory) : CKRString();
    if (!formatFile.IsEmpty())
        m_strDBReadError = FileReadError(formatFile);
    switch (kind) {
    case kAnalyzerDbMainline:
        m_bIsMainlineDB = true;
        if (m_strDBReadError.IsEmpty())
            DescribeFormat(m_nDBFormatVersion, "upgrade", m_strDBFormat, text);
        else
            m_strDBFormat = "Unknown";
        break;
    case kAnalyzerDbServer:
        m_bIsServerDB = true;
        m_strDBName = "Drevanta SCM Server Database";
        if (m_strDBReadError.IsEmpty())
            DescribeFormat(m_nDBFormatVersion, m_bConverting ? nullptr : "convert", m_strDBFormat, text);
        else
            m_strDBFormat = "Unknown";
        break;
    case kAnalyzerDbArchiveData:
        m_bIsArchiveDataDir = true;
        break;
    default:
        if (!m_strDBDirectory.IsEmpty())
            m_strDBReadError = DirectoryReadError(m_strDBDirectory);
        result = -1;
        break;
    }
    if (!m_strDBReadError.IsEmpty())
        AppendReadError(text, formatFile.IsEmpty() ? m_strDBDirectory : formatFile, m_strDBReadError);
    UpdateReport(text, false);
    return result;
}

int CSCMAnalyzer::SetDBDirectory(const CKRString& directory, SCMAnalyzerCallback callback)
{
    m_strDBDirectory = directory;
    m_pfnCallback = callback;
    m_strDBName.Empty();
    m_strDBFormat.Empty();
    const unsigned int length = m_strDBDirectory.GetLength();
    if (length > 0 && (m_strDBDirectory[length - 1] == '/' || m_strDBDirectory[length - 1] == '\\'))
        m_strDBDirectory.TruncateAfterByte(length - 1);

    if (DetermineIfDirContainsDB() == 0)
        return 0;
    if (kr_isfile(m_strDBDirectory, 'r'))
        AnalyzeDBFile(m_strDBDirectory, nullptr, callback);
    m_strDBDirectory.Empty();
    return -1;
}

int CSCMAnalyzer::AnalyzeDBFile(const CKRString&, CKRFile*, SCMAnalyzerCallback)
{
    return 0;
}

bool CSCMAnalyzer::ReadMainlineList(CSCMServerDatabase& serverDB, CDbRepositoryList& list, int analysisMode) const
{
    return serverDB.ReadDbRepositoryList(list, analysisMode);
}
