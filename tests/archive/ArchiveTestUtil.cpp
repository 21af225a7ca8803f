/*
 * Supplies the archive tests with shell output, directory listings, a fixed clock, time zone and
 * locale, and a short way to store a revision. PinnedEnvironment changes process-wide state when
 * constructed and puts the clock, zone and locale back when destroyed, so it should outlive the
 * code that depends on them. To store a revision, PrepareSave fills in the info object first, then
 * SaveAndCommit writes the delta and either commits or reverts.
 */
#include "ArchiveTestUtil.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

namespace archive_test {

std::string RunCommand(const std::string& command, int* exitStatus)
{
    std::string output;
    // Stays -1 when popen fails. Otherwise the caller gets the raw wait status from pclose, which
    // needs WIFEXITED and WEXITSTATUS to decode.
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t got;
        // Appending by count keeps zero bytes in the output.
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        status = pclose(pipe);
    }
    if (exitStatus != nullptr)
        *exitStatus = status;
    return output;
}

std::vector<std::string> Listing(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no fixed order, so sorting lets tests compare whole listings. An unopenable
    // directory yields an empty one.
    std::sort(names.begin(), names.end());
    return names;
}

PinnedEnvironment::PinnedEnvironment(int64_t secondsSince1970, const char* zone, const char* locale)
{
    // The clock source counts microseconds, so 2 seconds become 2000000.
    m_clock = KRSetClockSource([secondsSince1970] { return secondsSince1970 * 1000000; });
    const char* saved = std::getenv("TZ");
    m_hadZone = saved != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv. The flag keeps an unset
    // TZ apart from an empty one.
    m_zone = saved != nullptr ? saved : "";
    setenv("TZ", zone, 1);
    tzset();
    const char* current = setlocale(LC_ALL, nullptr);
    m_locale = current != nullptr ? current : "C";
    setenv("LC_ALL", locale, 1);
    setlocale(LC_ALL, locale);
}

PinnedEnvironment::~PinnedEnvironment()
{
    KRSetClockSource(m_clock);
    if (m_hadZone)
        setenv("TZ", m_zone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    unsetenv("LC_ALL");
    setlocale(LC_ALL, m_locale.c_str());
}

void PrepareSave(CSCMArchiveInfoFile& info, const std::string& from, const std::string& label,
                 const std::string& comment, uint32_t fileSize)
{
    info.setRevisionNum(S(from));
    info.setParentRevisionNum(S(from));
    info.setPreviousRevisionNum(S(from));
    info.m_newRevisionNum.Empty();
    info.m_newVersionFlags = 0;
    info.setAuthor(S("alice"));
    info.setLabel(S(label));
    // Must follow setLabel, as it works on the label already stored; the comment below is handled
    // the same way.
    info.makeLabelSafeForParser();
    info.setComment(S(comment));
    info.makeCommentSafeForParser();
    info.m_action = 4;
    info.m_fileType = kFileTypeASCII;
    info.m_fileSize = fileSize;
    info.m_archiveDate = info.m_actionDate = info.m_clientDate = NowSeconds();
}

int SaveAndCommit(CSCMArchiveInfoFile& info, const std::string& directory, const std::string& name,
                  const std::string& deltaBytes)
{
    const std::string deltaPath = directory + "/delta.tmp";
    WriteAll(deltaPath, deltaBytes);
    CKRFile delta(S(deltaPath));
    const int saved = info.saveRevision(S(name), S(directory + "/"), delta);
    if (saved != 0) {
        // A failed save is undone here and never reaches the commit.
        info.revertRevision();
        return saved;
    }
    const int committed = info.commitRevision();
    info.removeBackupFile();
    return committed;
}

}  // namespace archive_test
