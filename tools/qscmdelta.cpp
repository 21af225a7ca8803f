// qscmdelta: makes and applies delta files from the command line, so that
// the encoder and the decoder can be timed as whole processes beside other
// delta tools (bench/run_delta_bench.sh).
//
//   qscmdelta -e BASE NEW DELTA    writes the delta file of NEW against BASE
//   qscmdelta -d BASE DELTA OUT    rebuilds OUT from BASE and DELTA
//
// Exit code 0 on success, 1 when an operation fails (the output is then
// removed), 2 for a usage error.
#include "DeltaFiles.h"
#include "KRFile.h"
#include "KRLogSink.h"
#include "KRString.h"

#include <cstdio>
#include <cstring>

namespace {

int Fail(const char* what, const char* path, int status)
{
    std::fprintf(stderr, "qscmdelta: %s %s (status %d)\n", what, path, status);
    return 1;
}

// Encodes (BASE NEW DELTA) or decodes (BASE DELTA OUT); the third file is
// the output.
int Run(bool encode, const char* basePath, const char* inputPath, const char* outputPath)
{
    CKRFile base{CKRString(basePath)}, input{CKRString(inputPath)}, output{CKRString(outputPath)};
    if (!base.OpenReadOnly())
        return Fail("cannot open", basePath, 0);
    if (!input.OpenReadOnly())
        return Fail("cannot open", inputPath, 0);
    if (!output.OpenReadWriteCreate())
        return Fail("cannot create", outputPath, 0);
    unsigned int size = 0, crc = 0;
    const int status = encode ? SCMdiffFiles(base, input, output) : SCMundiffFiles(base, input, output, size, crc);
    output.Close();
    if (status < 0) {
        output.Remove();
        return Fail(encode ? "cannot encode" : "cannot apply", inputPath, status);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool encode = argc == 5 && std::strcmp(argv[1], "-e") == 0;
    const bool decode = argc == 5 && std::strcmp(argv[1], "-d") == 0;
    if (!encode && !decode) {
        std::fprintf(stderr, "usage: %s -e BASE NEW DELTA\n       %s -d BASE DELTA OUT\n", argv[0], argv[0]);
        return 2;
    }
    SetLogSink([](const KRLogRecord& record) { std::fprintf(stderr, "%s\n", record.text); });
    return Run(encode, argv[2], argv[3], argv[4]);
}
