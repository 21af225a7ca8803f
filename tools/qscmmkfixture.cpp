// qscmmkfixture: creates a new mainline database in a folder through the
// system's own writers, for tests and the demo script.
//
//   qscmmkfixture FOLDER [MAINLINE-NAME [AUTHOR]] [--with-files]
//
// The folder is created when missing; the mainline name defaults to
// "Main" and the author to "admin". --with-files adds archived files with
// a history of revisions to the root repository (FixtureArchives.h).
// Exit code 0 on success.
#include "FixtureArchives.h"
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "RepositoryDatabase.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const bool withFiles = fixture::TakeOption(argc, argv, "--with-files");
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s FOLDER [MAINLINE-NAME [AUTHOR]] [--with-files]\n", argv[0]);
        return 2;
    }
    SetLogSink([](const KRLogRecord& record) { std::fprintf(stderr, "%s\n", record.text); });
    // The folder is used byte for byte, whatever its encoding.
    const CKRString folder(CKRString::kConstructUTF8, argv[1]);
    const CKRString name(argc > 2 ? argv[2] : "Main");
    const CKRString author(argc > 3 ? argv[3] : "admin");
    if (!kr_isdir(folder, 'r') && !kr_mkdir(folder, true)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), author,
                                                                nullptr, false);
    if (ok && withFiles)
        ok = fixture::AddArchivedFiles(folder, author);
    return ok ? 0 : 1;
}
