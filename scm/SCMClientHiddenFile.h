// The hidden file of a client working directory, ".MySCMServerInfo": a
// small text file that ties the directory to a branch and a repository of
// the server and keeps, for each file fetched into the directory, a
// number, a date-time and two texts as the server gave them. Clients share
// the format:
//
//   SCMBranch=<branch>
//   SCMRepository=<repository path>
//   <file name>;<number>;<first text>;<seconds since 1970 GMT>;<second text>
//   ...
//
// every line ended by one LF, texts written as UTF-8 (a line that is not
// valid UTF-8 is read as Latin-1). CSCMClientHiddenFile reads the file
// whole and rewrites it whole; IsHiddenFile tells the names of hidden
// bookkeeping files.
//
// Choices made here:
// - Every rewrite goes through CKRFile::ReplaceContentsSafely (a synced
//   temporary sibling renamed over the file): a failed or interrupted
//   rewrite leaves the former file whole. CreateHiddenFile therefore does
//   not open (and so create) the file before rewriting it.
// - A value that would break or forge a line is refused (false, the file
//   untouched): a branch, repository or text holding CR or LF, and a file
//   name or first text holding ';'.
// - A rewrite ends every line it keeps with LF, so a former last line
//   without one never runs into the record appended after it.
#pragma once

#include "KRString.h"
#include "VKDateTime.h"

#include <string>

// ".MySCMServerInfo"
extern const CKRString g_krstringSCMHiddenFilename;

// True when name is ".MySCMServerInfo" or "vssver", ignoring case (whole
// names only).
bool IsHiddenFile(const CKRString& name);

class CSCMClientHiddenFile
{
public:
    // The hidden file of the current directory.
    CSCMClientHiddenFile();
    // The hidden file of workingDir.
    explicit CSCMClientHiddenFile(const CKRString& workingDir);
    virtual ~CSCMClientHiddenFile();
    CSCMClientHiddenFile(const CSCMClientHiddenFile&) = delete;
    CSCMClientHiddenFile& operator=(const CSCMClientHiddenFile&) = delete;

    virtual bool DoesHiddenFileExist() const;
    virtual const CKRString& GetHiddenFilename() const { return m_strHiddenFilename; }
    virtual const CKRString& GetWorkingDir() const { return m_strWorkingDir; }

    // Rewrites the file (creating it when missing) with just the two
    // header lines; any records are gone. False when a value is refused or
    // the rewrite fails.
    virtual bool CreateHiddenFile(const CKRString& branch, const CKRString& repository);
    // The branch and repository of the header, blanks removed and the
    // repository without leading or trailing '/' and '\'. Both outputs are
    // emptied first; false unless both header lines are there (a branch
    // found stays in its output).
    virtual bool GetSCMBranchAndRepository(CKRString& branch, CKRString& repository) const;
    // Replaces the first record of the file at filePath (its name after the
    // last '\', '/' or ':'), or adds one, as the last line. False when the
    // hidden file does not exist, a value is refused or the rewrite fails.
    virtual bool UpdateServerFileInfo(const CKRString& filePath, unsigned int number, const CVKDateTime& dateTime,
                                      const CKRString* firstText = nullptr, const CKRString* secondText = nullptr);
    // True when the file's record has this number and, when dateTime is
    // given, this date-time.
    virtual bool IsSCMFileUnchanged(const CKRString& filePath, unsigned int number,
                                    const CVKDateTime* dateTime = nullptr) const;
    // Fills the given outputs from the first complete record whose name is
    // the file's (case-sensitive); false when there is none.
    virtual bool GetSCMFileInfo(const CKRString& filePath, unsigned int& number, CVKDateTime* dateTime = nullptr,
                                CKRString* firstText = nullptr, CKRString* secondText = nullptr) const;
    // The same for the record at a 1-based position (counted from line 3);
    // false for position 0, a missing record or one that is not complete.
    virtual bool GetSCMFileInfoForFileAt(unsigned int index, CKRString& fileName, unsigned int& number,
                                         CVKDateTime* dateTime = nullptr, CKRString* firstText = nullptr,
                                         CKRString* secondText = nullptr) const;
    // True when the header names this branch and repository, ignoring case.
    virtual bool IsForBranchAndRepo(const CKRString& branch, const CKRString& repository) const;
    // Deletes the hidden file.
    virtual bool Remove();
    // Removes every record of the file; the file is rewritten only when
    // one was there. True when nothing was to be removed or the rewrite
    // succeeded.
    virtual bool RemoveFile(const CKRString& filePath);

    // Line ends are left as they are: does nothing.
    static void CorrectEndOfLine(CKRString& line);

private:
    // Writes content as the whole hidden file.
    bool Rewrite(const std::string& content) const;

    CKRString m_strWorkingDir;      // empty: the current directory
    CKRString m_strHiddenFilename;  // the working directory joined with the name
};
