/*
 * Turns memo block numbers into byte ranges of a paged file and back. Attach must succeed first:
 * it takes the next free block and the block size from the header, and the other members calculate
 * with these. Read, Extent and the reuse test in Write all go through Locate, which checks a block
 * before its length is used. Write either overwrites a memo in place or appends at the next free
 * block and moves that on in the header. NewFileBytes and Compose need no attached file; they
 * build whole contents in memory.
 */
#include "XbMemoFile.h"

#include "XbBytes.h"
#include "XbPagedFile.h"
#include "XBase.h"

#include <cstring>

namespace {

// 512 / 64 = 8, with no remainder, so the first memo starts right behind the header.
constexpr uint32_t kFirstBlock = CXbMemoFile::kHeaderSize / CXbMemoFile::kBlockSize;

// p must have room for kHeaderSize bytes, as the whole header is cleared before the two fields go
// in.
void PutHeader(uint8_t* p, uint32_t nextFree, uint32_t blockSize)
{
    std::memset(p, 0, CXbMemoFile::kHeaderSize);
    xb::PutBE32(p, nextFree);
    xb::PutBE16(p + 6, static_cast<uint16_t>(blockSize));
}

}  // namespace

std::string CXbMemoFile::NewFileBytes()
{
    std::string bytes(kHeaderSize, '\0');
    PutHeader(reinterpret_cast<uint8_t*>(bytes.data()), kFirstBlock, kBlockSize);
    return bytes;
}

int CXbMemoFile::Attach(CXbPagedFile* file, std::string& error)
{
    // Stays null on every error return, so a failed attach leaves the object detached even if it
    // was attached before.
    m_file = nullptr;
    uint8_t header[8];
    if (file->Length() < kHeaderSize || !file->Read(0, header, sizeof header)) {
        error = "the memo file is shorter than its header";
        return kXbErrData;
    }
    m_nextFree = xb::GetBE32(header);
    m_blockSize = xb::GetBE16(header + 6);
    // Multiplied in 64 bits so that a huge block number cannot wrap past the range check. With
    // 64-byte blocks a next free block of 8 gives 512 and passes; 7 gives 448, inside the header,
    // and is refused.
    const uint64_t used = static_cast<uint64_t>(m_nextFree) * m_blockSize;
    if (m_blockSize == 0 || used < kHeaderSize || used > xb::kMaxFileLength) {
        error = "its header gives an impossible block size (bytes 6-7) or next free block (bytes 0-3)";
        return kXbErrData;
    }
    // Every memo is written in whole blocks below the next free one.
    if (file->Length() < used) {
        error = "it is " + std::to_string(file->Length()) + " bytes long, but its next free block (bytes 0-3), " +
                std::to_string(m_nextFree) + ", says its memos fill " + std::to_string(used);
        return kXbErrData;
    }
    m_file = file;
    return kXbSuccess;
}

// Needs an attached file. Use offset and length only on success, since both may be set before a
// later check fails.
int CXbMemoFile::Locate(uint32_t block, uint64_t& offset, uint32_t& length, std::string* why)
{
    offset = static_cast<uint64_t>(block) * m_blockSize;
    const uint64_t fileLength = m_file->Length();
    auto damaged = [why](const std::string& text) {
        if (why != nullptr)
            *why = text;
        return kXbErrData;
    };
    if (offset < kHeaderSize)
        return damaged("that block lies in the file's header (memos start at block " + std::to_string(FirstBlock()) +
                       ")");
    if (offset + 8 > fileLength)
        return damaged("the file ends before that block (at block " + std::to_string(fileLength / m_blockSize) + ")");
    uint8_t head[8];
    if (!m_file->Read(offset, head, sizeof head))
        return kXbErrRead;
    // Every memo the writers store is text: another type (a picture 0, an
    // object 2, or any other number) is damage, never read as text.
    const uint32_t type = xb::GetBE32(head);
    if (type != kTextType)
        return damaged("the memo there is of type " + std::to_string(type) + ", where every memo stored is text (type " +
                       std::to_string(kTextType) + ")");
    length = xb::GetBE32(head + 4);
    // The subtraction cannot wrap, because offset + 8 was found to lie within the file. This also
    // bounds the buffer Read allocates by the file's length.
    if (length > fileLength - offset - 8)
        return damaged("the memo there gives a length of " + std::to_string(length) +
                       " bytes, which runs past the end of the file");
    return kXbSuccess;
}

int CXbMemoFile::Read(uint32_t block, std::string& out, std::string& why)
{
    out.clear();
    // Tested before the attachment, so an empty memo reads as empty even when no file is attached.
    if (block == 0)
        return kXbSuccess;
    if (m_file == nullptr)
        return kXbErrData;
    uint64_t offset = 0;
    uint32_t length = 0;
    const int located = Locate(block, offset, length, &why);
    if (located != kXbSuccess)
        return located;
    out.resize(length);
    if (length > 0 && !m_file->Read(offset + 8, out.data(), length)) {
        out.clear();
        return kXbErrRead;
    }
    return kXbSuccess;
}

// Unlike Read, block 0 is not an empty memo here: it falls in the header and gives kXbErrData.
int CXbMemoFile::Extent(uint32_t block, uint32_t& blocks, uint32_t& length)
{
    blocks = 0;
    length = 0;
    if (m_file == nullptr)
        return kXbErrData;
    uint64_t offset = 0;
    const int located = Locate(block, offset, length);
    if (located == kXbSuccess)
        blocks = BlocksFor(length);
    return located;
}

int CXbMemoFile::Write(const std::string& bytes, uint32_t oldBlock, uint32_t& newBlock)
{
    newBlock = 0;
    if (bytes.empty())
        return kXbSuccess;
    if (m_file == nullptr)
        return kXbErrData;
    uint64_t offset = 0;
    uint32_t oldLength = 0;
    uint32_t target = m_nextFree;
    // An old block that Locate refuses is not an error; the memo is appended instead. Room is
    // counted from the old memo's present length: with 64-byte blocks, 100 bytes occupy two
    // blocks, so 120 bytes still fit but 121 need three and are appended.
    const bool reuse = oldBlock != 0 && Locate(oldBlock, offset, oldLength) == kXbSuccess &&
                       BlocksFor(bytes.size()) <= BlocksFor(oldLength);
    if (reuse) {
        target = oldBlock;
    } else if ((static_cast<uint64_t>(m_nextFree) + BlocksFor(bytes.size())) * m_blockSize > xb::kMaxFileLength) {
        return kXbErrFull;
    }
    const uint32_t blocks = BlocksFor(bytes.size());
    std::string block(static_cast<size_t>(blocks) * m_blockSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    xb::PutBE32(p, kTextType);
    xb::PutBE32(p + 4, static_cast<uint32_t>(bytes.size()));
    std::memcpy(p + 8, bytes.data(), bytes.size());
    // Reused blocks keep their old padding; new ones are padded to the block.
    const uint32_t count = reuse ? static_cast<uint32_t>(8 + bytes.size()) : static_cast<uint32_t>(block.size());
    // The memo goes out before the header, so a failure here leaves the next free block unmoved.
    if (!m_file->Write(static_cast<uint64_t>(target) * m_blockSize, block.data(), count))
        return kXbErrWrite;
    if (!reuse) {
        m_nextFree += blocks;
        uint8_t next[4];
        xb::PutBE32(next, m_nextFree);
        if (!m_file->Write(0, next, sizeof next))
            return kXbErrWrite;
    }
    newBlock = target;
    return kXbSuccess;
}

// Always lays memos out in kBlockSize blocks, whatever size an attached file uses. blocks gets one
// entry per memo, in order: lengths 0, 56 and 57 give 0, 8 and 9, with 11 as the next free block.
std::string CXbMemoFile::Compose(const std::vector<std::string>& memos, std::vector<uint32_t>& blocks)
{
    std::string out(kHeaderSize, '\0');
    uint32_t next = kFirstBlock;
    blocks.clear();
    for (const std::string& memo : memos) {
        if (memo.empty()) {
            blocks.push_back(0);
            continue;
        }
        blocks.push_back(next);
        const uint32_t count = static_cast<uint32_t>((8 + memo.size() + kBlockSize - 1) / kBlockSize);
        std::string block(static_cast<size_t>(count) * kBlockSize, '\0');
        auto* p = reinterpret_cast<uint8_t*>(block.data());
        xb::PutBE32(p, kTextType);
        xb::PutBE32(p + 4, static_cast<uint32_t>(memo.size()));
        std::memcpy(p + 8, memo.data(), memo.size());
        out += block;
        next += count;
    }
    // Filled in last, because the next free block is known only once every memo is placed.
    PutHeader(reinterpret_cast<uint8_t*>(out.data()), next, kBlockSize);
    return out;
}
