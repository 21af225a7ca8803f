// Test helpers for the delta file operations: memory files from bytes and
// back, a delta written and applied in memory, and the chunk list of a
// delta file.
#pragma once

#include "DeltaFiles.h"
#include "DeltaFormat.h"
#include "DeltaTestUtil.h"
#include "KRMemFile.h"
#include "ScopedTempDir.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace delta_test {

// A scratch directory under TMPDIR (or /tmp), removed with its files at
// the end.
class ScratchDir
{
public:
    std::string Path(const std::string& name = {}) const { return m_dir.Path(name); }
    // Writes a file of the directory and returns its path.
    std::string File(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return Path(name);
    }
    Bytes Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    testsupport::ScopedTempDir m_dir{"qscmarchive"};
};

// b with `edits` scattered edits: flipped bytes, inserted and removed
// stretches of up to 200 bytes.
inline Bytes Edited(Bytes b, uint32_t seed, int edits)
{
    std::mt19937 rng(seed);
    for (int i = 0; i < edits; ++i) {
        size_t at = rng() % b.size();
        switch (rng() % 3) {
        case 0:
            b[at] ^= 0x5A;
            break;
        case 1:
            b.insert(b.begin() + long(at), 1 + rng() % 200, uint8_t(rng()));
            break;
        default:
            b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 200)));
        }
    }
    return b;
}

inline std::unique_ptr<CKRMemFile> MemFile(const Bytes& bytes)
{
    auto f = std::make_unique<CKRMemFile>();
    f->OpenReadWriteCreate();
    if (!bytes.empty())
        f->Write(bytes.data(), unsigned(bytes.size()));
    f->SeekToBegin();
    return f;
}

inline Bytes Contents(CKRMemFile& f)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.GetContents());
    return p ? Bytes(p, p + f.GetLength()) : Bytes{};
}

inline Bytes Diff(const Bytes& base, const Bytes& target, int* status = nullptr)
{
    auto b = MemFile(base), t = MemFile(target), d = MemFile({});
    int rc = SCMdiffFiles(*b, *t, *d);
    if (status)
        *status = rc;
    return Contents(*d);
}

struct Applied
{
    int status;
    Bytes out;
    unsigned int size, crc;
};

inline Applied Undiff(const Bytes& base, const Bytes& delta)
{
    auto b = MemFile(base), d = MemFile(delta), o = MemFile({});
    Applied a{};
    a.status = SCMundiffFiles(*b, *d, *o, a.size, a.crc);
    a.out = Contents(*o);
    return a;
}

struct Chunk
{
    uint8_t flag;
    uint32_t sourceLength, sourceOffset;
    Bytes encoding;
    uint32_t targetLength;  // first integer of the encoding
};

// The chunks of a well-formed delta file.
inline std::vector<Chunk> Chunks(const Bytes& delta)
{
    std::vector<Chunk> chunks;
    size_t p = SCM_DELTA_HEADER_SIZE;
    while (p < delta.size()) {
        Chunk c{delta[p++], 0, 0, {}, 0};
        if (c.flag) {
            c.sourceLength = deltaGetBE32(&delta[p]);
            c.sourceOffset = deltaGetBE32(&delta[p + 4]);
            p += 8;
        }
        const uint32_t n = deltaGetBE32(&delta[p]);
        p += 4;
        c.encoding.assign(delta.begin() + long(p), delta.begin() + long(p + n));
        p += n;
        const uint8_t* q = c.encoding.data();
        deltaGetInt(q, q + c.encoding.size(), c.targetLength);
        chunks.push_back(c);
    }
    return chunks;
}

}  // namespace delta_test
