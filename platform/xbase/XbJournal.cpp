#include "XbJournal.h"

#include "XbBytes.h"
#include "XBase.h"

#include "KRFile.h"

#include <chrono>
#include <cstring>
#include <map>
#include <random>

namespace {

constexpr uint32_t kHeaderSize = 4096;
constexpr uint32_t kSlotOffset = 32;
constexpr uint32_t kMaxMasterPath = kHeaderSize - kSlotOffset - 16;
constexpr uint32_t kEntryHead = 16;
constexpr uint8_t kMagic[4] = {'K', 'R', 'J', '1'};
constexpr uint8_t kMasterMagic[4] = {'K', 'R', 'M', '1'};
constexpr uint8_t kNoMagic[4] = {0, 0, 0, 0};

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
    return ((static_cast<uint64_t>(device()) << 32) ^ device() ^ now) | 1u;
}

// What the first page of a journal says.
struct Header
{
    bool valid = false;      // live magic and a good checksum
    uint64_t nonce = 0;
    std::string masterPath;  // empty when no master is named
    uint64_t masterNonce = 0;
};

Header ReadHeader(CXbDiskFile& file)
{
    Header header;
    uint8_t page[kHeaderSize];
    if (file.Size() < kHeaderSize || !file.ReadAt(0, page, kHeaderSize))
        return header;
    if (std::memcmp(page, kMagic, 4) != 0 || xb::GetLE32(page + 16) != xb::Crc32(page + 4, 12))
        return header;
    header.valid = true;
    header.nonce = xb::GetLE64(page + 8);
    const uint32_t length = xb::GetLE32(page + kSlotOffset);
    if (length == 0 || length > kMaxMasterPath)
        return header;
    const uint32_t crcAt = kSlotOffset + 12 + length;
    if (xb::GetLE32(page + crcAt) != xb::Crc32(page + kSlotOffset, crcAt - kSlotOffset))
        return header;  // a slot that does not check out names no master
    header.masterNonce = xb::GetLE64(page + kSlotOffset + 4);
    header.masterPath.assign(reinterpret_cast<const char*>(page + kSlotOffset + 12), length);
    return header;
}

// The journals a master lists; false when the master is absent, damaged,
// another one than the nonce says, or (unless committedToo) committed.
bool ReadMaster(const std::string& path, uint64_t nonce, bool committedToo, std::vector<std::string>* children)
{
    CXbDiskFile file;
    if (!xb::IsRegularFile(path) || !file.OpenExisting(path, false))
        return false;
    const uint64_t size = file.Size();
    if (size < 20 || size > 1u << 24)
        return false;
    std::vector<uint8_t> bytes(size);
    if (!file.ReadAt(0, bytes.data(), static_cast<uint32_t>(size)))
        return false;
    const bool live = std::memcmp(bytes.data(), kMasterMagic, 4) == 0;
    const bool committed = std::memcmp(bytes.data(), kNoMagic, 4) == 0;
    if (!(live || (committedToo && committed)) ||
        xb::GetLE32(bytes.data() + size - 4) != xb::Crc32(bytes.data() + 4, size - 8) ||
        xb::GetLE64(bytes.data() + 8) != nonce)
        return false;
    const uint32_t count = xb::GetLE32(bytes.data() + 4);
    uint64_t at = 16;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 2 > size - 4)
            return false;
        const uint16_t length = xb::GetLE16(bytes.data() + at);
        if (at + 2 + length > size - 4)
            return false;
        if (children != nullptr)
            children->emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 2), length);
        at += 2u + length;
    }
    return true;
}

bool ValidName(const uint8_t* name, uint32_t length)
{
    if (length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == 0)
            return false;
    return true;
}

bool WriteMagic(CXbDiskFile& file, const uint8_t* magic, std::string& error)
{
    if (!file.WriteAt(0, magic, 4) || !file.Sync()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace

CXbJournal::CXbJournal(std::string path) : m_path(std::move(path)) {}

CXbJournal::~CXbJournal() = default;

void CXbJournal::AddEntry(uint8_t type, const std::string& name, const uint8_t* head, uint32_t headLength,
                          const uint8_t* bytes, uint32_t length)
{
    if (!m_written && m_pending.empty())
        m_nonce = NewNonce();
    const uint32_t nameLength = static_cast<uint32_t>(std::min<size_t>(name.size(), 255));
    const uint32_t payload = headLength + length;
    const size_t start = m_pending.size();
    m_pending.resize(start + kEntryHead + nameLength + payload + 4);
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
    const uint32_t covered = kEntryHead + nameLength + payload;
    xb::PutLE32(p + covered, xb::Crc32(p, covered));
}

void CXbJournal::NoteFile(const std::string& name, uint32_t originalLength)
{
    uint8_t head[4];
    xb::PutLE32(head, originalLength);
    AddEntry(kEntryFile, name, head, 4, nullptr, 0);
}

void CXbJournal::NotePage(const std::string& name, uint32_t offset, const uint8_t* bytes, uint32_t length)
{
    uint8_t head[4];
    xb::PutLE32(head, offset);
    AddEntry(kEntryPage, name, head, 4, bytes, length);
}

void CXbJournal::NoteWholeFile(const std::string& name, const std::string& bytes)
{
    AddEntry(kEntryWhole, name, nullptr, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
             static_cast<uint32_t>(bytes.size()));
}

bool CXbJournal::OpenFile(std::string& error)
{
    if (m_file.IsOpen())
        return true;
    const bool existed = xb::PathExists(m_path);
    if (existed && !xb::IsRegularFile(m_path)) {
        error = m_path + " is not a regular file";
        return false;
    }
    if (!m_file.OpenOrCreate(m_path)) {
        error = m_file.Error();
        return false;
    }
    // A journal that a power loss could take away again is no journal.
    if (!existed && !xb::SyncDirectoryOf(m_path)) {
        error = "Could not sync the directory of " + m_path;
        m_file.Close();
        return false;
    }
    return true;
}

bool CXbJournal::Flush(std::string& error)
{
    if (m_written && m_pending.empty())
        return true;
    if (!OpenFile(error))
        return false;
    if (!m_written) {
        if (m_pending.empty())
            m_nonce = NewNonce();
        std::vector<uint8_t> bytes(kHeaderSize, 0);
        std::memcpy(bytes.data(), kMagic, 4);
        xb::PutLE16(bytes.data() + 4, 1);
        xb::PutLE64(bytes.data() + 8, m_nonce);
        xb::PutLE32(bytes.data() + 16, xb::Crc32(bytes.data() + 4, 12));
        bytes.insert(bytes.end(), m_pending.begin(), m_pending.end());
        if (!m_file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) ||
            (m_file.Size() > bytes.size() && !m_file.Truncate(bytes.size())) || !m_file.Sync()) {
            error = m_file.Error();
            return false;
        }
        m_written = true;
        m_end = bytes.size();
    } else {
        if (m_end + m_pending.size() > xb::kMaxFileLength ||
            !m_file.WriteAt(m_end, m_pending.data(), static_cast<uint32_t>(m_pending.size())) || !m_file.Sync()) {
            error = m_file.Error();
            return false;
        }
        m_end += m_pending.size();
    }
    m_pending.clear();
    return true;
}

bool CXbJournal::SetMaster(const std::string& masterPath, uint64_t masterNonce, std::string& error)
{
    if (masterPath.size() > kMaxMasterPath) {
        error = "The master journal path is too long: " + masterPath;
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(masterPath.size());
    std::vector<uint8_t> slot(16 + length);
    xb::PutLE32(slot.data(), length);
    xb::PutLE64(slot.data() + 4, masterNonce);
    std::memcpy(slot.data() + 12, masterPath.data(), length);
    xb::PutLE32(slot.data() + 12 + length, xb::Crc32(slot.data(), 12 + length));
    if (!m_file.WriteAt(kSlotOffset, slot.data(), static_cast<uint32_t>(slot.size())) || !m_file.Sync()) {
        error = m_file.Error();
        return false;
    }
    return true;
}

bool CXbJournal::MarkCommitted(std::string& error)
{
    return WriteMagic(m_file, kNoMagic, error);
}

bool CXbJournal::UnmarkCommitted(std::string& error)
{
    return WriteMagic(m_file, kMagic, error);
}

void CXbJournal::Finish()
{
    // Only tidying: the journal is no longer live whatever happens here.
    if (m_file.IsOpen() && m_file.Size() > 0)
        m_file.Truncate(0);
    m_pending.clear();
    m_written = false;
    m_end = 0;
}

void CXbJournal::Abandon()
{
    m_file.Close();
    m_pending.clear();
    m_written = false;
    m_end = 0;
}

void CXbJournal::RemoveIfEmpty()
{
    m_file.Close();
    if (xb::IsRegularFile(m_path)) {
        CXbDiskFile probe;
        if (probe.OpenExisting(m_path, false) && probe.Size() == 0) {
            probe.Close();
            xb::RemoveFile(m_path);
        }
    }
}

CXbJournal::Verdict CXbJournal::Inspect(const std::string& path)
{
    CXbDiskFile file;
    if (!xb::IsRegularFile(path) || !file.OpenExisting(path, false))
        return Verdict::kNothing;
    const Header header = ReadHeader(file);
    if (!header.valid)
        return Verdict::kNothing;
    if (header.masterPath.empty())
        return Verdict::kRestore;
    return ReadMaster(header.masterPath, header.masterNonce, false, nullptr) ? Verdict::kRestore : Verdict::kStale;
}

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
    const uint64_t size = file.Size();
    std::map<std::string, uint32_t> lengths;
    uint64_t at = kHeaderSize;
    std::vector<uint8_t> entry;
    while (size - at >= kEntryHead + 4 + 1) {
        uint8_t head[kEntryHead];
        if (!file.ReadAt(at, head, kEntryHead))
            break;
        const uint8_t type = head[0];
        const uint32_t nameLength = head[1];
        const uint64_t payload = xb::GetLE32(head + 4);
        if (type < kEntryFile || type > kEntryWhole || xb::GetLE64(head + 8) != header.nonce ||
            nameLength + payload + 4 > size - at - kEntryHead)
            break;
        const uint64_t total = kEntryHead + nameLength + payload + 4;
        entry.resize(total);
        if (!file.ReadAt(at, entry.data(), static_cast<uint32_t>(total)) ||
            xb::GetLE32(entry.data() + total - 4) != xb::Crc32(entry.data(), total - 4) ||
            !ValidName(entry.data() + kEntryHead, nameLength))
            break;
        const std::string name(reinterpret_cast<const char*>(entry.data() + kEntryHead), nameLength);
        const uint8_t* body = entry.data() + kEntryHead + nameLength;
        bool ok = true;
        if (type == kEntryFile && payload >= 4) {
            lengths.emplace(name, xb::GetLE32(body));
        } else if (type == kEntryPage && payload >= 4) {
            ok = target.RestoreBytes(name, xb::GetLE32(body), body + 4, static_cast<uint32_t>(payload - 4));
        } else if (type == kEntryWhole) {
            ok = target.RestoreBytes(name, 0, body, static_cast<uint32_t>(payload));
            lengths[name] = static_cast<uint32_t>(payload);
        }
        if (!ok) {
            error = "Could not restore " + name + " from the journal " + path;
            return kXbErrWrite;
        }
        at += total;
    }
    for (const auto& [name, length] : lengths) {
        if (!target.RestoreLength(name, length)) {
            error = "Could not restore the length of " + name + " from the journal " + path;
            return kXbErrWrite;
        }
    }
    if (!target.FinishRestore()) {
        error = "Could not sync the files restored from the journal " + path;
        return kXbErrWrite;
    }
    if (!clear)
        return kXbSuccess;
    std::string ignored;
    if (!WriteMagic(file, kNoMagic, ignored)) {
        error = "Could not mark the journal " + path + " as played back";
        return kXbErrWrite;
    }
    file.Truncate(0);
    file.Close();
    if (!header.masterPath.empty())
        xb::RemoveMasterIfUnused(header.masterPath, header.masterNonce);
    return kXbSuccess;
}

void CXbJournal::Clear(const std::string& path)
{
    CXbDiskFile file;
    if (!file.OpenExisting(path, true))
        return;
    const Header header = ReadHeader(file);
    file.Truncate(0);
    file.Close();
    if (header.valid && !header.masterPath.empty())
        xb::RemoveMasterIfUnused(header.masterPath, header.masterNonce);
}

namespace xb {

bool CreateMasterJournal(const std::string& directory, const std::vector<std::string>& children,
                         std::string& path, uint64_t& nonce, std::string& error)
{
    CKRString name;
    if (!CKRFile::GetTempFilename(name, CKRString(CKRString::kConstructUTF8, directory.c_str()))) {
        error = "Could not create a master journal in " + directory;
        return false;
    }
    path = name.GetSafeStringPtr();
    nonce = NewNonce();
    std::vector<uint8_t> bytes(16, 0);
    std::memcpy(bytes.data(), kMasterMagic, 4);
    PutLE32(bytes.data() + 4, static_cast<uint32_t>(children.size()));
    PutLE64(bytes.data() + 8, nonce);
    for (const std::string& child : children) {
        const uint16_t length = static_cast<uint16_t>(std::min<size_t>(child.size(), 0xFFFF));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.insert(bytes.end(), child.begin(), child.begin() + length);
    }
    bytes.resize(bytes.size() + 4);
    PutLE32(bytes.data() + bytes.size() - 4, Crc32(bytes.data() + 4, bytes.size() - 8));
    CXbDiskFile file;
    const bool ok = file.OpenExisting(path, true) &&
                    file.WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) && file.Sync() &&
                    SyncDirectoryOf(path);
    if (!ok) {
        error = "Could not write the master journal " + path + ": " + file.Error();
        file.Close();
        RemoveFile(path);
        return false;
    }
    return true;
}

bool MarkMasterCommitted(const std::string& path, bool committed, std::string& error)
{
    CXbDiskFile file;
    if (!file.OpenExisting(path, true)) {
        error = file.Error();
        return false;
    }
    return WriteMagic(file, committed ? kNoMagic : kMasterMagic, error);
}

void RemoveMasterIfUnused(const std::string& path, uint64_t nonce)
{
    // Only a master of this nonce is ever removed: a journal cannot make
    // the kit delete a file that is not the master it names.
    std::vector<std::string> children;
    if (!ReadMaster(path, nonce, true, &children))
        return;
    for (const std::string& child : children) {
        CXbDiskFile journal;
        if (!IsRegularFile(child) || !journal.OpenExisting(child, false))
            continue;
        const Header header = ReadHeader(journal);
        if (header.valid && header.masterPath == path && header.masterNonce == nonce)
            return;  // still needed to decide that journal's fate
    }
    RemoveFile(path);
}

}  // namespace xb
