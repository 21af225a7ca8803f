// CKRSubFile: a read-only window (offset and length) into a file on disk,
// behind the CKRFile interface. The archive storage builds one to read a
// revision stored inside a larger data file. Positions, lengths and CRCs
// seen through the window are relative to its start; every writing or
// renaming operation is refused by its return value.
//
// The owning code sets m_windowOffset and m_windowLength and the name
// (Initialize) before it opens the window with Open(4). ReadString is the
// base's and reads past the window; no caller reads lines from a window.
#pragma once

#include "KRFile.h"

class CKRSubFile : public CKRFile
{
public:
    // Empty name, closed, an empty window at offset 0.
    CKRSubFile();
    ~CKRSubFile() override;

    using CKRFile::Read;

    void Initialize(const CKRString& fileName) override;
    // Only mode 4: opens the file read-only and seeks to the window start.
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
    // The window is read as it is: no hole is passed over.
    uint64_t NextDataOffset(uint64_t position) override { return position; }
    bool CreateTempFile(const CKRString& directory) override;
    bool CreateTempFile(const CKRString* directory) override;
    bool IsReadOnly() override;
    bool SetReadOnly() override;
    bool SetReadWrite() override;
    bool IsMemFile() override;
    bool IsSubFile() override;
    bool SeekTo(unsigned int position) override;
    bool SeekToOffset(uint64_t offset) override;
    bool SeekToEnd(int offset) override;
    bool CreateFromMemFile(CKRMemFile& source, unsigned int* crcOut) override;
    bool CreateFromFile(CKRFile& source, unsigned int* crcOut) override;
    // Reads at most the bytes left in the window; reaching the window's
    // end sets the end-of-file flag. 0 when closed or at the end.
    int Read(void* destination, unsigned int count) override;
    int Write(const void* data, unsigned int count) override;
    int Write(const CKRBuffer& data, unsigned int count) override;
    int WriteString(const char* text, unsigned int minWidth) override;
    int WriteString(const CKRString& text, unsigned int minWidth) override;
    int64_t GetPosition() override;

    uint64_t m_windowOffset;      // absolute offset of the window in the file
    unsigned int m_windowLength;  // size of the window in bytes
};
