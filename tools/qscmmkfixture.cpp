// qscmmkfixture: creates sample databases through the system's own
// writers, for tests and the demo script.
//
//   qscmmkfixture FOLDER [MAINLINE-NAME [AUTHOR]]
//       a new mainline database; the mainline name defaults to "Main" and
//       the author to "admin"
//   qscmmkfixture --server FOLDER
//       a whole server database directory (ServerFixture.h) with two
//       mainlines under "SCMRepos/"
//
// The folder is created when missing. Exit code 0 on success.
#include "KRFileSystem.h"
#include "KRLogSink.h"
#include "KRString.h"
#include "RepositoryDatabase.h"
#include "ServerFixture.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool server = argc > 1 && std::strcmp(argv[1], "--server") == 0;
    if (server ? argc != 3 : (argc < 2 || argc > 4)) {
        std::fprintf(stderr, "usage: %s FOLDER [MAINLINE-NAME [AUTHOR]]\n       %s --server FOLDER\n", argv[0],
                     argv[0]);
        return 2;
    }
    SetLogSink([](const KRLogRecord& record) { std::fprintf(stderr, "%s\n", record.text); });
    // The folder is used byte for byte, whatever its encoding.
    const CKRString folder(CKRString::kConstructUTF8, argv[server ? 2 : 1]);
    if (server)
        return MakeServerFixture(folder) ? 0 : 1;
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
