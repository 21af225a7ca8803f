// The floor under the analysis of archive data: one process that rebuilds
// every revision of every archived file below a folder once, from the same
// chains, through the delta engine, and does nothing else (no lock, no
// ".info", no size or CRC check, no report). Each data file is read whole
// once, each stored base inflated once, each delta applied to its parent's
// content in hand. run_archive_analysis_bench.sh times it beside the
// analyzer.
//
//   ArchiveRebuildFloor FOLDER     prints the number of revisions rebuilt
#include "ArchiveHeaderText.h"
#include "ArchiveRecordWalker.h"
#include "ArchiveScanWindow.h"
#include "DeltaFiles.h"
#include "KRLogSink.h"
#include "KRMemFile.h"
#include "VKDecompressor.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::unique_ptr<CKRMemFile> Held(const char* bytes, size_t count)
{
    auto file = std::make_unique<CKRMemFile>();
    file->OpenReadWriteCreate();
    if (count > 0)
        file->Write(bytes, static_cast<unsigned int>(count));
    file->SeekToBegin();
    return file;
}

// The stored bytes, inflated when they are compressed.
std::unique_ptr<CKRMemFile> Inflated(const char* bytes, size_t count)
{
    auto stored = Held(bytes, count);
    if (!CVKDecompressor::IsFileCompressed(*stored))
        return stored;
    stored->SeekToBegin();
    auto out = std::make_unique<CKRMemFile>();
    out->OpenReadWriteCreate();
    CVKDecompressor decompressor;
    decompressor.DecompressFile(*stored, *out);
    out->SeekToBegin();
    return out;
}

// The text of a header line's value at offset.
std::string ValueAt(const std::string& bytes, uint64_t offset)
{
    const size_t end = bytes.find('\n', offset);
    return bytes.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

// Rebuilds every revision of one data file; the number rebuilt.
unsigned long RebuildDataFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CArchiveScanWindow window(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    CArchiveRecordWalker walker(window, true);
    std::map<std::string, std::unique_ptr<CKRMemFile>> bases;
    unsigned long rebuilt = 0;
    SArchiveBlock block;
    while (walker.Next(block)) {
        uint64_t parentAt = 0;
        if (block.headerEnd == SArchiveBlock::kNone || !block.hasDeltaSize ||
            !walker.FindInHeader(block, cszKeyParentVersion, sizeof(cszKeyParentVersion) - 1, parentAt))
            continue;
        const std::string revision = block.revision.GetSafeStringPtr();
        const std::string parent = ValueAt(bytes, parentAt);
        const char* stored = bytes.data() + block.StoredStart();
        if (parent == cszFirstParent || parent == revision) {
            bases[revision] = Inflated(stored, block.deltaSize);
        } else {
            const auto base = bases.find(parent);
            if (base == bases.end())
                continue;
            auto delta = Inflated(stored, block.deltaSize);
            CKRMemFile out;
            out.OpenReadWriteCreate();
            unsigned int size = 0, crc = 0;
            base->second->SeekToBegin();
            SCMundiffFiles(*base->second, *delta, out, size, crc);
        }
        ++rebuilt;
    }
    return rebuilt;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    SetLogSink([](const KRLogRecord&) {});
    unsigned long revisions = 0;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
        const fs::path& path = entry.path();
        if (entry.is_regular_file() && path.parent_path().filename() == "data" && path.extension() != ".info" &&
            fs::exists(path.string() + ".info"))
            revisions += RebuildDataFile(path);
    }
    std::printf("%lu revisions rebuilt\n", revisions);
    return 0;
}
