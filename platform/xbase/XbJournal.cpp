/*
 * Keeps the bytes a transaction is about to overwrite, so that a failed or interrupted one can be
 * put back. The Note methods gather entries in memory; Flush writes them behind a live header and
 * syncs, which has to happen before the data files are changed. Zeroing the four magic bytes then
 * commits the transaction, while Restore plays a journal whose header is still live back into its
 * files. When several journals commit together, each names a master journal, and Inspect lets the
 * master's own magic decide for them. A nonce drawn per transaction ties entries to their header,
 * so bytes left from earlier transactions are not taken for current ones.
 */
#include "XbJournal.h"

#include "XbBytes.h"
#include "XBase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

namespace {

constexpr uint32_t kHeaderSize = 4096;
constexpr uint16_t kVersion = 2;
// The header checksum covers bytes 4 to 23. The magic lies before that range and the master slot
// after it, so either can be rewritten without the checksum being redone.
constexpr uint32_t kHeaderCrcAt = 24;
constexpr uint32_t kSlotOffset = 32;
// A slot takes 16 bytes beside the path: length, nonce and checksum. That leaves 4096 - 32 - 16 =
// 4048 bytes for the path.
constexpr uint32_t kMaxMasterPath = kHeaderSize - kSlotOffset - 16;
// Type, name length, two zero bytes, payload length (4) and nonce (8); the name, the payload and a
// 4-byte checksum follow.
constexpr uint32_t kEntryHead = 16;
// Past this size the next transaction starts over at the front.
constexpr uint64_t kWrapBytes = 1u << 20;
// A table's journal names its data, memo and index files: a journal naming
// more is no journal of one table, and is read no further.
constexpr size_t kMaxFiles = 64;
// Entries are read and played back in pieces of this size.
constexpr uint32_t kPiece = 64 * 1024;
// ReadMaster loads a master whole into memory, so a larger file is turned down before anything is
// allocated.
constexpr uint64_t kMaxMasterSize = 1u << 24;
constexpr uint8_t kMagic[4] = {'K', 'R', 'J', '1'};
constexpr uint8_t kMasterMagic[4] = {'K', 'R', 'M', '1'};
// Written over a live magic to say committed or played back; the rest of the file stays as it was,
// which lets UnmarkCommitted revive it.
constexpr uint8_t kNoMagic[4] = {0, 0, 0, 0};
constexpr char kMasterExtension[] = ".KRM";

// These values are stored on disk, and EntryReader::Read accepts the range from kEntryFile to
// kEntryWhole: a new type must extend that check as well.
enum EntryType : uint8_t
{
    kEntryFile = 1,   // payload: original length
    kEntryPage = 2,   // payload: offset, then the bytes before
    kEntryWhole = 3,  // payload: the whole file before
};

uint64_t NewNonce()
{
    std::random_device device;
    const uint64_t now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The lowest bit is forced on, so a nonce is never 0, the value fields hold when no nonce is
    // set.
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^ now) | 1u;
}

bool EndsWith(const std::string& text, const char* ending)
{
    const size_t length = strlen(ending);
    return text.size() >= length && text.compare(text.size() - length, length, ending) == 0;
}

// Lays out length, nonce, path and a checksum over those three, so a 20-byte path gives 36 bytes.
// With its own checksum the slot can be written after the header, as SetMaster does. The path must
// not be longer than kMaxMasterPath, or it would run past the header page.
std::vector<uint8_t> EncodeSlot(const std::string& way, uint64_t nonce)
{
    const uint32_t length = static_cast<uint32_t>(way.size());
    std::vector<uint8_t> slot(16 + length);
    xb::PutLE32(slot.data(), length);
    xb::PutLE64(slot.data() + 4, nonce);
    std::memcpy(slot.data() + 12, way.data(), length);
    xb::PutLE32(slot.data() + 12 + length, xb::Crc32(slot.data(), 12 + length));
    return slot;
}

// What the first page of a journal says.
struct Header
{
    bool valid = false;      // live magic, a good checksum and a start inside the file
    uint64_t nonce = 0;
    uint64_t start = 0;      // the transaction's first entry
    std::string masterWay;   // empty when no master is named
    uint64_t masterNonce = 0;
};

Header ReadHeader(CXbDiskFile& file)
{
    Header header;
    uint8_t page[kHeaderSize];
    const uint64_t size = file.Size();
    if (size < kHeaderSize || !file.ReadAt(0, page, kHeaderSize))
        return header;
    if (std::memcmp(page, kMagic, 4) != 0 || xb::GetLE16(page + 4) != kVersion ||
        xb::GetLE32(page + kHeaderCrcAt) != xb::Crc32(page + 4, kHeaderCrcAt - 4))
        return header;
    header.start = xb::GetLE32(page + 16);
    // A start equal to the file size is accepted: such a journal is live but has no entries, and
    // playing it back changes nothing.
    if (header.start < kHeaderSize || header.start > size)
        return header;
    // Valid from here on, whatever the slot holds: a journal without a readable master slot stands
    // alone and is still to be played back.
    header.valid = true;
    header.nonce = xb::GetLE64(page + 8);
    const uint32_t length = xb::GetLE32(page + kSlotOffset);
    // The bound keeps the checksum inside the page: at the longest path, crcAt is 32 + 12 + 4048 =
    // 4092, and its four bytes end exactly at 4096.
    if (length == 0 || length > kMaxMasterPath)
        return header;
    const uint32_t crcAt = kSlotOffset + 12 + length;
    if (xb::GetLE32(page + crcAt) != xb::Crc32(page + kSlotOffset, crcAt - kSlotOffset))
        return header;  // a slot that does not check out names no master
    header.masterNonce = xb::GetLE64(page + kSlotOffset + 4);
    header.masterWay.assign(reinterpret_cast<const char*>(page + kSlotOffset + 12), length);
    return header;
}

// A path that is missing, not a regular file or not to be opened gives an invalid header, the same
// answer as a spent journal.
Header ReadHeaderOf(const std::string& path)
{
    CXbDiskFile file;
    if (!xb::IsRegularFile(path) || !file.OpenExisting(path, false))
        return Header();
    return ReadHeader(file);
}

// What a master journal says.
struct Master
{
    bool valid = false;  // a master's name, magic (live or committed) and checksum
    bool live = false;
    uint64_t nonce = 0;
    std::vector<std::string> journals;  // resolved from the master's folder
};

// Gives valid only once the whole list has been read. After a failure part way, journals may
// already hold some paths, so callers test valid before they use the rest.
Master ReadMaster(const std::string& path)
{
    Master master;
    CXbDiskFile file;
    if (!EndsWith(path, kMasterExtension) || !xb::IsRegularFile(path) || !file.OpenExisting(path, false))
        return master;
    const uint64_t size = file.Size();
    // The least master is 20 bytes: a 16-byte head and the checksum, with no journals listed.
    if (size < 20 || size > kMaxMasterSize)
        return master;
    std::vector<uint8_t> bytes(size);
    if (!file.ReadAt(0, bytes.data(), static_cast<uint32_t>(size)))
        return master;
    const bool live = std::memcmp(bytes.data(), kMasterMagic, 4) == 0;
    // The checksum leaves out the magic, so it holds for a live master and for a committed one
    // alike.
    if ((!live && std::memcmp(bytes.data(), kNoMagic, 4) != 0) ||
        xb::GetLE32(bytes.data() + size - 4) != xb::Crc32(bytes.data() + 4, size - 8))
        return master;
    const uint32_t count = xb::GetLE32(bytes.data() + 4);
    const std::string directory = xb::DirectoryOf(path);
    uint64_t at = 16;
    for (uint32_t i = 0; i < count; ++i) {
        // The list has to end before the checksum, at size - 4. Both tests come before the bytes
        // are read, so a count larger than the list ends in a refusal and not in a read past the
        // buffer.
        if (at + 2 > size - 4)
            return master;
        const uint16_t length = xb::GetLE16(bytes.data() + at);
        if (at + 2 + length > size - 4)
            return master;
        master.journals.push_back(
            xb::ResolvePath(directory, std::string(reinterpret_cast<const char*>(bytes.data() + at + 2), length)));
        at += 2u + length;
    }
    master.valid = true;
    master.live = live;
    master.nonce = xb::GetLE64(bytes.data() + 8);
    return master;
}

// The live journal at path names this master.
bool JournalNamesMaster(const std::string& journal, const std::string& master, uint64_t nonce)
{
    const Header header = ReadHeaderOf(journal);
    return header.valid && !header.masterWay.empty() && header.masterNonce == nonce &&
           xb::SameFile(xb::ResolvePath(xb::DirectoryOf(journal), header.masterWay), master);
}

bool NamedByAJournal(const std::string& path, const Master& master)
{
    for (const std::string& journal : master.journals)
        if (JournalNamesMaster(journal, path, master.nonce))
            return true;
    return false;
}

// Entries carry bare file names: empty names, "." and "..", and names with a slash or a zero byte
// are refused. A name that merely begins with dots, such as "..x", passes.
bool ValidName(const uint8_t* name, uint32_t length)
{
    if (length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == 0)
            return false;
    return true;
}

// Switches a journal or a master between live and spent by its first four bytes. Without sync the
// change may still be lost in a power failure, and the caller has to keep track of that.
bool WriteMagic(CXbDiskFile& file, const uint8_t* magic, bool sync, std::string& error)
{
    if (!file.WriteAt(0, magic, 4) || (sync && !file.Sync())) {
        error = "Could not mark the journal " + file.Path() + ": " + file.Error();
        return false;
    }
    return true;
}

// One entry of a journal, read and checked (its checksum over the whole
// entry, in pieces) but not its payload kept.
struct Entry
{
    uint8_t type = 0;
    std::string name;
    uint64_t payloadAt = 0;  // offset of the payload in the journal
    uint32_t payload = 0;
    uint64_t next = 0;       // where the next entry begins
};

class EntryReader
{
public:
    // The size is taken once, here: entries appended to the file later are not seen by this
    // reader.
    EntryReader(CXbDiskFile& file, uint64_t nonce) : m_file(file), m_size(file.Size()), m_nonce(nonce) {}

    // The entry at `at`; false when it does not check out (the journal ends
    // there).
    bool Read(uint64_t at, Entry& entry)
    {
        // The least entry is 21 bytes: head, a name of one character, and checksum. Testing at >
        // m_size first keeps the unsigned subtraction from wrapping.
        if (at > m_size || m_size - at < kEntryHead + 4 + 1)
            return false;
        uint8_t head[kEntryHead];
        if (!m_file.ReadAt(at, head, kEntryHead))
            return false;
        const uint8_t type = head[0];
        const uint32_t nameLength = head[1];
        // Held in 64 bits so that the sum with the name length below cannot wrap for a payload
        // near 4 GB.
        const uint64_t payload = xb::GetLE32(head + 4);
        // An entry of an earlier transaction may be whole and well formed; the nonce is what ends
        // the walk there.
        if (type < kEntryFile || type > kEntryWhole || xb::GetLE64(head + 8) != m_nonce ||
            nameLength + payload + 4 > m_size - at - kEntryHead)
            return false;
        uint8_t name[255];
        if (nameLength > 0 && !m_file.ReadAt(at + kEntryHead, name, nameLength))
            return false;
        if (!ValidName(name, nameLength))
            return false;
        // The checksum is carried on from head to name to each piece, which gives the value
        // AddEntry took over the whole entry in one go.
        uint32_t crc = xb::Crc32(head, kEntryHead);
        crc = xb::Crc32(name, nameLength, crc);
        const uint64_t payloadAt = at + kEntryHead + nameLength;
        for (uint64_t done = 0; done < payload;) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kPiece, payload - done));
            if (!ReadPiece(payloadAt + done, piece))
                return false;
            crc = xb::Crc32(m_piece.data(), piece, crc);
            done += piece;
        }
        uint8_t stored[4];
        if (!m_file.ReadAt(payloadAt + payload, stored, 4) || xb::GetLE32(stored) != crc)
            return false;
        // The entry is filled in only after all checks have passed, so a false answer leaves the
        // caller's entry untouched.
        entry.type = type;
        entry.name.assign(reinterpret_cast<const char*>(name), nameLength);
        entry.payloadAt = payloadAt;
        entry.payload = static_cast<uint32_t>(payload);
        entry.next = payloadAt + payload + 4;
        return true;
    }

    // length must not exceed kPiece, the size of the buffer. The bytes at Piece() last until the
    // next ReadPiece, and Read overwrites them too when it checks a payload.
    bool ReadPiece(uint64_t at, uint32_t length)
    {
        m_piece.resize(kPiece);
        return m_file.ReadAt(at, m_piece.data(), length);
    }
    const uint8_t* Piece() const { return m_piece.data(); }

private:
    CXbDiskFile& m_file;
    uint64_t m_size;
    uint64_t m_nonce;
    std::vector<uint8_t> m_piece;
};

// Hands length bytes of the journal from `at` to the target, in pieces.
bool PlayBytes(EntryReader& reader, uint64_t at, uint32_t length, CXbRestoreTarget& target, const std::string& name,
               uint32_t offset)
{
    // A length of 0 succeeds without calling the target; an empty file kept whole gets its size
    // from RestoreLength afterwards.
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(kPiece, length - done);
        if (!reader.ReadPiece(at + done, piece) || !target.RestoreBytes(name, offset + done, reader.Piece(), piece))
            return false;
        done += piece;
    }
    return true;
}

}  // namespace

CXbJournal::CXbJournal(std::string path) : m_path(std::move(path)) {}

CXbJournal::~CXbJournal() = default;

void CXbJournal::AddEntry(uint8_t type, const std::string& name, const uint8_t* head, uint32_t headLength,
                          const uint8_t* bytes, uint32_t length)
{
    // The first entry of a transaction draws the nonce and later ones share it. Changing it
    // between entries would make Restore stop at the first entry that differs.
    if (!m_written && m_pending.empty())
        m_nonce = NewNonce();
    const uint32_t nameLength = static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
    const uint32_t payload = headLength + length;
    const size_t start = m_pending.size();
    m_pending.resize(start + kEntryHead + nameLength + payload + 4);
    // Taken after the resize, which may move the buffer.
    uint8_t* p = m_pending.data() + start;
    p[0] = type;
    p[1] = static_cast<uint8_t>(nameLength);
    p[2] = p[3] = 0;
    xb::PutLE32(p + 4, payload);
    xb::PutLE64(p + 8, m_nonce);
    std::memcpy(p + kEntryHead, name.data(), nameLength);
    if (headLength > 0)
        std::memcpy(p + kEntryHead + nameLength, head, headLength);
    if (length > 0)
        std::memcpy(p + kEntryHead + nameLength + headLength, bytes, length);
    // A 4096-byte page of a file with a 10-character name covers 16 + 10 + 4 + 4096 = 4126 bytes;
    // with the checksum the entry is 4130 bytes long.
    const uint32_t covered = kEntryHead + nameLength + payload;
    xb::PutLE32(p + covered, xb::Crc32(p, covered));
}

// Records the length to go back to. Restore skips the pages of a file that has neither this entry
// nor a whole copy, so every file whose pages are noted needs it; when it is noted twice, the
// first length counts.
void CXbJournal::NoteFile(const std::string& name, uint32_t originalLength)
{
    uint8_t head[4];
    xb::PutLE32(head, originalLength);
    AddEntry(kEntryFile, name, head, 4, nullptr, 0);
}

// Must be given the bytes as they were before the transaction. Restore plays entries in the order
// they were noted, so if a range were noted again after a change, the changed bytes would win.
void CXbJournal::NotePage(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length)
{
    uint8_t head[4];
    xb::PutLE32(head, offset);
    AddEntry(kEntryPage, name, head, 4, bytes, length);
}

// The payload length doubles as the file's old length, so no NoteFile is needed. Page entries for
// the same name are then passed over in playback.
void CXbJournal::NoteWholeFile(const std::string& name, const std::string& bytes)
{
    AddEntry(kEntryWhole, name, nullptr, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
             static_cast<uint32_t>(bytes.size()));
}

// Opens the journal once and keeps it open over transactions. The mode is set only on a file made
// here, and only when m_fileMode is not 0.
bool CXbJournal::OpenFile(std::string& error)
{
    if (m_file.IsOpen())
        return true;
    const bool existed = xb::PathExists(m_path);
    if (existed && !xb::IsRegularFile(m_path)) {
        error = m_path + " is not a regular file";
        return false;
    }
    if (!m_file.OpenOrCreate(m_path) || (!existed && m_fileMode != 0 && !m_file.SetMode(m_fileMode))) {
        error = "Could not open the journal " + m_path + ": " + m_file.Error();
        m_file.Close();
        return false;
    }
    // A journal that a power loss could take away again is no journal.
    if (!existed && !xb::SyncDirectoryOf(m_path)) {
        error = "Could not sync the directory of " + m_path + ": " + std::strerror(errno);
        m_file.Close();
        return false;
    }
    // The next transaction is written from the front, over whatever an existing file holds: a
    // journal still to be played back must have been restored before this.
    m_end = 0;
    m_markPending = false;
    return true;
}

std::vector<uint8_t> CXbJournal::EncodeHeader() const
{
    std::vector<uint8_t> page(kHeaderSize, 0);
    std::memcpy(page.data(), kMagic, 4);
    xb::PutLE16(page.data() + 4, kVersion);
    xb::PutLE64(page.data() + 8, m_nonce);
    xb::PutLE32(page.data() + 16, static_cast<uint32_t>(m_start));
    xb::PutLE32(page.data() + kHeaderCrcAt, xb::Crc32(page.data() + 4, kHeaderCrcAt - 4));
    // Without a master the slot stays zero, and ReadHeader takes a length of 0 as no master.
    if (!m_masterWay.empty()) {
        const std::vector<uint8_t> slot = EncodeSlot(m_masterWay, m_masterNonce);
        std::memcpy(page.data() + kSlotOffset, slot.data(), slot.size());
    }
    return page;
}

// Makes the gathered entries durable; the data files may be changed only after it has returned
// true. The first flush of a transaction writes the header too, later ones append. On failure the
// pending entries are kept, so a repeated call tries the same bytes again.
bool CXbJournal::Flush(std::string& error)
{
    if (m_written && m_pending.empty())
        return true;
    if (!OpenFile(error))
        return false;
    bool ok;
    if (!m_written) {
        if (m_pending.empty())
            m_nonce = NewNonce();
        // After the last transaction's entries, so that its header, should
        // a power failure take this one's away, still finds them whole.
        m_start = std::max<uint64_t>(m_end, kHeaderSize);
        // With m_start at 1,040,000 and 10,000 bytes pending, the sum passes 1,048,576 and the
        // transaction starts at 4096 instead. One already starting at 4096 is not limited by this,
        // however large it is.
        if (m_start > kHeaderSize && m_start + m_pending.size() > kWrapBytes) {
            // Starting over overwrites earlier entries: their header must
            // say committed on the disk first.
            if (m_markPending && !m_file.Sync()) {
                error = "Could not sync the journal " + m_path + ": " + m_file.Error();
                return false;
            }
            m_markPending = false;
            m_start = kHeaderSize;
        }
        if (m_start + m_pending.size() > xb::kMaxFileLength) {
            error = "The journal " + m_path + " would pass 2 GB";
            return false;
        }
        std::vector<uint8_t> header = EncodeHeader();
        // At the front, header and entries adjoin and go out in one write.
        if (m_start == kHeaderSize) {
            header.insert(header.end(), m_pending.begin(), m_pending.end());
            ok = m_file.WriteAt(0, header.data(), static_cast<uint32_t>(header.size()));
        } else {
            // One sync serves both writes. If a power failure keeps the header but not the
            // entries, they fail their checks and nothing is played back, which is right because
            // the data files have not been touched yet.
            ok = m_file.WriteAt(0, header.data(), kHeaderSize) &&
                 m_file.WriteAt(m_start, m_pending.data(), static_cast<uint32_t>(m_pending.size()));
        }
        ok = ok && m_file.Sync();
        if (ok) {
            m_written = true;
            m_marked = false;
            m_markPending = false;
            m_end = m_start + m_pending.size();
        }
    } else {
        // The header needs no change: it holds no end, and a reader goes on until an entry does
        // not check out. Older bytes beyond m_end carry another nonce and stop it there.
        ok = m_end + m_pending.size() <= xb::kMaxFileLength &&
             m_file.WriteAt(m_end, m_pending.data(), static_cast<uint32_t>(m_pending.size())) && m_file.Sync();
        if (ok)
            m_end += m_pending.size();
    }
    if (!ok) {
        error = "Could not write the journal " + m_path + ": " + m_file.Error();
        return false;
    }
    m_pending.clear();
    return true;
}

// Before the first Flush the name is only remembered and goes out with the header; afterwards the
// slot alone is written and synced. The master must already be durable by then, because a journal
// naming one that cannot be found counts as stale and is not played back.
bool CXbJournal::SetMaster(const std::string& way, uint64_t masterNonce, std::string& error)
{
    if (way.empty() || way.size() > kMaxMasterPath) {
        error = "The master journal cannot be named from " + m_path;
        return false;
    }
    m_masterWay = way;
    m_masterNonce = masterNonce;
    if (!m_written)
        return true;
    const std::vector<uint8_t> slot = EncodeSlot(way, masterNonce);
    if (!m_file.WriteAt(kSlotOffset, slot.data(), static_cast<uint32_t>(slot.size())) || !m_file.Sync()) {
        error = "Could not write the journal " + m_path + ": " + m_file.Error();
        return false;
    }
    return true;
}

// For a journal without a master this is the moment of commit: from here on Inspect finds nothing
// to restore. When not durable, the mark is left to a later sync, which Flush makes before it
// overwrites old entries and Retire before it removes the file.
bool CXbJournal::MarkCommitted(bool durable, std::string& error)
{
    if (!WriteMagic(m_file, kNoMagic, durable, error))
        return false;
    m_marked = true;
    m_markPending = !durable;
    return true;
}

// Makes the journal live again, with the header and entries the mark left alone, so it must come
// before the next transaction is written. m_marked falls first: even if the write fails, Retire
// will not remove the file.
bool CXbJournal::UnmarkCommitted(std::string& error)
{
    m_marked = false;
    return WriteMagic(m_file, kMagic, true, error);
}

// Ends the transaction but keeps the file open and m_end in place, so the next one is written
// behind this one's entries.
void CXbJournal::Finish()
{
    // A header left live would make a later start-over unsafe: it is marked
    // (only tidying: the transaction is over whatever happens here).
    if (m_written && !m_marked && m_file.IsOpen() && m_file.WriteAt(0, kNoMagic, 4))
        m_markPending = true;
    m_pending.clear();
    m_written = false;
    m_marked = false;
    m_masterWay.clear();
    m_masterNonce = 0;
}

// Lets go of the file without marking it: a journal that is live on the disk stays live and can
// still be played back by Restore.
void CXbJournal::Abandon()
{
    m_file.Close();
    m_pending.clear();
    m_written = false;
    m_marked = false;
    m_markPending = false;
    m_end = 0;
    m_masterWay.clear();
}

bool CXbJournal::Retire(std::string& leftBehind)
{
    // A journal written but not marked may still be needed for playback, so it is closed and left
    // in place. True is returned here without a look at the disk.
    if (!m_file.IsOpen() || (m_written && !m_marked)) {
        Abandon();
        return true;
    }
    // Spent: the last mark durable first, so that the file coming back
    // after a power failure is spent too.
    if (m_markPending)
        m_file.Sync();
    m_file.Close();
    const bool removed = xb::RemoveFile(m_path);
    if (!removed)
        leftBehind = "The spent journal " + m_path + " could not be removed: " + std::strerror(errno);
    Abandon();
    return removed;
}

// Tells what to do with a journal found on disk. A live one is to be restored if it stands alone
// or if its master is live with the same nonce. If the master is gone, committed or a different
// one, the transaction was decided without this journal, which is then stale.
CXbJournal::Verdict CXbJournal::Inspect(const std::string& path)
{
    const Header header = ReadHeaderOf(path);
    if (!header.valid)
        return Verdict::kNothing;
    if (header.masterWay.empty())
        return Verdict::kRestore;
    const std::string master = xb::ResolvePath(xb::DirectoryOf(path), header.masterWay);
    const Master info = ReadMaster(master);
    return info.valid && info.live && info.nonce == header.masterNonce ? Verdict::kRestore : Verdict::kStale;
}

// An empty result means the journal is not live or names no master; nonce is then left as it was.
std::string CXbJournal::MasterOf(const std::string& path, uint64_t* nonce)
{
    const Header header = ReadHeaderOf(path);
    if (!header.valid || header.masterWay.empty())
        return std::string();
    if (nonce != nullptr)
        *nonce = header.masterNonce;
    return xb::ResolvePath(xb::DirectoryOf(path), header.masterWay);
}

// Puts the files back in two passes and, with clear, marks the journal spent at the end. It does
// not ask the master, so Inspect has to come first: a stale journal would be played back too. A
// journal that is not live counts as success.
int CXbJournal::Restore(const std::string& path, CXbRestoreTarget& target, bool clear, std::string& error)
{
    CXbDiskFile file;
    if (!file.OpenExisting(path, clear)) {
        error = "Could not open the journal " + path + ": " + file.Error();
        return kXbErrOpen;
    }
    const Header header = ReadHeader(file);
    if (!header.valid)
        return kXbSuccess;
    EntryReader reader(file, header.nonce);
    // First every entry is checked, and the length of each file before the
    // transaction gathered: pages are put back only inside those lengths.
    struct FileState
    {
        bool hasLength = false;
        bool whole = false;  // put back whole: its pages count for nothing
        uint32_t length = 0;
    };
    std::map<std::string, FileState> files;
    uint64_t end = header.start;
    Entry entry;
    // Ends at the first entry that does not check out. Such an entry was never completely flushed,
    // so the change it was to cover had not been made. A break in the loop likewise leaves end
    // before the entry concerned, and the second pass stops there.
    while (reader.Read(end, entry)) {
        if (files.count(entry.name) == 0 && files.size() == kMaxFiles)
            break;
        FileState& state = files[entry.name];
        if (entry.type == kEntryFile) {
            uint8_t length[4];
            if (entry.payload < 4 || !file.ReadAt(entry.payloadAt, length, 4))
                break;
            // The first length noted is the one from before the transaction; later ones may
            // already reflect its changes.
            if (!state.hasLength) {
                state.hasLength = true;
                state.length = xb::GetLE32(length);
            }
        } else if (entry.type == kEntryWhole) {
            state.hasLength = true;
            state.whole = true;
            state.length = entry.payload;
        } else if (entry.payload < 4) {
            break;
        }
        end = entry.next;
    }
    // The first pass kept no payloads, so each entry is read and checked again here; one that no
    // longer checks out is a read error and not the journal's end.
    for (uint64_t at = header.start; at < end; at = entry.next) {
        if (!reader.Read(at, entry)) {
            error = "Could not read the journal " + path + " again";
            return kXbErrRead;
        }
        const FileState& state = files[entry.name];
        bool ok = true;
        if (entry.type == kEntryWhole) {
            ok = PlayBytes(reader, entry.payloadAt, entry.payload, target, entry.name, 0);
        } else if (entry.type == kEntryPage && state.hasLength && !state.whole) {
            uint8_t offsetBytes[4];
            if (!file.ReadAt(entry.payloadAt, offsetBytes, 4)) {
                error = "Could not read the journal " + path;
                return kXbErrRead;
            }
            const uint64_t offset = xb::GetLE32(offsetBytes);
            const uint32_t length = entry.payload - 4;
            // A range that crosses the old end is skipped whole: with an old length of 10,000,
            // 4096 bytes at offset 8192 end at 12,288 and are not put back, while 1808 bytes there
            // are. The sum is in 64 bits and cannot wrap.
            if (offset + length <= state.length)
                ok = PlayBytes(reader, entry.payloadAt + 4, length, target, entry.name, static_cast<uint32_t>(offset));
        }
        if (!ok) {
            error = "Could not restore " + entry.name + " from the journal " + path;
            return kXbErrWrite;
        }
    }
    // Lengths come after the bytes, so whatever was written in between, each file ends at its old
    // length.
    for (const auto& [name, state] : files) {
        if (state.hasLength && !target.RestoreLength(name, state.length)) {
            error = "Could not restore the length of " + name + " from the journal " + path;
            return kXbErrWrite;
        }
    }
    // The restored files must be on the disk before the journal is marked spent; otherwise a power
    // failure could leave them half restored with no journal to repeat from. Repeating a playback
    // is harmless, as it writes the same bytes.
    if (!target.FinishRestore()) {
        error = "Could not sync the files restored from the journal " + path;
        return kXbErrWrite;
    }
    if (!clear)
        return kXbSuccess;
    std::string ignored;
    if (!WriteMagic(file, kNoMagic, true, ignored)) {
        error = "Could not mark the journal " + path + " as played back";
        return kXbErrWrite;
    }
    file.Close();
    // Comes after this journal's own mark: while it was live it still named the master, which
    // would have kept the master from being removed.
    if (!header.masterWay.empty())
        xb::RemoveMasterIfUnused(xb::ResolvePath(xb::DirectoryOf(path), header.masterWay), header.masterNonce);
    return kXbSuccess;
}

// Makes a new master under an unused name, listing the journals that are to commit together, and
// leaves it open and locked. It has to succeed before any journal names it through SetMaster, with
// the nonce drawn here.
bool CXbMasterJournal::Create(const std::string& directory, const std::string& tableName,
                              const std::vector<std::string>& journals, unsigned int mode, std::string& error)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    m_path.clear();
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        uint64_t bits = NewNonce();
        std::string name = tableName + "-";
        // Six base-62 digits of a fresh random number, lowest first.
        for (int i = 0; i < 6; ++i, bits /= 62)
            name += letters[bits % 62];
        const std::string path = directory + "/" + name + kMasterExtension;
        if (!m_file.CreateNew(path)) {
            // A name already taken just costs an attempt; any other failure to create ends the
            // search at once.
            if (xb::PathExists(path))
                continue;
            error = "Could not create the master journal " + path + ": " + m_file.Error();
            return false;
        }
        // Locked before anything else: a writing open elsewhere that finds
        // it first and takes it for a leftover unlinks it, and then it is
        // no longer ours.
        if (m_file.LockExclusive() && m_file.IsLinked())
            m_path = path;
        else
            m_file.Close();
    }
    if (!m_path.empty() && !m_file.SetMode(mode != 0 ? mode : 0600)) {
        error = "Could not set the mode of the master journal " + m_path + ": " + m_file.Error();
        m_file.Close();
        xb::RemoveFile(m_path);
        m_path.clear();
        return false;
    }
    if (m_path.empty()) {
        error = "Could not create a master journal in " + directory;
        return false;
    }
    m_nonce = NewNonce();
    std::vector<uint8_t> bytes(16, 0);
    std::memcpy(bytes.data(), kMasterMagic, 4);
    xb::PutLE32(bytes.data() + 4, static_cast<uint32_t>(journals.size()));
    xb::PutLE64(bytes.data() + 8, m_nonce);
    for (const std::string& journal : journals) {
        // Stored relative to the master's folder, which is where ReadMaster resolves them from.
        const std::string way = xb::RelativePath(directory, journal);
        const uint16_t length = static_cast<uint16_t>(std::min<size_t>(way.size(), 0xFFFF));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.insert(bytes.end(), way.begin(), way.begin() + length);
    }
    bytes.resize(bytes.size() + 4);
    // One journal with a 9-character path gives 16 + 2 + 9 + 4 = 31 bytes, and the checksum covers
    // the 23 from byte 4 up to itself.
    xb::PutLE32(bytes.data() + bytes.size() - 4, xb::Crc32(bytes.data() + 4, bytes.size() - 8));
    const bool written = m_file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) && m_file.Sync();
    if (!written || !xb::SyncDirectoryOf(m_path)) {
        error = written ? "Could not sync the directory of the master journal " + m_path + ": " + std::strerror(errno)
                        : "Could not write the master journal " + m_path + ": " + m_file.Error();
        m_file.Close();
        xb::RemoveFile(m_path);
        m_path.clear();
        return false;
    }
    return true;
}

// Marking committed decides for all journals naming this master at once: Inspect then calls each
// of them stale. Passing false makes the master live again, and them with it. Either way the
// change is synced before it returns.
bool CXbMasterJournal::Mark(bool committed, std::string& error)
{
    return WriteMagic(m_file, committed ? kNoMagic : kMasterMagic, true, error);
}

// True also covers a master left in place because a live journal still names it; false means the
// removal itself failed.
bool CXbMasterJournal::Release(std::string& error)
{
    m_file.Close();
    const bool removed = m_path.empty() || xb::RemoveMasterIfUnused(m_path, m_nonce);
    if (!removed)
        error = "The master journal " + m_path + " could not be removed: " + std::strerror(errno);
    m_path.clear();
    return removed;
}

// For callers that can do nothing about a failure: a master left behind is picked up by
// RemoveOrphanMasters later.
void CXbMasterJournal::Release()
{
    std::string ignored;
    Release(ignored);
}

namespace xb {

bool RemoveMasterIfUnused(const std::string& path, uint64_t nonce)
{
    // Only a master of this nonce is ever removed: a journal cannot make
    // the kit delete a file that is not the master it names.
    const Master master = ReadMaster(path);
    // Leaving the file alone counts as success. A master that a live journal still names must
    // stay, since without it that journal would turn stale and never be played back.
    if (!master.valid || master.nonce != nonce || NamedByAJournal(path, master))
        return true;
    return RemoveFile(path);
}

void RemoveOrphanMasters(const std::string& directory)
{
    for (const std::string& name : NamesIn(directory)) {
        const std::string path = directory + "/" + name;
        if (!EndsWith(name, kMasterExtension) || !IsRegularFile(path))
            continue;
        // Held by a commit under way (here or in another process): not
        // ours to judge. Holding the lock keeps such a commit from taking
        // it over while it is judged.
        CXbDiskFile file;
        if (!file.OpenExisting(path, true) || !file.LockExclusive())
            continue;
        // One that never got whole, or that no live journal names, decides
        // nothing any more.
        const Master master = ReadMaster(path);
        // A master just created, whose journals do not name it yet, looks the same as an orphan
        // here; the lock taken above is what tells them apart.
        if (!master.valid || !NamedByAJournal(path, master))
            RemoveFile(path);
    }
}

// True means nothing is left at the path. A journal still to be restored is refused, as is
// something that is not a regular file; a stale journal or one with no valid header is removed.
bool RemoveSpentJournal(const std::string& path)
{
    if (!PathExists(path))
        return true;
    if (IsSymbolicLink(path))
        return RemoveFile(path);  // the link only: whatever it points at stays
    if (!IsRegularFile(path) || CXbJournal::Inspect(path) == CXbJournal::Verdict::kRestore)
        return false;
    return RemoveFile(path);
}

}  // namespace xb
