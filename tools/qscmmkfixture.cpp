// qscmmkfixture: creates a new mainline database in a folder through the
// system's own writers, for tests and the demo script.
//
//   qscmmkfixture FOLDER [MAINLINE-NAME [AUTHOR]]
//
// The folder is created when missing; the mainline name defaults to
// "Main" and the author to "admin". Exit code 0 on success.
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "RepositoryDatabase.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s FOLDER [MAINLINE-NAME [AUTHOR]]\n", argv[0]);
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
    const bool ok = CRepositoryDatabase::CreateRepositoryWithDefaults(folder, name, CKRString(), author,
                                                                      nullptr, false);
    return ok ? 0 : 1;
}
