// A mainline folder with archive directories and a manager on it, for the
// tests of the manager's operations: saving content given as bytes,
// retrieving a revision as bytes, and reading a revision's header.
#pragma once

#include "ArchiveTestUtil.h"

#include "KRMemFile.h"
#include "KRStringList.h"
#include "SCMArchiveDataFile.h"
#include "SCMArchiveInfoFile.h"
#include "SCMArchiveObjMgr.h"

#include <sys/stat.h>

#include <memory>
#include <string>

namespace archive_test {

class ManagerFixture
{
public:
    // Archive directories /A/data, /B/data and /C/data; the manager stores
    // text with LF line ends and compresses nothing unless asked.
    explicit ManagerFixture(bool compress = false)
    {
        for (const char* folder : {"A", "A/data", "B", "B/data", "C", "C/data"})
            ::mkdir(dir.Path(folder).c_str(), 0770);
        manager = std::make_unique<CSCMArchiveObjMgr>(S(dir.Path()), S(""), compress, false);
    }

    // Saves content as the revision after parent (for a new file, flags -1
    // and parent its first number). Returns the save's status.
    int Save(const std::string& directory, const std::string& name, const std::string& parent,
             const std::string& content, int flags = 0, CSCMArchiveObjMgrCommitSession* session = nullptr,
             const std::string& label = "", int allowIdentical = 0)
    {
        const std::string path = dir.Path("content.tmp");
        WriteAll(path, content);
        CKRFile file(S(path));
        CVKDateTime date;
        date.SetDateTimeFromSeconds(1700000000 + ++m_saves);
        return manager->saveFileVersion(S(directory), S(name), S(parent), file, flags, S("alice"), S(label),
                                        S("saved"), allowIdentical, &date, true, session);
    }

    // The content of a revision (empty on failure, with status set).
    std::string Get(const std::string& directory, const std::string& name, const std::string& version,
                    int* status = nullptr)
    {
        CKRMemFile out;
        unsigned int crc = 0;
        const int got = manager->getFileVersion(S(directory), S(name), S(version), out, crc);
        if (status != nullptr)
            *status = got;
        return got == 0 ? std::string(out.GetContents() != nullptr ? out.GetContents() : "", out.GetLength()) : "";
    }

    // The header of a revision, read by an info object of its own.
    std::unique_ptr<CSCMArchiveInfoFile> Header(const std::string& directory, const std::string& name,
                                                const std::string& version)
    {
        auto info = std::make_unique<CSCMArchiveInfoFile>();
        info->setRevisionNum(S(version));
        if (info->getRevision(S(name), CKRString(), S(dir.Path(directory) + "/")) != 0)
            return nullptr;
        return info;
    }

    // A file of the folder, by its path inside it.
    std::string File(const std::string& path) const { return ReadAll(dir.Path(path)); }
    bool Has(const std::string& path) const
    {
        struct stat status {};
        return ::lstat(dir.Path(path).c_str(), &status) == 0;
    }

    ScratchDir dir;
    std::unique_ptr<CSCMArchiveObjMgr> manager;

private:
    int m_saves = 0;
};

}  // namespace archive_test
