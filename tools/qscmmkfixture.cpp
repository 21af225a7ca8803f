// qscmmkfixture: creates a new mainline or server database in a folder
// through the system's own writers, for tests, benchmarks and the demo
// script.
//
//   qscmmkfixture FOLDER [MAINLINE-NAME [AUTHOR]] [--with-files]
//       a new, empty mainline; with --with-files its root repository holds
//       archived files with a history of revisions (FixtureArchives.h)
//   qscmmkfixture --branches FOLDER [MAINLINE-NAME]
//       a sample mainline with a base branch and a normal, a cache-on-
//       demand, an inactive and a destroyed branch
//   qscmmkfixture --damaged FOLDER [MAINLINE-NAME]
//       the sample with branches, with faults for the analyzer to find
//   qscmmkfixture --archive-conflict FOLDER [MAINLINE-NAME]
//       a mainline whose branch copies of a repository use a stray
//       archive directory beside the repository's own
//   qscmmkfixture --large REPOSITORIES FILES FOLDER [MAINLINE-NAME [VERSIONS]]
//       a mainline of that many repositories and files, each file with
//       VERSIONS versions (3 when not given)
//   qscmmkfixture --server FOLDER
//       a whole server database directory (ServerFixture.h) with two
//       mainlines under "SCMRepos/"
//   qscmmkfixture --old-server FOLDER [USER-DIRECTORY-FOLDER]
//       a server database of the old format (OldServerFixture.h), for a
//       conversion; with a second folder, also a user directory there
//       whose users collide with the server's
//   qscmmkfixture --scenario FOLDER [MAINLINE-NAME]
//       a new mainline made by the repository cache's own operations
//       under a fixed clock (CacheScenario.h): repositories three deep,
//       text and binary files, an imported history with versions and
//       labels at past dates, renames, branches at a label and at a date,
//       a snapshot, an imported branch, a removed and a destroyed branch;
//       the same files on every run
//   qscmmkfixture --leftovers FOLDER [MAINLINE-NAME]
//       the scenario mainline with what the system leaves behind
//       (LeftoverSamples.h): a branch object file a repair set aside, a
//       history's savepoint, a check-in cut after its archive commit's
//       journal and a write of repository files cut after its journal
//   qscmmkfixture --merge-journal FOLDER [MAINLINE-NAME]
//       the archive conflict sample with a repair of the conflict cut
//       while its merge journal is there
//   qscmmkfixture --server-savepoints FOLDER
//       the server database of --server with savepoints of its users,
//       groups, triggers, mainline list and options files, each holding
//       an older generation (LeftoverSamples.h)
//
// The folder is created when missing; the mainline name defaults to
// "Main" and the author to "admin". Exit code 0 on success, 2 for wrong
// arguments.
#include "CacheScenario.h"
#include "FixtureArchives.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "LeftoverSamples.h"
#include "MainlineFixtureBuilder.h"
#include "OldServerFixture.h"
#include "RepositoryDatabase.h"
#include "ServerFixture.h"
#include "VKDateTime.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{
int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s FOLDER [MAINLINE-NAME [AUTHOR]] [--with-files]\n"
                 "       %s --branches FOLDER [MAINLINE-NAME]\n"
                 "       %s --damaged FOLDER [MAINLINE-NAME]\n"
                 "       %s --archive-conflict FOLDER [MAINLINE-NAME]\n"
                 "       %s --large REPOSITORIES FILES FOLDER [MAINLINE-NAME [VERSIONS]]\n"
                 "       %s --server FOLDER\n"
                 "       %s --old-server FOLDER [USER-DIRECTORY-FOLDER]\n"
                 "       %s --scenario FOLDER [MAINLINE-NAME]\n"
                 "       %s --leftovers FOLDER [MAINLINE-NAME]\n"
                 "       %s --merge-journal FOLDER [MAINLINE-NAME]\n"
                 "       %s --server-savepoints FOLDER\n",
                 program, program, program, program, program, program, program, program, program, program, program);
    return 2;
}

bool ParseCount(const char* text, unsigned int& value)
{
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && value > 0;
}

// The folder is used byte for byte, whatever its encoding.
bool MakeFolder(const char* argument, CKRString& folder)
{
    folder = CKRString(CKRString::kConstructUTF8, argument);
    if (kr_isdir(folder, 'r') || kr_mkdir(folder, true))
        return true;
    std::fprintf(stderr, "cannot create %s\n", argument);
    return false;
}
}  // namespace

int main(int argc, char** argv)
{
    const bool withFiles = fixture::TakeOption(argc, argv, "--with-files");
    SetLogSink([](const KRLogRecord& record) { std::fprintf(stderr, "%s\n", record.text); });
    CVKDateTime now;
    now.SetWithCurrentDateTime();
    CKRString folder;
    using Sample = bool (*)(const CKRString&, const CKRString&, const CVKDateTime&);
    const struct
    {
        const char* option;
        Sample write;
    } samples[] = {{"--branches", CMainlineFixtureBuilder::WriteSampleWithBranches},
                   {"--damaged", CMainlineFixtureBuilder::WriteDamagedSample},
                   {"--archive-conflict", CMainlineFixtureBuilder::WriteArchiveConflictSample}};
    for (const auto& sample : samples) {
        if (argc < 3 || std::strcmp(argv[1], sample.option) != 0)
            continue;
        if (argc > 4)
            return Usage(argv[0]);
        if (!MakeFolder(argv[2], folder))
            return 1;
        const CKRString name(argc > 3 ? argv[3] : "Main");
        return sample.write(folder, name, now) ? 0 : 1;
    }
    if (argc >= 5 && std::strcmp(argv[1], "--large") == 0) {
        unsigned int repositories = 0;
        unsigned int files = 0;
        unsigned int versions = 3;
        if (argc > 7 || !ParseCount(argv[2], repositories) || !ParseCount(argv[3], files) ||
            (argc > 6 && !ParseCount(argv[6], versions)))
            return Usage(argv[0]);
        if (!MakeFolder(argv[4], folder))
            return 1;
        const CKRString name(argc > 5 ? argv[5] : "Main");
        return CMainlineFixtureBuilder::WriteLargeMainline(folder, name, repositories, files, now, versions) ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--scenario") == 0) {
        if (argc > 4)
            return Usage(argv[0]);
        if (!MakeFolder(argv[2], folder))
            return 1;
        CCacheScenario scenario(folder, CKRString(argc > 3 ? argv[3] : "Main"), false, true);
        if (scenario.Ok())
            scenario.Play();
        if (scenario.Ok())
            return 0;
        std::fprintf(stderr, "%s", scenario.FailureText().c_str());
        return 1;
    }
    if (argc >= 3 && (std::strcmp(argv[1], "--leftovers") == 0 || std::strcmp(argv[1], "--merge-journal") == 0)) {
        if (argc > 4)
            return Usage(argv[0]);
        if (!MakeFolder(argv[2], folder))
            return 1;
        const CKRString name(argc > 3 ? argv[3] : "Main");
        const bool ok = std::strcmp(argv[1], "--leftovers") == 0 ? leftovers::WriteLeftoverSample(folder, name)
                                                                 : leftovers::WriteMergeJournalSample(folder, name, now);
        return ok ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--server") == 0) {
        if (argc != 3)
            return Usage(argv[0]);
        return MakeServerFixture(CKRString(CKRString::kConstructUTF8, argv[2])) ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--server-savepoints") == 0) {
        if (argc != 3)
            return Usage(argv[0]);
        return leftovers::WriteServerSavepointSample(CKRString(CKRString::kConstructUTF8, argv[2])) ? 0 : 1;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--old-server") == 0) {
        if (argc != 3 && argc != 4)
            return Usage(argv[0]);
        const bool ok = MakeOldServerFixture(CKRString(CKRString::kConstructUTF8, argv[2])) &&
                        (argc == 3 || MakeConversionUserDirectory(CKRString(CKRString::kConstructUTF8, argv[3])));
        return ok ? 0 : 1;
    }
    if (argc < 2 || argc > 4 || argv[1][0] == '-')
        return Usage(argv[0]);
    if (!MakeFolder(argv[1], folder))
        return 1;
    const CKRString name(argc > 2 ? argv[2] : "Main");
    const CKRString author(argc > 3 ? argv[3] : "admin");
    bool ok = CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), author, nullptr, false);
    if (ok && withFiles)
        ok = fixture::AddArchivedFiles(folder, author);
    return ok ? 0 : 1;
}
