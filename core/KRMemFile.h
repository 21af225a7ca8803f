// CKRMemFile: a file held entirely in a growable memory buffer, behind the
// CKRFile interface, so code written against a file works unchanged on it.
// The archive storage keeps revisions rebuilt in memory and compressed data
// in it; the repository cache hands file images on in it.
//
// A memory file needs no open: Open only rewinds (and empties for the
// modes with 0x10 set and 0x2 clear), Close only rewinds. Flush and the
// range locks are the base's and do nothing useful without a descriptor.
//
// Implementer's choice: a write that does not fit grows the storage to at
// least position + count + grow step, and to half as much again as the
// current storage when that is more, so long runs of small writes stay
// linear.
#pragma once

#include "KRFile.h"

class CKRMemFile : public CKRFile
{
public:
    // Named "MemoryFile".
    CKRMemFile();
    explicit CKRMemFile(const CKRString& fileName);
    ~CKRMemFile() override;

    void Initialize(const CKRString& fileName) override;
    void Close() override;
    bool Open(int mode) override;
    bool Open(CKRString& fileName, int mode) override;
    bool OpenReadWrite() override;
    bool OpenReadWrite(const CKRString& fileName) override;
    bool OpenReadWriteCreate() override;
    bool OpenReadOnly() override;
    bool Exists() override;
    bool Remove() override;
    bool SeekToBegin() override;
    bool Rename(const CKRString& newName, bool replace) override;
    uint64_t GetLength() override;
    bool CreateTempFile(const CKRString& directory) override;
    bool CreateTempFile(const CKRString* directory) override;
    bool IsReadOnly() override;
    bool SetReadOnly() override;
    bool SetReadWrite() override;
    bool IsMemFile() override;
    bool IsSubFile() override;
    // Position = the smaller of the argument and the length.
    bool SeekTo(unsigned int position) override;
    bool SeekToOffset(uint64_t offset) override;
    // False, changing nothing, for a positive offset or one past the start.
    bool SeekToEnd(int offset) override;
    bool CreateFromMemFile(CKRMemFile& source, unsigned int* crcOut) override;
    // Loads the whole source; a short read leaves this file empty (false).
    bool CreateFromFile(CKRFile& source, unsigned int* crcOut) override;
    int Read(void* destination, unsigned int count) override;
    int Read(CKRBuffer& destination, unsigned int count) override;
    int Write(const void* data, unsigned int count) override;
    int Write(const CKRBuffer& data, unsigned int count) override;
    unsigned int GetCRC32(bool unused, CKRBuffer* workBuffer, unsigned int* textCRCOut) override;
    unsigned int GetTextCRC32(CKRBuffer* workBuffer) override;
    int WriteString(const char* text, unsigned int minWidth) override;
    int WriteString(const CKRString& text, unsigned int minWidth) override;
    int ReadString(CKRString& line) override;
    int64_t GetPosition() override;

    // Makes the storage hold at least `size` bytes (contents kept).
    bool GrowTo(unsigned int size);
    // Releases this file's storage and takes the other's storage, length,
    // position and grow step; the other is left empty.
    void StealContentsFrom(CKRMemFile& other);
    // The bytes 0 to GetLength() - 1; valid until the next write or removal.
    const char* GetContents() const;

private:
    bool GrowForWrite(unsigned int needed);

    CKRBuffer m_storage;       // the bytes; capacity may exceed the length
    unsigned int m_position;   // offset of the next read or write
    unsigned int m_length;     // number of valid bytes
    unsigned int m_growStep;   // extra bytes reserved when a write must grow
};
