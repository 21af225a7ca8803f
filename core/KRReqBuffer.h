// CKRReqBuffer: the one serialisation format of the system. Every record,
// list and stored file body is written by a fixed sequence of typed appends
// and read back by the same sequence of typed reads; the buffer carries no
// tags and no alignment.
//
// Layout: an 11-byte header (version 'g', request id u32, request type u16,
// flags u32; little-endian) followed by the body. Body elements are
// little-endian, unaligned: char/bool 1 byte, short 2, int and the 32-bit
// original's long 4, double 8, strings as a u32 byte count and the bytes
// (UTF-8 when flag 0x400 is set, else the local 8-bit set). Lists use the
// counted list form: a signed 32-bit count (-1 for no list) then the items.
//
// The strict flag makes a read past the end throw the int 0 (readers of
// stored files set it and catch the int) and decodes strings of a buffer
// without the UTF-8 flag as Latin-1. Without it a short read yields zeros
// and empty strings and leaves the position.
//
// Choices made here:
// - An append whose storage cannot be had (allocation failure, or a size
//   beyond 32 bits) throws the int 1 without writing or moving.
// - SetULongAt/SetUIntAt store at an offset from the start of the buffer
//   (header included) and accept only offset + 4 <= used length.
// - `long` and `unsigned long` are written and read as 4 bytes (the stored
//   width), whatever their width in memory.
// - The storage size grows by the grow step as the format's growth count
//   requires; the heap block beneath it grows geometrically (realloc), so
//   writing a large body is linear and takes few reallocations.
#pragma once

#include <cstring>

#include <cstdint>

#include "KRBuffer.h"

class CKRString;
class CVKBaseDateTime;
class CKRFile;

class CKRReqBuffer : public CKRBuffer
{
public:
    static constexpr unsigned int kHeaderSize = 11;
    static constexpr unsigned int kFlagResponse = 0x1;
    static constexpr unsigned int kFlagUTF8 = 0x400;

    // 512 bytes of storage, grow step 1024, then ClearBuffer.
    CKRReqBuffer();
    // size bytes when 12 <= size <= 0x7FFFFFFE (else 512); grow step when
    // 1025 <= step <= 0x7FFFFFFE (else 1024).
    CKRReqBuffer(unsigned int size, unsigned int step);
    // The default buffer with the three header fields set as given (flags
    // replace 0x400 entirely).
    CKRReqBuffer(unsigned int requestId, unsigned short requestType, unsigned int flags);
    ~CKRReqBuffer() override;
    CKRReqBuffer(const CKRReqBuffer&) = delete;
    CKRReqBuffer& operator=(const CKRReqBuffer&) = delete;

    // Zero-fills the used bytes, writes the default header; position and
    // used length 11. (Bytes beyond the used length are never read, so a
    // large storage kept from an earlier body is not cleared again.)
    void ClearBuffer() override;
    // The used length, header included.
    unsigned int GetLength() const override;

    // --- header ---
    void SetHeaderRequestVersion(char version);
    void SetHeaderRequestId(unsigned int id);
    void SetHeaderRequestType(unsigned short type);
    void SetHeaderRequestFlags(unsigned int flags);
    // '0' for the version and 0 for the others while storage is below 11 bytes.
    char GetHeaderRequestVersion() const;
    unsigned int GetHeaderRequestId() const;
    unsigned short GetHeaderRequestType() const;
    unsigned int GetHeaderRequestFlags() const;
    void SetUTF8Encoded(bool utf8);
    bool IsUTF8Encoded() const { return (GetHeaderRequestFlags() & kFlagUTF8) != 0; }
    bool IsResponse() const { return (GetHeaderRequestFlags() & kFlagResponse) != 0; }

    // --- writing: each append goes to the position; the used length then
    // equals the new position ---
    CKRReqBuffer& operator+=(char value);
    CKRReqBuffer& operator+=(unsigned char value);
    CKRReqBuffer& operator+=(bool value);
    CKRReqBuffer& operator+=(short value);
    CKRReqBuffer& operator+=(unsigned short value);
    CKRReqBuffer& operator+=(int value);
    CKRReqBuffer& operator+=(unsigned int value);
    CKRReqBuffer& operator+=(long value);           // 4 bytes
    CKRReqBuffer& operator+=(unsigned long value);  // 4 bytes
    CKRReqBuffer& operator+=(double value);
    CKRReqBuffer& operator+=(const CKRString& text);
    // Null writes the count 0. With the UTF-8 flag the bytes go as they
    // stand; without it the text's local 8-bit form.
    CKRReqBuffer& operator+=(const char* text);
    // Calls the value's WriteToReqBuffer.
    CKRReqBuffer& operator+=(const CVKBaseDateTime& value);
    // With foldCRLF every CR LF of the text is written as LF.
    void AddString(const CKRString& text, bool foldCRLF);
    void WriteEnumAsInt(const int& value);

    // Appends n raw bytes; returns the new used length.
    virtual unsigned int AddDetail(const void* bytes, unsigned int n);
    // Appends the u32 n and then n raw bytes; returns the new used length.
    virtual unsigned int AddDetailWithLen(const void* bytes, unsigned int n);
    // The string's UTF-8 bytes with their count.
    virtual unsigned int AddDetail(const CKRString& text);
    // Appends other's body (bytes 11 to its used length); 0 when it is empty.
    virtual unsigned int AddDetailFromBuffer(const CKRReqBuffer& other);
    // Overwrite four bytes in place; false when they do not fit.
    bool SetULongAt(unsigned int offset, unsigned long value);
    bool SetUIntAt(unsigned int offset, unsigned int value);

    // --- reading: each read takes its bytes at the position and advances;
    // a short read zero-fills the target, keeps the position and, when
    // strict, throws the int 0 ---
    void GetDetail(char* out);
    void GetDetail(unsigned char* out);
    void GetDetail(bool* out);  // any non-zero byte is true
    void GetDetail(short* out);
    void GetDetail(unsigned short* out);
    void GetDetail(int* out);
    void GetDetail(unsigned int* out);
    void GetDetail(long* out);           // 4 bytes, sign-extended
    void GetDetail(unsigned long* out);  // 4 bytes
    void GetDetail(double* out);
    void GetDetail(void* out, unsigned int n);
    int GetDetailEnumAsInt();
    // A count and that many bytes; a count beyond the remaining bytes gives
    // an empty string (and the throw when strict) without reading further.
    void GetDetail(CKRString& out);
    // Calls the value's ReadFromReqBuffer.
    void GetDetail(CVKBaseDateTime& out);
    // Bytes between the position and the used length, and those of a file
    // being read in steps that are not loaded yet.
    unsigned int GetBytesRemaining() const;
    // Readers of a stored count call this before allocating or looping:
    // true when count items of at least minItemBytes each fit in the bytes
    // that remain. A count that cannot fit is damage: a strict buffer throws
    // the int 0, otherwise the answer is false.
    bool CheckCountFits(uint64_t count, unsigned int minItemBytes) const;

    // --- loading, comparing ---
    // Whole-buffer form from a byte buffer: fewer than 11 bytes gives 0 and
    // no change; else copies, position 11, used length = b's size; returns
    // that size when byte 0 is 'g', else 0.
    unsigned int LoadBufferFromBuffer(const CKRBuffer& source);
    // Whole-buffer form read from the file's position (KRReqBufferFile.cpp):
    // n < 11 gives 0 and no change; else the bytes read, used length = that
    // count, position 11; the count when byte 0 is 'g', else 0; a read
    // error gives its negative result and used length 0.
    int LoadBufferFromFile(CKRFile& file, unsigned int n);
    // Body-only form: n bytes behind the buffer's own header; position 11,
    // used length 11 + bytes read; returns the file's result.
    int LoadDetailFromFile(CKRFile& file, unsigned int n);
    // The stored forms read in steps (KRReqBufferFile.cpp): as
    // LoadBufferFromFile (bodyOnly false) or LoadDetailFromFile (true) for
    // the next n bytes of file, but the bytes are loaded only as the reads
    // reach them, so a file padded far beyond its records costs no more
    // memory or time than its records. The reads count the bytes not yet
    // loaded as remaining. The file must stay open until EndReadingFromFile
    // (or the next load or ClearBuffer). Returns the count that
    // LoadBufferFromFile / LoadDetailFromFile would give for the bytes that
    // could be had; a read error of the file gives its negative result.
    int BeginReadingFromFile(CKRFile& file, unsigned int n, bool bodyOnly);
    // Forgets the file of BeginReadingFromFile. Returns the bytes that no
    // read took, loaded or not: 0 when the reads took the stored form whole.
    unsigned int EndReadingFromFile();
    // While reading in steps: loads the rest of the stored form now when no
    // more than limit bytes of it are still to come. True when the whole
    // form is then loaded without a read error (also when it already was).
    bool LoadRestFromFile(unsigned int limit);
    // True when a step of the reading in steps met a read error of the file
    // (the reads then found the bytes short).
    bool HadFileReadError() const { return m_bSourceFailed; }
    // Equal used lengths and equal bytes, header included.
    bool BufferCompare(const CKRReqBuffer& other) const;
    // Bytes of the used length whose lowest bit is 1.
    unsigned int GetChecksum() const;
    unsigned int GetGrowthCount() const { return m_nGrowthCount; }
    unsigned int GetGrowStep() const { return m_nGrowStep; }

    bool m_bStrict = false;            // throw the int 0 on a short read; Latin-1 for non-UTF-8 bodies
    unsigned int m_nPosition = kHeaderSize;  // offset of the next read and of the next write

protected:
    // Storage of at least n bytes (contents kept when keep); false when it
    // cannot be had. Not counted as growth.
    bool EnsureStorage(unsigned int n, bool keep);
    // Bytes really allocated behind the storage (at least its size).
    unsigned int Capacity() const;
    // Grows by whole grow steps until position + extra fits with one spare
    // byte; throws the int 1 when storage cannot be had.
    void GrowForAppend(uint64_t extra);
    // Copies n bytes to the position and advances it (storage already fits).
    void PutBytes(const void* bytes, unsigned int n);
    // The read of n bytes, shared by every fixed-width read. Bytes already
    // loaded are copied in line; the rest goes through TakeBytesSlow.
    bool TakeBytes(void* out, unsigned int n)
    {
        if (m_pData != nullptr && HasLoaded(n)) {
            if (n != 0)
                std::memcpy(out, m_pData + m_nPosition, n);
            m_nPosition += n;
            return true;
        }
        return TakeBytesSlow(out, n);
    }
    bool TakeBytesSlow(void* out, unsigned int n);
    // True when n bytes from the position are loaded already.
    bool HasLoaded(unsigned int n) const { return m_nPosition <= m_nUsedLength && m_nUsedLength - m_nPosition >= n; }
    // While reading a file in steps: loads more of it until at least n
    // bytes follow the position (or the file has no more); whether they do.
    bool LoadAhead(unsigned int n);
    // Forgets a file being read in steps.
    void DropFileSource()
    {
        m_pSource = nullptr;
        m_nSourceLeft = 0;
    }
    void SetUsedLength(unsigned int length) { m_nUsedLength = length; }
    // Reads a little-endian integer of T's width.
    template <typename T>
    void ReadLittleEndian(T* out);

    unsigned int m_nGrowthCount = 0;           // appends that had to enlarge the storage
    unsigned int m_nUsedLength = kHeaderSize;  // valid bytes, header included
    unsigned int m_nGrowStep = 1024;           // bytes added per enlargement
    CKRFile* m_pSource = nullptr;              // file read in steps, not owned; null when none
    unsigned int m_nSourceLeft = 0;            // its bytes of the stored form not loaded yet
    bool m_bSourceFailed = false;              // a step met a read error of that file
};

// Appends text in the string form so that it holds at most maxChars
// characters: a longer text keeps maxChars - 2 characters followed by
// the ellipsis U+2026 U+200F.
void WriteColLengthLimitedString(CKRReqBuffer& buffer, const CKRString& text, unsigned long maxChars);
