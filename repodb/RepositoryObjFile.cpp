// The repository object file: one repository of one branch with all its
// files, their versions, check-outs, shares, rename information, custom
// field values and workflow state, and a short entry per sub-repository.
// Version 8 is written; versions 1 to 8 are read with the defaults their
// missing fields take.
#include "RepositoryDatabase.h"

#include "RepositoryFileFrame.h"
#include "RepositoryFileScratch.h"
#include "RepositoryObjFileImages.h"

#include "KRFile.h"
#include "KRLogFront.h"
#include "KRLogSink.h"
#include "KRStringList.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCheckoutInfo.h"
#include "SCMCustomFieldValue.h"
#include "SCMVersionInfo.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr char kLetter = 'r';
constexpr unsigned int kMaxCommentChars = 4096;
constexpr char kWorkDirLocationSeparator = '|';  // g_cszWorkDirLocationSeparator

// Smallest stored forms, for checking a stored count against what remains.
constexpr unsigned int kMinFileBytes = 4 + 1 + 4 + 4 + 4 + 9 + 9 + 4 + 2 + 2 + 4 + 4;
constexpr unsigned int kMinVersionBytes = 4 + 4 + 9 + 2 + 4;
constexpr unsigned int kMinCheckoutBytes = 4 + 4 + 9 + 4 + 4 + 1;
constexpr unsigned int kMinSubEntryBytes = 4 + 4 + 4 + 4;

unsigned int ReadCount(CKRReqBuffer& buffer, unsigned int minItemBytes)
{
    unsigned int count = 0;
    buffer.GetDetail(&count);
    buffer.CheckCountFits(count, minItemBytes);  // throws on a strict buffer
    return count;
}

// ---- writing ----

// The stored form of the files, written straight into the file's image:
// the request buffer's own appends cost several calls each, many times the
// few bytes most fields have, and a repository is written again at every
// change of any of its files. The forms are the request buffer's in UTF-8
// mode (little-endian numbers; a text as its byte count and its bytes; a
// date as its set byte and its seconds). The image's memory is a scratch
// buffer kept from write to write: it is grown, never shrunk or cleared,
// so a rewrite of a file of the same size touches no new pages.
class FileForm
{
public:
    // Appends to bytes from `used` on; what stands beyond is overwritten.
    FileForm(std::vector<unsigned char>& bytes, size_t used) : m_bytes(bytes), m_used(used) {}
    FileForm(const FileForm&) = delete;
    FileForm& operator=(const FileForm&) = delete;

    FileForm& operator+=(unsigned char value)
    {
        *Room(1) = value;
        return *this;
    }
    FileForm& operator+=(short value) { return Put<2>(static_cast<uint16_t>(value)); }
    FileForm& operator+=(unsigned short value) { return Put<2>(value); }
    FileForm& operator+=(unsigned int value) { return Put<4>(value); }
    FileForm& operator+=(const CKRString& text)
    {
        const unsigned int length = text.GetLength();
        Put<4>(length);
        Append(text.GetSafeStringPtr(), length);
        return *this;
    }
    FileForm& operator+=(const CVKBaseDateTime& date)
    {
        *Room(1) = DateSetByte::Of(date);
        const double seconds = date.GetSeconds();
        uint64_t bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        return Put<8>(bits);
    }
    // An empty text: its byte count alone.
    void AddEmptyText() { Put<4>(0); }
    // The values in the form of the table files' writer.
    void AddCustomFieldValues(const CSCMCustomFieldValueList* values)
    {
        if (values == nullptr || values->GetCount() == 0) {
            Put<4>(0);
            return;
        }
        CKRReqBuffer buffer;
        CRepositoryDatabase::WriteCustomFieldValuesToTableFileBuffer(values, buffer);
        Append(buffer.GetBufferPtr() + CKRReqBuffer::kHeaderSize, buffer.GetLength() - CKRReqBuffer::kHeaderSize);
    }
    void Append(const void* bytes, size_t count)
    {
        if (count > 0)
            std::memcpy(Room(count), bytes, count);
    }
    // The bytes written from the start of the buffer.
    size_t Used() const { return m_used; }

private:
    // The set byte of a date as the date writes it (any value, not only 0
    // and 1, which a damaged file may have left).
    struct DateSetByte : CVKBaseDateTime
    {
        static unsigned char Of(const CVKBaseDateTime& date) { return date.*(&DateSetByte::m_set); }
    };

    template <unsigned int kWidth>
    FileForm& Put(uint64_t value)
    {
        unsigned char* out = Room(kWidth);
        for (unsigned int i = 0; i < kWidth; ++i)
            out[i] = static_cast<unsigned char>(value >> (8 * i));
        return *this;
    }
    unsigned char* Room(size_t count)
    {
        if (__builtin_expect(m_used + count > m_bytes.size(), 0))
            Grow(count);
        unsigned char* at = m_bytes.data() + m_used;
        m_used += count;
        return at;
    }
    [[gnu::noinline]] void Grow(size_t count) { m_bytes.resize(std::max(2 * m_bytes.size(), m_used + count + 4096)); }

    std::vector<unsigned char>& m_bytes;  // the image; its size is what is allocated
    size_t m_used;                        // bytes written
};

// The elements of an owning pointer list, element i at [i - 1]: a list
// keeps its slots side by side (LArray's storage, GetItemPtr), and nothing
// changes the lists while a file is written. A write goes through every
// element of a large repository, and the checked fetch of each costs
// several calls. Null for an empty list.
template <class T>
const T* const* ElementsOf(const LList& list)
{
    return list.GetCount() > 0 ? static_cast<const T* const*>(list.GetItemPtr(1)) : nullptr;
}

void WriteVersion(FileForm& b, const CSCMVersionInfo& v)
{
    b += static_cast<unsigned int>(v.m_nLocalVersion);
    b += static_cast<unsigned int>(v.m_nContentCRC);
    b += v.m_internalVersion;
    b += v.m_date;
    b += static_cast<unsigned short>(v.m_nFlags & 0x0FFF);
    b += v.m_altVersion;
    b += static_cast<unsigned int>(v.m_nSourceBranch);
    b.AddEmptyText();  // spare text
    b += static_cast<unsigned int>(v.m_nPromoteSourceBranch);
    b += static_cast<unsigned int>(v.m_nStateID);
}

void WriteCheckout(FileForm& b, const CSCMCheckoutInfo& c)
{
    b += c.m_version;
    b += c.m_userName;
    b += c.m_checkoutDate;
    CKRString joined(c.m_location);
    if (!c.m_computer.IsEmpty()) {
        joined += kWorkDirLocationSeparator;
        joined += c.m_computer;
    }
    b += joined;
    b += c.m_requestText;
    b += static_cast<unsigned char>(c.m_nFlags);
    if ((c.m_nFlags & (CSCMCheckoutInfo::kKind1 | CSCMCheckoutInfo::kKind2)) != 0) {
        b += static_cast<unsigned int>(c.m_nRelatedBranchID);
        b += c.m_relatedVersion;
    }
}

void WriteFile(FileForm& b, const CRepositoryFile& f)
{
    b += static_cast<unsigned int>(f.m_nDBRecordID);
    b += static_cast<unsigned char>(f.m_bMarkedForDeletion);
    b += static_cast<unsigned int>(f.m_nFlags);
    b += f.m_name;
    b += f.m_currentVersion;
    b += f.m_modifiedDate;
    b += f.m_checkinDate;
    b += static_cast<unsigned int>(f.m_nSize);
    b += static_cast<short>(f.m_nFileType);
    b += static_cast<short>(f.m_nKeywordExpansion);

    const unsigned int versionCount = f.m_versions.GetCount();
    b += versionCount;
    const CSCMVersionInfo* const* versions = ElementsOf<CSCMVersionInfo>(f.m_versions);
    for (unsigned int i = 0; i < versionCount; ++i)
        WriteVersion(b, *versions[i]);

    const CSCMCheckoutInfoList* checkouts = f.GetCheckoutList();
    const unsigned int checkoutCount = checkouts != nullptr ? checkouts->GetCount() : 0;
    b += checkoutCount;
    for (unsigned int i = 1; i <= checkoutCount; ++i)
        WriteCheckout(b, *checkouts->FetchSCMCheckoutInfoAt(i));

    const CKRStringList* shared = f.GetSharedFileList();
    const bool isShare = (f.m_nFlags & (CRepositoryFile::kShare | CRepositoryFile::kShareBase)) != 0;
    const unsigned int sharedCount = isShare && shared != nullptr ? shared->GetCount() : 0;
    b += sharedCount;
    for (unsigned int i = 1; i <= sharedCount; ++i)
        b += *shared->GetStringAt(i);

    const CRepositoryFileExtendedInfo* info = f.GetExtendedInfo();
    b += static_cast<unsigned char>(info != nullptr ? 1 : 0);
    if (info != nullptr) {
        b += info->m_archiveName;
        b += info->m_renameDate;
    }

    b.AddCustomFieldValues(f.GetCustomFieldValues());
    b += f.GetFileState(CKRString());
}

// Writing a large repository walks thousands of files, each a chain of
// heap blocks (the file, its version list, each version, their texts) laid
// out wherever they were made, and waits on loading those blocks far longer
// than it takes to write their bytes. The walk hands out the files in their
// order and, a few files ahead of the one handed out, asks for their blocks
// in stages, each stage following the pointers that the stage before
// brought in, so the loads overlap.
class FileWalk
{
public:
    explicit FileWalk(const CRepositoryFileList& files)
        : m_files(ElementsOf<CRepositoryFile>(files)), m_count(files.GetCount())
    {
        for (unsigned int i = 1; i <= std::min(m_count, kFileAhead); ++i)
            Take(i);
    }
    FileWalk(const FileWalk&) = delete;
    FileWalk& operator=(const FileWalk&) = delete;

    // File i (1-based); i runs from 1 up to the count, one step per call.
    const CRepositoryFile* At(unsigned int i)
    {
        if (i + kFileAhead <= m_count)
            Take(i + kFileAhead);
        if (const CRepositoryFile* file = Ahead(i, kMembersAhead))
            Members(*file);
        if (const CRepositoryFile* file = Ahead(i, kVersionsAhead))
            Versions(*file);
        if (const CRepositoryFile* file = Ahead(i, kVersionTextsAhead))
            VersionTexts(*file);
        return m_ahead[i % kKept];
    }

private:
    static constexpr unsigned int kFileAhead = 16;
    static constexpr unsigned int kMembersAhead = 12;
    static constexpr unsigned int kVersionsAhead = 8;
    static constexpr unsigned int kVersionTextsAhead = 4;
    static constexpr unsigned int kKept = 32;          // more than kFileAhead + 1
    static constexpr unsigned int kVersionsAsked = 4;  // of each file, the first few
    static constexpr size_t kLine = 64;

    void Take(unsigned int i)
    {
        const CRepositoryFile* file = m_files[i - 1];
        m_ahead[i % kKept] = file;
        Lines(file, sizeof(CRepositoryFile));
    }
    const CRepositoryFile* Ahead(unsigned int i, unsigned int distance) const
    {
        return i + distance <= m_count ? m_ahead[(i + distance) % kKept] : nullptr;
    }
    static void Lines(const void* block, size_t bytes)
    {
        const auto* at = static_cast<const char*>(block);
        for (size_t offset = 0; offset < bytes; offset += kLine)
            __builtin_prefetch(at + offset);
    }
    static void Text(const CKRString& text) { __builtin_prefetch(text.GetBufferPtr()); }
    static void Members(const CRepositoryFile& file)
    {
        Text(file.m_name);
        Text(file.m_currentVersion);
        if (file.m_versions.GetCount() > 0)
            __builtin_prefetch(file.m_versions.GetItemPtr(1));
        __builtin_prefetch(file.GetCheckoutList());
        __builtin_prefetch(file.GetSharedFileList());
        __builtin_prefetch(file.GetExtendedInfo());
        __builtin_prefetch(file.GetCustomFieldValues());
    }
    static unsigned int VersionsAsked(const CRepositoryFile& file)
    {
        return std::min(file.m_versions.GetCount(), kVersionsAsked);
    }
    static void Versions(const CRepositoryFile& file)
    {
        const CSCMVersionInfo* const* versions = ElementsOf<CSCMVersionInfo>(file.m_versions);
        for (unsigned int v = 0; v < VersionsAsked(file); ++v)
            Lines(versions[v], sizeof(CSCMVersionInfo));
    }
    static void VersionTexts(const CRepositoryFile& file)
    {
        const CSCMVersionInfo* const* versions = ElementsOf<CSCMVersionInfo>(file.m_versions);
        for (unsigned int v = 0; v < VersionsAsked(file); ++v) {
            const CSCMVersionInfo* version = versions[v];
            Text(version->m_internalVersion);
            Text(version->m_altVersion);
        }
    }

    const CRepositoryFile* const* m_files;         // the files written, in their order
    unsigned int m_count;                          // how many
    const CRepositoryFile* m_ahead[kKept] = {};  // file i at i % kKept, up to kFileAhead on
};

// True when file a may stand before b in a list ordered by name, as the
// list's Compare tells. Names alike up to an ASCII difference are told from
// their bytes (folded as the case-insensitive order folds ASCII): this runs
// once per file at every write of a repository, and the list's comparison
// costs many times the bytes it looks at. Anything else goes to the list.
bool MayStandBefore(CRepositoryFileList& files, const CRepositoryFile& a, const CRepositoryFile& b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a.m_name.GetSafeStringPtr());
    const auto* y = reinterpret_cast<const unsigned char*>(b.m_name.GetSafeStringPtr());
    const unsigned int common = std::min(a.m_name.GetLength(), b.m_name.GetLength());
    const bool fold = files.m_bCaseSensitive == 0;
    for (unsigned int i = 0; i < common; ++i) {
        unsigned char c = x[i];
        unsigned char d = y[i];
        if (c == d) {
            if (c == 0)
                break;
            continue;
        }
        if (c >= 0x80 || d >= 0x80)
            break;
        if (fold) {
            c = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            d = static_cast<unsigned char>(d >= 'A' && d <= 'Z' ? d + ('a' - 'A') : d);
            if (c == d)
                continue;
        }
        if (c < d)
            return true;
        break;
    }
    return files.Compare(const_cast<CRepositoryFile*>(&a), const_cast<CRepositoryFile*>(&b)) < 1;
}

// Writes the image of obj's file from bytes[2] on (the version and type
// letter go before it): the request buffer's header and obj's stored form.
// With checkOrder the files must be in the order of their list (by name,
// as the caller set it): false, the image unfinished, at the first file
// that is not. used receives the image's length.
bool WriteObjImage(std::vector<unsigned char>& bytes, CRepositoryObj& obj, bool checkOrder, size_t& used)
{
    CKRReqBuffer head;
    head.ClearBuffer();
    head += static_cast<unsigned int>(obj.m_nDBRecordID);
    head += static_cast<unsigned char>(obj.m_bMarkedForDeletion);
    head += obj.m_name;
    head += static_cast<unsigned int>(obj.m_nBranchID);
    head += obj.m_archiveBaseName;
    head += obj.m_comment;
    head += static_cast<unsigned int>(obj.m_nFlags);
    head += static_cast<unsigned char>(obj.m_nUseParentIntegration);
    obj.GetKRProIntegrationSettings().WriteMembersToReqBuffer(head);
    head += obj.m_renameDate;
    head += static_cast<unsigned char>(obj.m_nWorkflowKind);
    if (obj.m_nWorkflowKind == 2)
        head += static_cast<unsigned int>(obj.m_nWorkflowID);

    FileForm form(bytes, 2);
    form.Append(head.GetBufferPtr(), head.GetLength());
    const unsigned int count = obj.m_files.GetCount();
    form += count;
    const CRepositoryFile* previous = nullptr;
    FileWalk walk(obj.m_files);
    for (unsigned int i = 1; i <= count; ++i) {
        const CRepositoryFile* file = walk.At(i);
        if (checkOrder && previous != nullptr && !MayStandBefore(obj.m_files, *previous, *file))
            return false;
        WriteFile(form, *file);
        previous = file;
    }

    form += obj.m_subRepositories.GetCount();
    for (unsigned int i = 1; i <= obj.m_subRepositories.GetCount(); ++i) {
        const CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
        form += static_cast<unsigned int>(sub->m_nDBRecordID);
        form += static_cast<unsigned int>(sub->m_nBranchID);
        form += sub->m_name;
        form += sub->m_archiveBaseName;
    }
    used = form.Used();
    return true;
}

// ---- reading ----

void ReadVersion(CKRReqBuffer& b, unsigned char version, CSCMVersionInfo& v)
{
    if (version >= 7) {
        unsigned int local = 0;
        b.GetDetail(&local);
        v.m_nLocalVersion = static_cast<int32_t>(local);
        b.GetDetail(&v.m_nContentCRC);
    } else {
        CKRString local;
        b.GetDetail(local);
        const char* text = local.GetSafeStringPtr();
        int32_t number = 0;
        std::from_chars(text, text + local.GetLength(), number);
        v.m_nLocalVersion = number;
        v.m_nContentCRC = 0;
    }
    b.GetDetail(v.m_internalVersion);
    b.GetDetail(v.m_date);
    b.GetDetail(&v.m_nFlags);
    b.GetDetail(v.m_altVersion);
    v.m_nSourceBranch = 0xFFFFFFFF;
    v.m_nPromoteSourceBranch = 0xFFFFFFFF;
    v.m_nStateID = 1;
    if (version > 3) {
        b.GetDetail(&v.m_nSourceBranch);
        CKRString spare;
        b.GetDetail(spare);
    }
    if (version > 5)
        b.GetDetail(&v.m_nPromoteSourceBranch);
    if (version > 7)
        b.GetDetail(&v.m_nStateID);
}

void ReadCheckout(CKRReqBuffer& b, CSCMCheckoutInfo& c)
{
    b.GetDetail(c.m_version);
    b.GetDetail(c.m_userName);
    b.GetDetail(c.m_checkoutDate);
    CKRString joined;
    b.GetDetail(joined);
    if (!joined.SplitStringAt(kWorkDirLocationSeparator, c.m_location, c.m_computer)) {
        c.m_location = joined;
        c.m_computer = CKRString();
    }
    b.GetDetail(c.m_requestText);
    b.GetDetail(&c.m_nFlags);
    if ((c.m_nFlags & (CSCMCheckoutInfo::kKind1 | CSCMCheckoutInfo::kKind2)) != 0) {
        b.GetDetail(&c.m_nRelatedBranchID);
        b.GetDetail(c.m_relatedVersion);
    }
}

void ReadFile(CKRReqBuffer& b, unsigned char version, CRepositoryFile& f)
{
    b.GetDetail(&f.m_nDBRecordID);
    b.GetDetail(&f.m_bMarkedForDeletion);
    b.GetDetail(&f.m_nFlags);
    b.GetDetail(f.m_name);
    b.GetDetail(f.m_currentVersion);
    b.GetDetail(f.m_modifiedDate);
    b.GetDetail(f.m_checkinDate);
    b.GetDetail(&f.m_nSize);
    short fileType = 0;
    short keywordExpansion = 0;
    b.GetDetail(&fileType);
    b.GetDetail(&keywordExpansion);
    f.m_nFileType = static_cast<int8_t>(fileType);
    f.m_nKeywordExpansion = static_cast<int8_t>(keywordExpansion);

    const unsigned int versionCount = ReadCount(b, kMinVersionBytes);
    f.m_versions.AdjustAllocation(std::min(versionCount, b.GetBytesRemaining() / kMinVersionBytes));
    for (unsigned int i = 0; i < versionCount; ++i) {
        auto record = std::make_unique<CSCMVersionInfo>();
        ReadVersion(b, version, *record);
        if (f.m_versions.AddSCMVersionInfoToList(record.get()))
            record.release();
    }
    const unsigned int checkoutCount = ReadCount(b, kMinCheckoutBytes);
    for (unsigned int i = 0; i < checkoutCount; ++i) {
        auto checkout = std::make_unique<CSCMCheckoutInfo>();
        ReadCheckout(b, *checkout);
        if (f.AddCheckoutInfo(checkout.get()))
            checkout.release();
    }
    if (version > 2) {
        const unsigned int sharedCount = ReadCount(b, 4);
        for (unsigned int i = 0; i < sharedCount; ++i) {
            CKRString path;
            b.GetDetail(path);
            f.AddToSharedFileList(path);
        }
    }
    if (version > 4) {
        unsigned char hasRenameInfo = 0;
        b.GetDetail(&hasRenameInfo);
        if (hasRenameInfo == 1) {
            auto info = std::make_unique<CRepositoryFileExtendedInfo>();
            b.GetDetail(info->m_archiveName);
            b.GetDetail(info->m_renameDate);
            f.SetExtendedInfo(info.release());
        }
    }
    if (version > 7) {
        const std::unique_ptr<CSCMCustomFieldValueList> values(
            CRepositoryDatabase::ReadCustomFieldValuesFromTableFileBuffer(b, static_cast<char>(version), kLetter));
        for (unsigned int i = 1; values != nullptr && i <= values->GetCount(); ++i)
            f.AddCustomFieldValue(values->FetchCustomFieldValueAt(i)->Clone());
        unsigned int state = 0;
        b.GetDetail(&state);
        f.SetFileState(state, CKRString());
    }
}

// Old files could mark a file as branched although no version of it is
// its own: such a file must still be branched on its next check-in.
void ClearUnfoundedBranchedFlag(CRepositoryFile& f)
{
    if ((f.m_nFlags & CRepositoryFile::kBranched) == 0)
        return;
    for (unsigned int i = 1; i <= f.m_versions.GetCount(); ++i) {
        const CSCMVersionInfo* v = f.m_versions.FetchSCMVersionInfoAt(i);
        if (!v->HasFlags(CSCMVersionInfo::kInherited) && !v->m_internalVersion.IsEmpty())
            return;
    }
    f.m_nFlags &= ~CRepositoryFile::kBranched;
}

void ReadFiles(CKRReqBuffer& b, unsigned char version, bool allowOld, CRepositoryObj& obj)
{
    obj.m_files.EmptyListAndDeleteContents();
    const unsigned int fileCount = ReadCount(b, kMinFileBytes);
    obj.m_files.AdjustAllocation(std::min(fileCount, b.GetBytesRemaining() / kMinFileBytes));
    for (unsigned int i = 0; i < fileCount; ++i) {
        auto file = std::make_unique<CRepositoryFile>();
        ReadFile(b, version, *file);
        if (version < 5 && allowOld)
            ClearUnfoundedBranchedFlag(*file);
        if (obj.AddRepositoryFile(file.get(), true))
            file.release();
    }
    obj.m_files.m_nPrimaryKey = 1;
    obj.m_files.m_nPrimaryDirection = 1;
    // Files are stored in name order: checking that costs one comparison
    // per file, where the sort would cost many.
    if (!obj.m_files.IsInOrder())
        obj.m_files.Sort();
}

struct SubEntry
{
    uint32_t recordID = 0;
    uint32_t branchID = 0;
    CKRString name;
    CKRString archiveBaseName;
};

SubEntry ReadSubEntry(CKRReqBuffer& b)
{
    SubEntry entry;
    b.GetDetail(&entry.recordID);
    b.GetDetail(&entry.branchID);
    b.GetDetail(entry.name);
    b.GetDetail(entry.archiveBaseName);
    return entry;
}

void ReadSubRepositories(CKRReqBuffer& b, bool keepSubs, CRepositoryObj& obj)
{
    const unsigned int count = ReadCount(b, kMinSubEntryBytes);
    if (!keepSubs) {
        obj.m_subRepositories.EmptyListAndDeleteContents();
        for (unsigned int i = 0; i < count; ++i) {
            const SubEntry entry = ReadSubEntry(b);
            auto sub = std::make_unique<CRepositoryObj>();
            sub->m_nDBRecordID = entry.recordID;
            sub->m_nBranchID = entry.branchID;
            sub->m_name = entry.name;
            sub->m_archiveBaseName = entry.archiveBaseName;
            sub->m_nFlags |= obj.m_nFlags & CRepositoryObj::kCaseSensitive;
            sub->m_files.m_bCaseSensitive = obj.m_files.m_bCaseSensitive;
            sub->m_subRepositories.m_bCaseSensitive = obj.m_subRepositories.m_bCaseSensitive;
            if (obj.AddSubRepositoryObj(sub.get(), true))
                sub.release();
        }
        obj.m_subRepositories.m_nDirection = 1;
        obj.m_subRepositories.Sort();
        return;
    }
    if (count == obj.m_subRepositories.GetCount())
        return;
    CKRStringList stored;
    for (unsigned int i = 0; i < count; ++i)
        stored.AddStringToList(ReadSubEntry(b).archiveBaseName);
    for (unsigned int i = obj.m_subRepositories.GetCount(); i >= 1; --i) {
        const CRepositoryObj* sub = obj.m_subRepositories.FetchRepositoryObjAt(i);
        if (!stored.IsStringInList(sub->m_archiveBaseName, false)) {
            const CKRString name(sub->m_name);
            obj.RemoveSubRepositoryObj(name);
        }
    }
}

void ReadObjBody(CKRReqBuffer& b, unsigned char version, bool allowOld, bool keepSubs, CRepositoryObj& obj)
{
    b.GetDetail(&obj.m_nDBRecordID);
    b.GetDetail(&obj.m_bMarkedForDeletion);
    b.GetDetail(obj.m_name);
    b.GetDetail(&obj.m_nBranchID);
    b.GetDetail(obj.m_archiveBaseName);
    b.GetDetail(obj.m_comment);
    obj.m_comment.TruncateAfterChar(kMaxCommentChars);
    if (version > 6) {
        const uint32_t previous = obj.m_nFlags;
        b.GetDetail(&obj.m_nFlags);
        if (((previous | obj.m_nFlags) & CRepositoryObj::kCaseSensitive) != 0) {
            obj.m_nFlags |= CRepositoryObj::kCaseSensitive;
            obj.m_files.m_bCaseSensitive = 1;
            obj.m_subRepositories.m_bCaseSensitive = 1;
        }
    }
    b.GetDetail(&obj.m_nUseParentIntegration);
    obj.m_integration.ReadMembersFromReqBuffer(b);
    if (version > 4)
        b.GetDetail(obj.m_renameDate);
    if (version > 7) {
        b.GetDetail(&obj.m_nWorkflowKind);
        obj.m_nWorkflowID = 0;
        if (obj.m_nWorkflowKind == 2)
            b.GetDetail(&obj.m_nWorkflowID);
    }
    ReadFiles(b, version, allowOld, obj);
    ReadSubRepositories(b, keepSubs, obj);
}

}  // namespace

namespace {

// The image of obj's object file in image (its first used bytes); the
// file list is put in name order first when putInNameOrder and it is not.
size_t BuildObjImage(std::vector<unsigned char>& image, CRepositoryObj& obj, bool putInNameOrder)
{
    size_t used = 0;
    if (!WriteObjImage(image, obj, putInNameOrder, used)) {
        obj.m_files.Sort();
        WriteObjImage(image, obj, false, used);
    }
    if (used > 0xFFFFFFFFu)
        throw 1;  // beyond what a stored length holds, as the request buffer refuses it
    return used;
}

}  // namespace

bool CRepositoryDatabase::WriteRepositoryObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat,
                                                 bool putInNameOrder, bool keepWhenSame)
{
    try {
        const CRepositoryFileScratch<std::vector<unsigned char>> image;
        const size_t used = BuildObjImage(*image, obj, putInNameOrder);
        unsigned int crc = obj.m_nFileChecksum;
        const bool ok = RepositoryFileFrame::WriteImage(path, kLetter, kObjFileVersion, image->data(), used, crc,
                                                        allowOldFormat, keepWhenSame);
        if (ok)
            obj.m_nFileChecksum = crc;
        return ok;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::WriteRepositoryObjFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::StageRepositoryObjFile(const CKRString& path, const CKRString& staged, CRepositoryObj& obj,
                                                 bool allowOldFormat, SStagedObjFile& result)
{
    try {
        const CRepositoryFileScratch<std::vector<unsigned char>> image;
        const size_t used = BuildObjImage(*image, obj, true);
        unsigned int crc = obj.m_nFileChecksum;
        if (!RepositoryFileFrame::StageImage(path, staged, kLetter, kObjFileVersion, image->data(), used, crc,
                                             allowOldFormat))
            return false;
        result = {used, kObjFileVersion, crc};
        return true;
    } catch (...) {
        LogMessageForException(1, "CRepositoryDatabase::StageRepositoryObjFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CRepositoryDatabase::ReadRepositoryObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat,
                                                bool keepCrc, bool keepSubs, CKRReqBuffer* buffer)
{
    return ReadObjFile(path, obj, allowOldFormat, keepCrc, keepSubs, buffer, true);
}

bool CRepositoryDatabase::ReadRepositoryObjFileOnce(const CKRString& path, CRepositoryObj& obj, bool keepCrc,
                                                    const CRepositoryObjFileImages* images)
{
    const std::vector<unsigned char>* image = images != nullptr ? images->Find(path) : nullptr;
    if (image != nullptr && image->size() > 2 + CKRReqBuffer::kHeaderSize && (*image)[0] == kObjFileVersion &&
        (*image)[1] == static_cast<unsigned char>(kLetter)) {
        try {
            // The bytes were read whole and parsed once already: the same
            // reading of them cannot meet damage.
            CKRBuffer stored;
            stored.AppendToBuffer(image->data() + 2, static_cast<unsigned int>(image->size() - 2));
            CKRReqBuffer buffer;
            if (buffer.LoadBufferFromBuffer(stored) != 0) {
                buffer.m_bStrict = true;
                unsigned int crc = 0xFFFFFFFF;
                if (keepCrc)
                    CKRFile::baseCRC32(reinterpret_cast<const char*>(image->data()),
                                       static_cast<int>(image->size()), crc);
                obj.m_nFileChecksum = keepCrc ? crc : 0;
                ReadObjBody(buffer, kObjFileVersion, false, false, obj);
                return true;
            }
        } catch (...) {
            // Read from the file below, which reports what it finds.
        }
    }
    return ReadRepositoryObjFile(path, obj, false, keepCrc, false, nullptr);
}

void CRepositoryDatabase::KeepObjFileImage(const CKRString& path, const CKRReqBuffer& buffer,
                                           CRepositoryObjFileImages& images)
{
    std::vector<unsigned char> image{kObjFileVersion, static_cast<unsigned char>(kLetter)};
    image.insert(image.end(), buffer.GetBufferPtr(), buffer.GetBufferPtr() + buffer.GetLength());
    images.Keep(path, std::move(image));
}

bool CRepositoryDatabase::HoldsBytesBeyondItsRecords(const CKRString& path)
{
    // A file that cannot be read again now is not rewritten either.
    CRepositoryObj obj;
    uint64_t left = 0;
    if (!ReadObjFile(path, obj, true, false, false, nullptr, false, &left, nullptr))
        return true;
    return left > 0 && !RepositoryFileFrame::BytesAfterRecordsAreZeros(path, left);
}

bool CRepositoryDatabase::ReadObjFile(const CKRString& path, CRepositoryObj& obj, bool allowOldFormat, bool keepCrc,
                                      bool keepSubs, CKRReqBuffer* buffer, bool upgradeOldFormat,
                                      uint64_t* bytesAfterRecords, CRepositoryObjFileImages* images)
{
    if (bytesAfterRecords != nullptr)
        *bytesAfterRecords = 0;
    try {
        obj.m_nFileChecksum = 0;
        std::unique_ptr<CKRReqBuffer> scratch;
        if (buffer == nullptr) {
            scratch = std::make_unique<CKRReqBuffer>();
            buffer = scratch.get();
        }
        unsigned int crc = 0;
        unsigned char version = 0;
        CKRFile file(path);
        if (!RepositoryFileFrame::Read(file, kLetter, kObjFileVersion, allowOldFormat, false, &crc, *buffer, version))
            return false;
        if (keepCrc)
            obj.m_nFileChecksum = crc;
        try {
            ReadObjBody(*buffer, version, allowOldFormat, keepSubs, obj);
        } catch (...) {
            RepositoryFileFrame::EndRead(file, *buffer);
            throw;
        }
        const uint64_t left = RepositoryFileFrame::EndRead(file, *buffer);
        if (bytesAfterRecords != nullptr && !keepSubs)
            *bytesAfterRecords = left;
        if (images != nullptr && left == 0 && version == kObjFileVersion && !keepSubs)
            KeepObjFileImage(path, *buffer, *images);
        if (version < kObjFileVersion && !keepSubs && upgradeOldFormat)
            WriteRepositoryObjFile(path, obj, allowOldFormat);
        return true;
    } catch (const std::bad_alloc&) {
        LogMessage(1, "Memory allocation error.", 0, nullptr, nullptr);
        return false;
    } catch (...) {
        CKRString name("CRepositoryDatabase::ReadRepositoryObjFile - ");
        name += path;
        LogMessageForException(1, name.GetSafeStringPtr(), 0, nullptr, nullptr);
        return false;
    }
}
