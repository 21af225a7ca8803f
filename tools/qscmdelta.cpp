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

int Encode(const char* basePath, const char* newPath, const char* deltaPath)
{
    CKRFile base{CKRString(basePath)}, next{CKRString(newPath)}, delta{CKRString(deltaPath)};
    if (!base.OpenReadOnly())
        return Fail("cannot open", basePath, 0);
    if (!next.OpenReadOnly())
        return Fail("cannot open", newPath, 0);
    if (!delta.OpenReadWriteCreate())
        return Fail("cannot create", deltaPath, 0);
    const int written = SCMdiffFiles(base, next, delta);
    delta.Close();
    if (written < 0) {
        delta.Remove();
        return Fail("cannot encode", newPath, written);
    }
    return 0;
}

int Decode(const char* basePath, const char* deltaPath, const char* outPath)
{
    CKRFile base{CKRString(basePath)}, delta{CKRString(deltaPath)}, out{CKRString(outPath)};
    if (!base.OpenReadOnly())
        return Fail("cannot open", basePath, 0);
    if (!delta.OpenReadOnly())
        return Fail("cannot open", deltaPath, 0);
    if (!out.OpenReadWriteCreate())
        return Fail("cannot create", outPath, 0);
    unsigned int size = 0, crc = 0;
    const int written = SCMundiffFiles(base, delta, out, size, crc);
    out.Close();
    if (written < 0) {
        out.Remove();
        return Fail("cannot apply", deltaPath, written);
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
    return encode ? Encode(argv[2], argv[3], argv[4]) : Decode(argv[2], argv[3], argv[4]);
}
