// CXbMemoFile: the one reader and writer of a table's memo file (".FPT",
// FoxPro memo blocks): a 512-byte header with the next free block (big-
// endian) and the block size, then memos, each a type (1, text) and a
// length (both 32-bit big-endian) followed by its bytes, padded to whole
// blocks. A row's M column holds the memo's first block number (0: none).
// A memo pointer that leads outside the file (past its end or into its
// header), a memo of another type than text, a length that runs past its
// end, and a file shorter than its next free block says are damage
// (kXbErrData), never followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CXbPagedFile;

class CXbMemoFile
{
public:
    static constexpr uint32_t kHeaderSize = 512;
    static constexpr uint32_t kBlockSize = 64;
    static constexpr uint32_t kTextType = 1;

    // The bytes of a new memo file without memos.
    static std::string NewFileBytes();

    // Reads the header of the file; 0 or kXbErrData.
    int Attach(CXbPagedFile* file, std::string& error);
    void Detach() { m_file = nullptr; }
    bool IsAttached() const { return m_file != nullptr; }
    // The memo starting at block (0: empty). 0, kXbErrData (why tells what
    // is wrong with the block) or kXbErrRead.
    int Read(uint32_t block, std::string& out, std::string& why);
    // Stores bytes as a memo and gives its first block (0 for no bytes).
    // The old memo's blocks are reused when the new one fits in them.
    int Write(const std::string& bytes, uint32_t oldBlock, uint32_t& newBlock);
    // The first block a memo can use, the next free one, the block size,
    // and the blocks and length of the memo at block (0, kXbErrData or
    // kXbErrRead).
    uint32_t FirstBlock() const { return (kHeaderSize + m_blockSize - 1) / m_blockSize; }
    uint32_t NextFree() const { return m_nextFree; }
    uint32_t BlockSize() const { return m_blockSize; }
    int Extent(uint32_t block, uint32_t& blocks, uint32_t& length);
    // Whole new contents holding the memos in order, and their blocks.
    static std::string Compose(const std::vector<std::string>& memos, std::vector<uint32_t>& blocks);

private:
    int Locate(uint32_t block, uint64_t& offset, uint32_t& length, std::string* why = nullptr);
    uint32_t BlocksFor(uint64_t length) const
    {
        return static_cast<uint32_t>((8 + length + m_blockSize - 1) / m_blockSize);
    }

    CXbPagedFile* m_file = nullptr;  // not owned
    uint32_t m_blockSize = kBlockSize;
    uint32_t m_nextFree = 0;
};
