// CArchiveScanWindow: the read window through which every scanner of the
// archive info and data files looks at a file. Scanners address bytes by
// their absolute file offset and ask Ensure for the bytes they are about to
// compare; the window re-reads a block at that offset when they are not
// held, so a key or marker is never split at a block boundary and memory
// stays at one block whatever the file's size. A window can also lie over
// bytes already in memory (the rest of a file a caller has read), which it
// then never refills.
//
// Offsets are 64-bit so that a stored size added to an offset cannot wrap;
// the file's length is taken once when the window is made, and nothing past
// it is ever read.
#pragma once

#include "KRBuffer.h"

#include <cstdint>
#include <cstring>

class CKRFile;

class CArchiveScanWindow
{
public:
    // Over an open file, in blocks of blockSize bytes kept in storage (which
    // the caller keeps alive and may share with later windows). Valid() is
    // false when the storage cannot be grown to blockSize.
    CArchiveScanWindow(CKRFile& file, CKRBuffer& storage, unsigned int blockSize);
    // Over length bytes in memory that hold the file from offset base to its
    // end; the bytes must outlive the window.
    CArchiveScanWindow(const char* bytes, unsigned int length, uint64_t base);

    CArchiveScanWindow(const CArchiveScanWindow&) = delete;
    CArchiveScanWindow& operator=(const CArchiveScanWindow&) = delete;

    bool Valid() const { return m_data != nullptr || m_fileLength == m_base; }

    // True when the need bytes from offset are held, reading a block there
    // when they are not. False when fewer remain before the end of the file
    // (those that remain are then held) or a read failed (ReadError()).
    bool Ensure(uint64_t offset, unsigned int need)
    {
        if (offset >= m_base && offset + need <= m_base + m_held)
            return true;
        return Refill(offset, need);
    }
    // True when offset is at or past the end of the file.
    bool AtEnd(uint64_t offset) const { return offset >= m_fileLength; }
    // Bytes held from offset on (0 outside the window). Call Ensure first.
    unsigned int Held(uint64_t offset) const
    {
        return offset >= m_base && offset < m_base + m_held ? static_cast<unsigned int>(m_base + m_held - offset) : 0;
    }
    // The byte at offset; Held(offset) must be at least 1.
    const char* At(uint64_t offset) const { return m_data + (offset - m_base); }
    // True when the key's bytes stand at offset (reading as needed).
    bool Matches(uint64_t offset, const char* key, unsigned int keyLength)
    {
        if (!Ensure(offset, keyLength))
            return false;
        const char* at = At(offset);
        return at[0] == key[0] && memcmp(at, key, keyLength) == 0;
    }
    // The first offset at or after offset where the file holds data: the
    // holes of a sparse file, which hold only zero bytes, are passed over
    // without being read. Offset itself for a window over memory.
    uint64_t NextData(uint64_t offset) const;
    // Moves offset to the first byte at or after it that is lead (a byte
    // that is not zero), reading as needed: the bytes before it are passed
    // over in one step each block, the holes of a sparse file unread. False
    // at the end of the file (or after a read error, which ReadError keeps).
    bool FindLead(uint64_t& offset, char lead);
    // Length of the file (for a memory window: base plus its bytes).
    uint64_t FileLength() const { return m_fileLength; }
    // The errno of a failed read, 0 when none failed.
    int ReadError() const { return m_readError; }
    // Offset and size of the block held.
    uint64_t Base() const { return m_base; }
    unsigned int HeldTotal() const { return m_held; }

private:
    bool Refill(uint64_t offset, unsigned int need);

    CKRFile* m_file;            // null for a window over memory
    const char* m_data;         // first byte held
    uint64_t m_base;            // file offset of m_data[0]
    unsigned int m_held;        // bytes held
    unsigned int m_blockSize;   // bytes read per block
    uint64_t m_fileLength;      // end of the file, never read past
    int m_readError;            // errno of the last failed read
};

// Opens an archive file for reading after checking that it is a regular
// file: a directory, FIFO or device is refused (errno EINVAL, the file's
// error text set) instead of being read or blocking the caller.
bool OpenArchiveFileReadOnly(CKRFile& file);

// Block size of a scan: the file's length plus margin, at least minimum and
// at most 32768 (never below minimum).
unsigned int ArchiveScanBlockSize(uint64_t fileLength, unsigned int margin, unsigned int minimum);
