/*
 * Wraps a POSIX file descriptor with named opens, seeks, reads, writes, checksums, copies and
 * renames. The opens meet in OpenWithFlags, which fills m_fd and starts the remembered position,
 * length and end flag that the later calls keep up to date. On a handle known to be a regular file
 * a seek is only noted, and SettleSeek carries it out before bytes move. Code that calls lseek
 * directly must put the offset back or go through SeekDescriptor, or the remembered position no
 * longer fits the descriptor. Failures leave their text in m_errorText through SetError, with
 * errno kept for callers that test it.
 */
#include "KRFile.h"

#include "KRFileFaults.h"
#include "KRFileSystem.h"
#include "KRMemFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr unsigned int kCrcBlock = 32768;
constexpr unsigned int kCopyBlock = 8192;

// The access mode is a two-bit field in which O_RDONLY is zero on Linux, so it has to be masked
// and compared; testing for an O_RDONLY bit would tell nothing.
bool IsWritingMode(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY;
}

// Gives "." for "a.txt", "/" for "/a.txt" and "/x" for "/x/a.txt". The root case is separate
// because cutting at the first character would leave an empty name.
std::string DirectoryOf(const char* path)
{
    const char* slash = strrchr(path, '/');
    if (slash == nullptr)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

}  // namespace

CKRFile::CKRFile(const CKRString& fileName)
    : m_fileName(fileName), m_fd(kClosed), m_bEOF(false), m_knownPosition(kUnknown), m_knownLength(kUnknown),
      m_appending(false)
{
}

// Unknown makes the next GetPosition or GetLength ask the system again. A noted seek is dropped as
// well, since the position it would go to is no longer held.
void CKRFile::ForgetPositionAndLength()
{
    m_knownPosition = kUnknown;
    m_knownLength = kUnknown;
    m_seekPending = false;
}

// Moves the descriptor at once and records where it landed, so the remembered position and the
// real one agree afterwards. It replaces a seek still pending.
off_t CKRFile::SeekDescriptor(off_t offset, int whence)
{
    // A relative seek starts from where the descriptor stands, so a pending seek has to be made
    // first. SEEK_SET and SEEK_END do not depend on it and simply replace it.
    if (whence == SEEK_CUR && !SettleSeek())
        return -1;
    const off_t result = ::lseek(m_fd, offset, whence);
    m_knownPosition = result >= 0 ? result : kUnknown;
    m_seekPending = false;
    return result;
}

// Makes the lseek that SeekToBegin or SeekToOffset put off. It must run before a read or write on
// m_fd, which would otherwise take place at the old offset.
bool CKRFile::SettleSeek()
{
    if (!m_seekPending)
        return true;
    m_seekPending = false;
    if (::lseek(m_fd, m_knownPosition, SEEK_SET) == m_knownPosition)
        return true;
    m_knownPosition = kUnknown;
    return false;
}

// Moves the remembered position past bytes just read or written, and raises the length when they
// end beyond it: 20 bytes written at 90 in a file of 100 give 110 for both.
void CKRFile::Advance(off_t count)
{
    // With O_APPEND a write lands at the end of the file wherever the offset was, so the new
    // position cannot be worked out from the old one; both values are asked for again when needed.
    if (m_appending || m_knownPosition == kUnknown) {
        m_knownPosition = kUnknown;
        m_knownLength = kUnknown;
        return;
    }
    m_knownPosition += count;
    if (m_knownLength != kUnknown && m_knownPosition > m_knownLength)
        m_knownLength = m_knownPosition;
}

CKRFile::~CKRFile()
{
    if (m_fd != kClosed)
        ::close(m_fd);
}

void CKRFile::SetError(int state)
{
    switch (state) {
    case kFileNoError:
        m_errorText = "";
        break;
    case kFileErrno: {
        // strerror may itself change errno. Rename and CannotBeRead look at errno after an error
        // was recorded, so it has to survive this call.
        const int saved = errno;
        m_errorText = strerror(saved);
        errno = saved;
        break;
    }
    case kFileAlreadyOpen:
        m_errorText = "File already open.";
        break;
    case kFileMemoryError:
        m_errorText = "Memory allocation error.";
        break;
    case kFileNotRegular:
        m_errorText = "Not a regular file.";
        break;
    default:
        break;
    }
}

// The whole line is judged at once: a single sequence that is not legal UTF-8 makes all of its
// bytes count as Latin-1, a set in which each byte value is a character.
void CKRFile::SetLineFromBytes(CKRString& line, const char* bytes, unsigned int length)
{
    const bool utf8 = CKRString::IsLegalUTF8String(reinterpret_cast<const unsigned char*>(bytes), length);
    line = CKRString(utf8 ? CKRString::kConstructUTF8 : CKRString::kConstructLatin1, bytes, length);
}

void CKRFile::Initialize(const CKRString& fileName)
{
    m_fd = kClosed;
    m_fileName = fileName;
    m_bEOF = false;
    ForgetPositionAndLength();
}

void CKRFile::Close()
{
    if (m_fd == kClosed)
        return;
    ::close(m_fd);
    m_fd = kClosed;
    m_bEOF = false;
    m_regular = false;
    ForgetPositionAndLength();
}

// Refuses when a file is already open, without touching it or the error text. On success the
// object stands at offset 0 with the end flag cleared.
bool CKRFile::OpenWithFlags(int flags)
{
    if (m_fd != kClosed)
        return false;
    m_bEOF = false;
    if (m_fileName.IsEmpty()) {
        errno = ENOENT;
        SetError(kFileErrno);
        return false;
    }
    const char* path = m_fileName.GetSafeStringPtr();
    if (IsWritingMode(flags) && CKRFileFaults::ShouldFail(CKRFileFaults::kOpenForWrite, path)) {
        SetError(kFileErrno);
        return false;
    }
    // O_NONBLOCK keeps a FIFO from holding the open up; it is taken off
    // again once the file is known.
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(kFileErrno);
        return false;
    }
    struct stat status {};
    // The access mode is tested first, so a write-only open makes no fstat: status stays zeroed,
    // m_regular becomes false, and seeks on such a handle are made at once instead of being put
    // off.
    if ((flags & O_ACCMODE) != O_WRONLY && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        // Stored data is read from regular files only.
        const bool directory = S_ISDIR(status.st_mode);
        ::close(fd);
        // errno is set after the close, which could overwrite it, and before SetError, which turns
        // it into text for a directory. Anything else that is not a regular file gets its own
        // text.
        errno = directory ? EISDIR : EINVAL;
        SetError(directory ? kFileErrno : kFileNotRegular);
        return false;
    }
    // The status flags the file was opened with, less O_NONBLOCK (F_SETFL
    // changes only those, so they need not be asked for first). Reads and
    // writes of a regular file never block, O_NONBLOCK or not: a file
    // known to be one keeps the flag and saves the call.
    if (!S_ISREG(status.st_mode))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_appending = (flags & O_APPEND) != 0;
    m_regular = S_ISREG(status.st_mode);
    m_seekPending = false;
    m_knownPosition = 0;
    // Only two cases know the length without a further call: a truncated file has 0, and a
    // read-only one takes it from the status below. In the others GetLength asks on first use.
    m_knownLength = (flags & O_TRUNC) != 0 ? 0 : kUnknown;
    // A file opened for reading only has the length its status just gave.
    if ((flags & O_ACCMODE) == O_RDONLY)
        m_knownLength = status.st_size;
    return true;
}

// Bit 0x4 wins over 0x2, and with neither the file is created or emptied. So 4 reads, 2 writes and
// keeps the contents, and 16 (0x10) has neither bit and truncates. Bit 0x8000 adds O_APPEND to the
// chosen flags; other bits are ignored.
bool CKRFile::Open(int mode)
{
    int flags;
    if (mode & 0x4)
        flags = O_RDONLY;
    else if (mode & 0x2)
        flags = O_WRONLY | O_CREAT;
    else
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode & 0x8000)
        flags |= O_APPEND;
    return OpenWithFlags(flags);
}

bool CKRFile::Open(CKRString& fileName, int mode)
{
    // OpenWithFlags refuses an open object, so the old file has to be closed before the new name
    // is taken.
    Close();
    m_fileName = fileName;
    return Open(mode);
}

bool CKRFile::OpenReadWrite()
{
    return OpenWithFlags(O_RDWR);
}

bool CKRFile::OpenReadWrite(const CKRString& fileName)
{
    Close();
    m_fileName = fileName;
    return OpenReadWrite();
}

bool CKRFile::OpenReadWriteCreate()
{
    return OpenWithFlags(O_RDWR | O_CREAT | O_TRUNC);
}

bool CKRFile::OpenReadOnly()
{
    return Open(4);
}

// Places the descriptor at the end once, without O_APPEND: a later seek moves where the next write
// lands. A file that Exists does not find is created.
bool CKRFile::OpenReadWriteAppend()
{
    if (Exists()) {
        if (!OpenReadWrite())
            return false;
        SeekToEnd(0);
        return true;
    }
    return OpenReadWriteCreate();
}

// Tests by opening for reading, so a directory, a FIFO or a file without read permission counts as
// not existing. A handle that is already open answers true without looking at the disk.
bool CKRFile::Exists()
{
    if (IsOpen())
        return true;
    if (!OpenReadOnly())
        return false;
    Close();
    return true;
}

bool CKRFile::Remove()
{
    // Closing comes first, and an empty name then has nothing to delete and counts as success.
    Close();
    if (m_fileName.IsEmpty())
        return true;
    if (!kr_remove(m_fileName)) {
        SetError(kFileErrno);
        return false;
    }
    return true;
}

bool CKRFile::SeekToBegin()
{
    if (m_fd == kClosed)
        return false;
    // The end flag is cleared even when the position is already 0: an empty file sets it on its
    // first read, and ReadString would give nothing more while it stands.
    m_bEOF = false;
    if (m_knownPosition == 0)
        return true;
    if (m_regular) {
        // A regular file's offset can always be set: the lseek waits for
        // the next read or write, and a second seek first replaces it.
        m_knownPosition = 0;
        m_seekPending = true;
        return true;
    }
    SeekDescriptor(0, SEEK_SET);
    return true;
}

// Positions below 0x80000000 go to SeekToOffset. Larger ones are reached from the end: 3000000000
// in a file of 4000000000 bytes becomes a seek of -1000000000 from SEEK_END. Finding the end on
// the way also refreshes the remembered length.
bool CKRFile::SeekTo(unsigned int position)
{
    if (m_fd == kClosed)
        return false;
    if (position < 0x80000000u)
        return SeekToOffset(position);
    m_bEOF = false;
    const off_t length = SeekDescriptor(0, SEEK_END);
    if (length >= 0)
        m_knownLength = length;
    return SeekDescriptor(static_cast<off_t>(position) - length, SEEK_END) >= 0;
}

bool CKRFile::SeekToOffset(uint64_t offset)
{
    // off_t is signed, so an offset above INT64_MAX would turn negative in the cast below.
    if (m_fd == kClosed || offset > static_cast<uint64_t>(INT64_MAX))
        return false;
    m_bEOF = false;
    const off_t position = static_cast<off_t>(offset);
    // A seek to where the descriptor stands already costs no call; on a
    // regular file the lseek waits for the next read or write.
    if (m_knownPosition == position)
        return true;
    if (m_regular) {
        m_knownPosition = position;
        m_seekPending = true;
        return true;
    }
    return SeekDescriptor(position, SEEK_SET) >= 0;
}

// offset is signed and counts from the end. The length follows from the result: with 100 bytes and
// offset -10 the seek gives 90, and 90 - (-10) is 100.
bool CKRFile::SeekToEnd(int offset)
{
    if (m_fd == kClosed)
        return false;
    m_bEOF = false;
    const off_t result = SeekDescriptor(static_cast<off_t>(offset), SEEK_END);
    if (result >= 0)
        m_knownLength = result - offset;
    return true;
}

int64_t CKRFile::GetPosition()
{
    if (m_fd == kClosed)
        return -1;
    // A pending seek has already set the remembered position, so this answers with the place the
    // next read will use. Only an unknown position costs a call.
    if (m_knownPosition == kUnknown)
        SeekDescriptor(0, SEEK_CUR);
    return static_cast<int64_t>(m_knownPosition);
}

bool CKRFile::GetOpenFileStatus(struct stat& status)
{
    return m_fd != kClosed && ::fstat(m_fd, &status) == 0;
}

bool CKRFile::GetFileIdentity(uint64_t& device, uint64_t& inode)
{
    struct stat status {};
    if (!GetOpenFileStatus(status))
        return false;
    device = static_cast<uint64_t>(status.st_dev);
    inode = static_cast<uint64_t>(status.st_ino);
    // The status has just been fetched, so its length is kept and spares GetLength an fstat of its
    // own.
    if (m_knownLength == kUnknown)
        m_knownLength = status.st_size;
    return true;
}

uint64_t CKRFile::GetLength()
{
    // A closed file is opened just for the question; the inner call finds it open and does not
    // recurse again. A file that cannot be opened gives 0, the same as an empty one.
    if (m_fd == kClosed) {
        if (!OpenReadOnly())
            return 0;
        const uint64_t length = GetLength();
        Close();
        return length;
    }
    // Asked once per open: later answers follow this object's own writes
    // and truncations (and a seek to the end).
    if (m_knownLength == kUnknown) {
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            return 0;
        m_knownLength = status.st_size;
    }
    return static_cast<uint64_t>(m_knownLength);
}

// Returns the bytes read, 0 at the end or on a closed object, and -1 on an error. The position
// moves only by what was really read.
int CKRFile::Read(void* destination, unsigned int count)
{
    if (m_fd == kClosed)
        return 0;
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kRead, m_fileName.GetSafeStringPtr())) {
        SetError(kFileErrno);
        return -1;
    }
    if (!SettleSeek()) {
        SetError(kFileErrno);
        return -1;
    }
    ssize_t got;
    do {
        got = ::read(m_fd, destination, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        SetError(kFileErrno);
        return -1;
    }
    Advance(got);
    // Fewer bytes than asked for marks the end. Reading exactly the last bytes does not: after
    // Read of 10 from a file of 10 the flag is still false, and the next Read gives 0 and sets it.
    if (static_cast<unsigned int>(got) < count)
        m_bEOF = true;
    return static_cast<int>(got);
}

int CKRFile::Read(CKRBuffer& destination, unsigned int count)
{
    if (!destination.GrowTo(count, false)) {
        SetError(kFileMemoryError);
        return 0;
    }
    return Read(destination.GetBufferPtr(), count);
}

// Returns the bytes that reached the file: -1 when it failed before the first one, or a short
// count when it failed part way. Callers therefore compare the result with the count they asked
// for, not just with -1.
int CKRFile::WriteAll(const char* data, unsigned int count)
{
    size_t done = 0;
    // The order matters: the pending seek must be settled before kr_writeall uses the descriptor.
    // If an earlier test stops the chain, done is still 0 and the position does not move.
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, m_fileName.GetSafeStringPtr()) || !SettleSeek() ||
        !kr_writeall(m_fd, data, count, &done)) {
        SetError(kFileErrno);
        Advance(static_cast<off_t>(done));
        return done == 0 ? -1 : static_cast<int>(done);
    }
    Advance(static_cast<off_t>(done));
    return static_cast<int>(done);
}

int CKRFile::Write(const void* data, unsigned int count)
{
    if (m_fd == kClosed)
        return 0;
    return WriteAll(static_cast<const char*>(data), count);
}

int CKRFile::Write(const CKRBuffer& data, unsigned int count)
{
    if (m_fd == kClosed)
        return 0;
    // A count larger than the buffer would read past its memory, so it is refused with EINVAL
    // before anything is written.
    if (count > data.GetBufferSize()) {
        errno = EINVAL;
        SetError(kFileErrno);
        return -1;
    }
    return WriteAll(reinterpret_cast<const char*>(data.GetBufferPtr()), count);
}

// Pads on the right with spaces up to minWidth and never cuts: "ab" with width 5 writes three
// spaces and returns 5, while "abcdef" is written whole and returns 6. Null counts as an empty
// text.
int CKRFile::WritePadded(const char* text, unsigned int minWidth)
{
    const unsigned int length = text == nullptr ? 0 : static_cast<unsigned int>(strlen(text));
    int written = 0;
    if (length > 0) {
        written = Write(text, length);
        if (written < 0)
            return 0;
    }
    while (static_cast<unsigned int>(written) < minWidth) {
        if (Write(" ", 1) != 1)
            break;
        ++written;
    }
    return written;
}

int CKRFile::WriteString(const char* text, unsigned int minWidth)
{
    if (m_fd == kClosed)
        return 0;
    return WritePadded(text, minWidth);
}

int CKRFile::WriteString(const CKRString& text, unsigned int minWidth)
{
    return WriteString(text.GetSafeStringPtr(), minWidth);
}

// Gives one line with its newline kept; a last line without one is returned too and sets the end
// flag. The result is the length of the converted string, not a count of bytes read, and 0 when no
// bytes came.
int CKRFile::ReadString(CKRString& line)
{
    line = "";
    if (m_fd == kClosed || m_bEOF)
        return 0;
    if (!SettleSeek()) {
        SetError(kFileErrno);
        return 0;
    }
    std::string bytes;
    for (;;) {
        char c;
        // One byte per call leaves the descriptor right behind the newline, so Read, Write and
        // GetPosition can be mixed with ReadString with no read-ahead to give back.
        const ssize_t got = ::read(m_fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            SetError(kFileErrno);
            break;
        }
        if (got == 0) {
            m_bEOF = true;
            break;
        }
        Advance(1);
        bytes += c;
        if (c == '\n')
            break;
    }
    if (bytes.empty())
        return 0;
    SetLineFromBytes(line, bytes.data(), static_cast<unsigned int>(bytes.size()));
    return static_cast<int>(line.GetLength());
}

bool CKRFile::SetHiddenAttribute(bool)
{
    return true;
}

void CKRFile::GetNameWithoutPath(CKRString& name) const
{
    const char* path = m_fileName.GetSafeStringPtr();
    const char* start = path;
    // Slash, backslash and colon all count as separators, and the last one found decides:
    // "a/b:c.txt" gives "c.txt", and a path ending in a separator gives an empty name.
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            start = p + 1;
    name = CKRString(CKRString::kConstructUTF8, start, 0xFFFFFFFF);
}

// Waits until the system has brought the file's data to the device. 0 is success and -1 is an
// error or a closed file, unlike the bool methods here.
int CKRFile::Flush()
{
    if (m_fd == kClosed)
        return -1;
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kSync, m_fileName.GetSafeStringPtr())) {
        SetError(kFileErrno);
        return -1;
    }
    if (::fsync(m_fd) != 0) {
        SetError(kFileErrno);
        return -1;
    }
    return 0;
}

// ftruncate leaves the offset alone, so after shortening the position can lie beyond the end; a
// write there leaves a gap that reads as zeros. After a failure the length is forgotten and asked
// for again.
bool CKRFile::SetLength(unsigned int length)
{
    if (m_fd == kClosed)
        return false;
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kWrite, m_fileName.GetSafeStringPtr()) ||
        ::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        SetError(kFileErrno);
        m_knownLength = kUnknown;
        return false;
    }
    m_knownLength = static_cast<off_t>(length);
    return true;
}

bool CKRFile::SetGMTDateTime(CVKDateTime& dateTime)
{
    return kr_stat_setmodifiedtime(m_fileName, dateTime);
}

bool CKRFile::IsReadOnly()
{
    return IsFileReadOnly(m_fileName);
}

bool CKRFile::SetReadOnly()
{
    return SetFileReadOnly(m_fileName);
}

bool CKRFile::SetReadWrite()
{
    return SetFileReadWrite(m_fileName);
}

bool CKRFile::IsMemFile()
{
    return false;
}

bool CKRFile::IsSubFile()
{
    return false;
}

// Open-file-description locks belong to this open file and not to the process, so two objects in
// one process that opened the same file separately can conflict. F_OFD_SETLK does not wait: a
// conflict gives -1 at once. A length of 0 reaches to the end of the file, however far it grows.
int CKRFile::SetRangeLock(short type, int start, int length)
{
    if (m_fd == kClosed)
        return -1;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;  // required for open-file-description locks
    return ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0 ? 0 : -1;
}

int CKRFile::LockRange(int start, int length)
{
    // A read lock is shared: several holders may cover the same range, and it keeps out only write
    // locks. The descriptor has to be open for reading.
    return SetRangeLock(F_RDLCK, start, length);
}

int CKRFile::UnlockRange(int start, int length)
{
    return SetRangeLock(F_UNLCK, start, length);
}

// Hands the file to pass from the beginning in blocks of up to 32768 bytes until pass returns
// false or no more bytes come. A closed file is opened and closed again; an open one is put back
// where it stood. False means that it could not be opened.
bool CKRFile::ForEachBlock(CKRBuffer* workBuffer, const std::function<bool(const char*, int)>& pass)
{
    const bool wasOpen = IsOpen();
    int64_t savedPosition = -1;
    if (!wasOpen) {
        if (!OpenReadOnly())
            return false;
    } else if (!m_bEOF) {
        // Taken through GetPosition, so a seek still pending counts as the caller's place. Going
        // back with SeekToOffset also clears the end flag set by the pass.
        savedPosition = GetPosition();
    }
    CKRBuffer ownBuffer;
    CKRBuffer& buffer = workBuffer != nullptr ? *workBuffer : ownBuffer;
    SeekToBegin();
    for (;;) {
        const int got = Read(buffer, kCrcBlock);
        if (got <= 0)
            break;
        if (!pass(reinterpret_cast<const char*>(buffer.GetBufferPtr()), got))
            break;
    }
    if (!wasOpen)
        Close();
    else if (savedPosition >= 0)
        SeekToOffset(static_cast<uint64_t>(savedPosition));
    return true;
}

// Computes the same sum as reading every byte, but feeds the holes of a sparse file in as a count
// of zeros. For 100000 bytes whose first 65536 are a hole it adds 65536 zeros and then reads 32768
// and 1696 bytes. False leaves crc untouched, so GetCRC32 can start over with plain reading.
bool CKRFile::SparseCRC32(unsigned int& crc)
{
    const bool wasOpen = IsOpen();
    if (!wasOpen && !OpenReadOnly())
        return false;
    // SEEK_DATA and SEEK_HOLE move the offset of an open file: it is put back.
    const off_t savedOffset = ::lseek(m_fd, 0, SEEK_CUR);
    struct stat status {};
    bool done = ::fstat(m_fd, &status) == 0;
    const off_t length = done ? status.st_size : 0;
    unsigned int sum = 0xFFFFFFFF;
    std::vector<char> block;
    for (off_t position = 0; done && position < length;) {
        off_t data = ::lseek(m_fd, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            data = length;  // only a hole is left
        // An end beyond the length means that the file grew after the fstat; the sum is tied to
        // the length taken there, so this too falls back to reading.
        if (data < 0 || data > length) {
            done = false;   // holes not told: every byte is read instead
            break;
        }
        // A gap of 0, as at the start of a file without holes, is passed on as a count of 0.
        baseCRC32OfZeros(static_cast<uint64_t>(data - position), sum);
        off_t hole = data < length ? ::lseek(m_fd, data, SEEK_HOLE) : length;
        if (hole < 0 || hole > length)
            hole = length;
        block.resize(kCrcBlock);
        for (off_t at = data; at < hole;) {
            const size_t want = static_cast<size_t>(std::min<off_t>(hole - at, kCrcBlock));
            const ssize_t got = ::pread(m_fd, block.data(), want, at);
            if (got <= 0) {
                done = false;
                break;
            }
            baseCRC32(block.data(), static_cast<int>(got), sum);
            at += got;
        }
        position = hole;
    }
    if (!wasOpen)
        Close();
    else if (savedOffset >= 0)
        ::lseek(m_fd, savedOffset, SEEK_SET);
    if (done)
        crc = sum;
    return done;
}

unsigned int CKRFile::GetCRC32(bool, CKRBuffer* workBuffer, unsigned int* textCRCOut)
{
    unsigned int crc = 0xFFFFFFFF;
    // The short way works on m_fd directly, so it is kept from memory files and sub files. It is
    // also of no use for a text sum, which has to see the bytes themselves.
    if (textCRCOut == nullptr && !IsMemFile() && !IsSubFile() && SparseCRC32(crc))
        return crc;
    unsigned int textCRC = 0xFFFFFFFF;
    // state lives outside the lambda so that the text context carries over from one block to the
    // next.
    textcrcContext state = kTextCRCOrdinary;
    const bool opened = ForEachBlock(workBuffer, [&](const char* data, int length) {
        baseCRC32(data, length, crc);
        if (textCRCOut != nullptr)
            baseTextCRC32(data, length, state, textCRC);
        return true;
    });
    // Without an opened file the caller's text sum stays as it was, while the returned sum is the
    // start value 0xFFFFFFFF.
    if (opened && textCRCOut != nullptr)
        *textCRCOut = textCRC;
    return crc;
}

unsigned int CKRFile::GetTextCRC32(CKRBuffer* workBuffer)
{
    unsigned int textCRC = 0xFFFFFFFF;
    textcrcContext state = kTextCRCOrdinary;
    ForEachBlock(workBuffer, [&](const char* data, int length) {
        baseTextCRC32(data, length, state, textCRC);
        // Once the data is found to be binary the pass ends early. GetCRC32 cannot stop there,
        // because its ordinary sum needs the remaining bytes.
        return state != kTextCRCBinary;
    });
    return textCRC;
}

// This object must be closed beforehand, as Open refuses otherwise; it is closed again on return.
// crcOut is set only after a non-empty source was written in full.
bool CKRFile::CreateFromMemFile(CKRMemFile& source, unsigned int* crcOut)
{
    if (!Open(16))
        return false;
    bool ok = true;
    const unsigned int length = static_cast<unsigned int>(source.GetLength());  // a memory file's fits
    if (length > 0) {
        ok = Write(source.GetContents(), length) == static_cast<int>(length);
        if (ok && crcOut != nullptr)
            *crcOut = source.GetCRC32(false, nullptr, nullptr);
    }
    Close();
    return ok;
}

// Both objects must be closed on entry and are closed on return. The sum covers the bytes as they
// are read from source, so no second pass over the file is needed.
bool CKRFile::CreateFromFile(CKRFile& source, unsigned int* crcOut)
{
    if (!source.Open(4))
        return false;
    if (!Open(16)) {
        source.Close();
        return false;
    }
    unsigned int crc = 0xFFFFFFFF;
    CKRBuffer buffer;
    bool ok = true;
    // 20000 bytes come as 8192, 8192 and 3616, and the short last block sets the end flag. With
    // 16384 bytes the second block is full, so a third read is needed, which gives 0.
    while (!source.IsEOF()) {
        const int got = source.Read(buffer, kCopyBlock);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        baseCRC32(reinterpret_cast<const char*>(buffer.GetBufferPtr()), got, crc);
        if (Write(buffer, static_cast<unsigned int>(got)) != got) {
            ok = false;
            break;
        }
    }
    if (crcOut != nullptr)
        *crcOut = crc;
    source.Close();
    Close();
    return ok;
}

// On success the new file exists, empty, under this object's name, but is not open: the caller
// opens it with the mode it needs.
bool CKRFile::CreateTempFile(const CKRString& directory)
{
    Close();
    return GetTempFilename(m_fileName, directory);
}

bool CKRFile::CreateTempFile(const CKRString* directory)
{
    return CreateTempFile(directory != nullptr ? *directory : CKRString());
}

// Serves Rename when the target lies on another file system, where rename cannot move a file. This
// object must be closed, since OpenReadOnly refuses an open one.
bool CKRFile::CopyAcrossFileSystems(const CKRString& newName)
{
    // The copy goes to a temporary sibling of the target and replaces the
    // target only once it is complete and synced; the source goes last.
    CKRString directory(CKRString::kConstructUTF8, DirectoryOf(newName.GetSafeStringPtr()).c_str(), 0xFFFFFFFF);
    CKRString tempName;
    if (!GetTempFilename(tempName, directory)) {
        SetError(kFileErrno);
        return false;
    }
    CKRFile temp(tempName);
    if (!OpenReadOnly()) {
        temp.Remove();
        return false;
    }
    bool ok = temp.Open(16);
    CKRBuffer buffer;
    while (ok) {
        const int got = Read(buffer, kCrcBlock);
        if (got == 0)
            break;
        if (got < 0 || temp.Write(buffer, static_cast<unsigned int>(got)) != got)
            ok = false;
    }
    // The sync comes before the rename, so the target's name does not point to the copy before its
    // data is on the device.
    ok = ok && temp.Flush() == 0;
    Close();
    if (ok && CKRFileFaults::ShouldFail(CKRFileFaults::kRename, newName.GetSafeStringPtr()))
        ok = false;
    ok = ok && ::rename(tempName.GetSafeStringPtr(), newName.GetSafeStringPtr()) == 0;
    if (!ok) {
        // Removing the temporary file may change errno, so the cause is saved and put back for
        // SetError and the caller. The temporary file's text is taken over only when this object
        // has none; Rename cleared the text at its start, so a text found here belongs to this
        // attempt.
        const int saved = errno;
        if (!temp.m_errorText.IsEmpty() && m_errorText.IsEmpty())
            m_errorText = temp.m_errorText;
        temp.Remove();
        errno = saved;
        if (m_errorText.IsEmpty())
            SetError(kFileErrno);
        return false;
    }
    temp.Close();
    ::unlink(m_fileName.GetSafeStringPtr());
    return true;
}

// replace decides only whether the mode and owner of an existing target are carried over; the
// rename itself takes the target's place either way. An open file can be renamed within one file
// system, as its descriptor follows the file and not the name.
bool CKRFile::Rename(const CKRString& newName, bool replace)
{
    SetError(kFileNoError);
    struct stat target {};
    // Read before the rename, because afterwards the name refers to the new file and the old mode
    // and owner are gone.
    const bool keepTargetAttributes = replace && ::stat(newName.GetSafeStringPtr(), &target) == 0;
    if (CKRFileFaults::ShouldFail(CKRFileFaults::kRename, newName.GetSafeStringPtr())) {
        SetError(kFileErrno);
        return false;
    }
    if (::rename(m_fileName.GetSafeStringPtr(), newName.GetSafeStringPtr()) != 0) {
        if (errno != EXDEV) {
            SetError(kFileErrno);
            return false;
        }
        if (IsOpen()) {
            // The copy needs the file closed.
            errno = EBUSY;
            SetError(kFileErrno);
            return false;
        }
        if (!CopyAcrossFileSystems(newName))
            return false;
    }
    m_fileName = newName;
    const char* path = m_fileName.GetSafeStringPtr();
    if (keepTargetAttributes) {
        ::chmod(path, target.st_mode & 07777);
        if (::chown(path, target.st_uid, target.st_gid) != 0) {
            // Only the owner could not be carried over; the rename stands.
        }
    } else {
        ::chmod(path, 0700);
    }
    return true;
}

// Creates the file as well as naming it: mkstemp makes a new empty file, which holds the name
// against others until the caller uses or removes it. A given directory "/tmp/" loses its slash
// first, giving the pattern "/tmp/KRfXXXXXX".
bool CKRFile::GetTempFilename(CKRString& nameOut, const CKRString& directory)
{
    std::string pattern;
    if (directory.IsEmpty()) {
        pattern = CKRFileFaults::TemporaryFolder() + "KRfXXXXXX";
    } else {
        pattern = directory.GetSafeStringPtr();
        if (!pattern.empty() && (pattern.back() == '/' || pattern.back() == '\\'))
            pattern.pop_back();
        pattern += "/KRfXXXXXX";
    }
    if (!CKRFileFaults::ShouldFail(CKRFileFaults::kOpenForWrite, pattern.c_str())) {
        // mkstemp replaces the six X characters in place, so it needs the string's own writable
        // memory, and pattern holds the real name afterwards.
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) {
            ::close(fd);
            nameOut = CKRString(CKRString::kConstructUTF8, pattern.c_str(), 0xFFFFFFFF);
            return true;
        }
    }
    // Fallback in the current directory: KRtemp<seconds>, then with 1..100.
    const std::string base = "KRtemp" + std::to_string(static_cast<long long>(::time(nullptr)));
    for (int counter = 0; counter <= 100; ++counter) {
        const std::string name = counter == 0 ? base : base + std::to_string(counter);
        if (CKRFileFaults::ShouldFail(CKRFileFaults::kOpenForWrite, name.c_str()))
            return false;
        // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is never
        // reused and the next counter is tried. Another error would meet the following names too
        // and ends the search.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            ::close(fd);
            nameOut = CKRString(CKRString::kConstructUTF8, name.c_str(), 0xFFFFFFFF);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void CKRFile::GetTempDirectoryPath(CKRString& path)
{
    path = CKRString(CKRString::kConstructUTF8, CKRFileFaults::TemporaryFolder().c_str(), 0xFFFFFFFF);
}

// An empty path gets the separator too, which turns it into a root path when the separator is a
// slash.
void CKRFile::AddDirSeperator(CKRString& path, char separator)
{
    const unsigned int length = path.GetLength();
    if (length > 0 && path.GetSafeStringPtr()[length - 1] == separator)
        return;
    path.Append(separator);
}

// Drops spaces and turns each listed character into an underscore, so "a b:c" becomes "ab_c". The
// bytes of a multi-byte UTF-8 character are all 0x80 or above and pass through unchanged.
void CKRFile::MakeStringSafeForFilename(CKRString& text)
{
    std::string result;
    for (const char* p = text.GetSafeStringPtr(); *p != '\0'; ++p) {
        if (*p == ' ')
            continue;
        result += strchr(":;*?+|<>/\\\"", *p) != nullptr ? '_' : *p;
    }
    text = CKRString(CKRString::kConstructUTF8, result.c_str(), static_cast<unsigned int>(result.size()));
}

// A text is accepted when the conversion would leave it as it is, so a single space is enough to
// refuse it.
bool CKRFile::IsStringSafeForFilename(const CKRString& text)
{
    CKRString copy(text);
    MakeStringSafeForFilename(copy);
    return strcmp(copy.GetSafeStringPtr(), text.GetSafeStringPtr()) == 0;
}

bool CKRFile::DoesFileExist(const CKRString& path)
{
    return kr_access(path, 'f', nullptr);
}

// True when the file is there but cannot be opened or read to its end; reason is then the error
// text. A missing file gives false, as there is nothing that fails to be read.
bool CKRFile::CannotBeRead(const CKRString& path, CKRString& reason)
{
    CKRFile file(path);
    if (!file.OpenReadOnly()) {
        // This relies on SetError and OpenWithFlags leaving the errno of the failed open in place.
        if (errno == ENOENT)
            return false;
        reason = file.GetErrorText();
        return true;
    }
    // An I/O error part way through is a file that cannot be read too.
    const bool readsThrough = file.ReadsThrough();
    if (!readsThrough)
        reason = file.GetErrorText();
    file.Close();
    return !readsThrough;
}

// Gives the first offset at or after position that may hold data. When the file system cannot tell
// holes it gives position itself, so the caller simply reads on from there.
uint64_t CKRFile::NextDataOffset(uint64_t position)
{
    if (m_fd == kClosed || position > static_cast<uint64_t>(INT64_MAX))
        return position;
    // The descriptor's offset stays where the caller left it.
    const off_t before = ::lseek(m_fd, 0, SEEK_CUR);
    const off_t data = ::lseek(m_fd, static_cast<off_t>(position), SEEK_DATA);
    // Putting the offset back is another system call that may change errno, and the ENXIO test
    // below needs the value from the SEEK_DATA call.
    const int error = errno;
    if (before >= 0)
        ::lseek(m_fd, before, SEEK_SET);
    errno = error;
    if (data >= 0)
        return static_cast<uint64_t>(data) > position ? static_cast<uint64_t>(data) : position;
    // ENXIO means no data from position on: the answer is then the end of the file, or position
    // when that already lies at or past the end.
    if (errno != ENXIO)
        return position;
    struct stat status {};
    return ::fstat(m_fd, &status) == 0 && static_cast<uint64_t>(status.st_size) > position
               ? static_cast<uint64_t>(status.st_size)
               : position;
}

// Skips holes and compares the rest in blocks of 65536 bytes: from 100000 in a file of 200000
// without holes it reads 65536 and then 34464. A start at or past the end gives true, a failed
// read false. The file must be open, and its position is moved.
bool CKRFile::OnlyZerosFrom(uint64_t from)
{
    constexpr unsigned int kZeroBlock = 1u << 16;
    static const std::vector<char> zeros(kZeroBlock, 0);
    std::vector<char> block(kZeroBlock);
    const uint64_t length = GetLength();
    for (uint64_t position = from; position < length;) {
        position = NextDataOffset(position);
        if (position >= length)
            break;
        const uint64_t left = length - position;
        const unsigned int want = left < kZeroBlock ? static_cast<unsigned int>(left) : kZeroBlock;
        if (!SeekToOffset(position))
            return false;
        const int got = Read(block.data(), want);
        if (got <= 0)
            return false;
        if (memcmp(block.data(), zeros.data(), static_cast<size_t>(got)) != 0)
            return false;
        position += static_cast<uint64_t>(got);
    }
    return true;
}

// Reads the data up to the length found at the start, only to see whether a read fails. It needs
// an open file and leaves the position wherever it stopped.
bool CKRFile::ReadsThrough()
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        SetError(kFileErrno);
        return false;
    }
    std::vector<char> block(kCrcBlock);
    for (off_t position = 0; position < status.st_size;) {
        // The holes of a sparse file hold no data to fail on.
        const off_t data = ::lseek(m_fd, position, SEEK_DATA);
        if (data >= status.st_size || (data < 0 && errno == ENXIO))
            break;
        // A failed SEEK_DATA gives -1, which leaves position as it is, so the file is then read
        // block after block.
        position = data > position ? data : position;
        // The lseek above moved the descriptor without the remembered position knowing.
        // SeekDescriptor makes a real seek and brings the two together again.
        if (SeekDescriptor(position, SEEK_SET) != position) {
            SetError(kFileErrno);
            return false;
        }
        const int got = Read(block.data(), kCrcBlock);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        position += got;
    }
    return true;
}

// A file that can be written but not read counts as read-only too, and so does a path that does
// not exist, because access fails for it.
bool CKRFile::IsFileReadOnly(const CKRString& path)
{
    const char* p = path.GetSafeStringPtr();
    if (::access(p, W_OK) != 0)
        return true;
    return ::access(p, R_OK) != 0;
}

bool CKRFile::SetFileReadOnly(const CKRString& path)
{
    return kr_chmod_readonly(path) == 0;
}

bool CKRFile::SetFileReadWrite(const CKRString& path)
{
    return kr_chmod_readwrite(path) == 0;
}

unsigned int CKRFile::GetFileBOMLength(fileBOM bom)
{
    switch (bom) {
    case kBOMUTF8:
        return 3;
    case kBOMUTF16LE:
    case kBOMUTF16BE:
        return 2;
    case kBOMUTF32LE:
    case kBOMUTF32BE:
        return 4;
    default:
        return 0;
    }
}

// Collects up to four bytes, over several blocks if the first is shorter, and compares them with
// the known marks. A file that cannot be opened gives kBOMNone.
CKRFile::fileBOM CKRFile::GetFileBOM()
{
    unsigned char head[4] = {0, 0, 0, 0};
    int have = 0;
    const bool opened = ForEachBlock(nullptr, [&](const char* data, int length) {
        const int take = length < 4 - have ? length : 4 - have;
        memcpy(head + have, data, static_cast<size_t>(take));
        have += take;
        return have < 4;
    });
    if (!opened)
        return kBOMNone;
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        return kBOMUTF8;
    // The four-byte marks are tested before the two-byte ones, because the UTF-16LE mark is the
    // beginning of the UTF-32LE one. head is filled with zeros, so have must be checked as well: a
    // file of just FF FE would otherwise pass for UTF-32LE.
    if (have >= 4 && head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0)
        return kBOMUTF32LE;
    if (have >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF)
        return kBOMUTF32BE;
    if (head[0] == 0xFF && head[1] == 0xFE)
        return kBOMUTF16LE;
    if (head[0] == 0xFE && head[1] == 0xFF)
        return kBOMUTF16BE;
    return kBOMNone;
}

CKRFile::fileBOM CKRFile::GetFileBOM(const CKRString& path)
{
    CKRFile file(path);
    return file.GetFileBOM();
}

bool CKRFile::WriteFileBOM(fileBOM bom)
{
    // The row is picked by the numeric value of bom, so the rows must stay in the order of the
    // enumeration. A value unknown to GetFileBOMLength has length 0 and returns before the table
    // is used.
    static const unsigned char marks[6][4] = {
        {0, 0, 0, 0}, {0xEF, 0xBB, 0xBF, 0}, {0xFF, 0xFE, 0, 0}, {0xFE, 0xFF, 0, 0},
        {0xFF, 0xFE, 0, 0}, {0, 0, 0xFE, 0xFF}};
    const unsigned int length = GetFileBOMLength(bom);
    if (length == 0)
        return true;
    return Write(marks[bom], length) == static_cast<int>(length);
}

// Works line by line, so a sequence that runs on past a newline is not found. False also means
// that nothing matched, in which case the file is not rewritten. The object must be closed on
// entry.
bool CKRFile::ReplaceCharSequence(const char* find, const char* replacement)
{
    if (find == nullptr || *find == '\0')
        return false;
    const std::string sought(find);
    const std::string by(replacement == nullptr ? "" : replacement);
    // The read loop stops on any error text, so one left from an earlier call has to be cleared
    // first.
    SetError(kFileNoError);
    // 2052 is 0x804: its bit 0x4 opens the file for reading only, and Open does not look at the
    // remaining bit.
    if (!Open(2052))
        return false;
    std::string contents;
    bool changed = false;
    CKRString line;
    while (!m_bEOF && m_errorText.IsEmpty()) {
        if (ReadString(line) == 0 && m_bEOF)
            break;
        std::string text(line.GetSafeStringPtr(), line.GetLength());
        // The search goes on behind the inserted text, so replacing "a" with "aa" ends: "aba"
        // becomes "aabaa", and the new letters are not searched again.
        for (size_t at = text.find(sought); at != std::string::npos; at = text.find(sought, at + by.size())) {
            text.replace(at, sought.size(), by);
            changed = true;
        }
        contents += text;
    }
    Close();
    if (!changed)
        return false;
    return ReplaceContentsSafely(m_fileName, contents.data(), static_cast<unsigned int>(contents.size()),
                                 m_errorText);
}

unsigned int buildCRC32(const CKRString& path)
{
    CKRFile file(path);
    return file.GetCRC32(false, nullptr, nullptr);
}
