/*
 * Holds the data of files attached to an event, moves it to and from request buffers, and manages
 * the list that owns it. An attachment becomes the list's property once AddAttachment returns
 * nonzero, and is destroyed by the list's delete methods or its destructor. Deletion can take two
 * steps: an attachment marked for deletion stays in its slot until the marked ones are swept out.
 * List positions start at 1 and a slot may be null, so loops that look inside an attachment test
 * the pointer first.
 */
#include "FileAttachment.h"

#include <sys/stat.h>

#include <memory>

#include "KRFileSystem.h"
#include "KRPath.h"
#include "OwnedListForm.h"
#include "RecordReadHelpers.h"

const char* const gcpszThumbnailArchiveFilenamePrepend = "krptn_";
const char* const gcattstringSupportedThumbnailTypes[7] = {"bmp", "png", "jpg", "jpeg", "gif", "ppm", "xpm"};
const char* const gcpszThumbnailNeedServerBoot = "tnneedserverboot.gif";
const char* const gcpszThumbnailNotSupported = "tnnotsupported.gif";
const char* const gcpszThumbnailGeneratedOnSave = "generatedonsave.gif";

namespace {

// Smallest stored attachment: base form, kind, flag, two empty strings,
// two codes, two date-times, size, two empty strings, two flags.
constexpr uint32_t kAttachmentMinBytes = 6 + 2 + 1 + 4 + 4 + 4 + 4 + 9 + 9 + 4 + 4 + 4 + 1 + 1;

// Length of a local file, 0 when it cannot be read; lengths are 32-bit in
// the stored form.
uint32_t LocalFileLength(const CKRString& path)
{
    struct stat st {};
    // Folders and devices are turned down too; just a regular file gives a size.
    if (kr_stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint32_t>(st.st_size);
}

}  // namespace

// ---------------------------------------------------------------- attachment

CFileAttachment::CFileAttachment() = default;

// The length is taken once, at construction, so a file that grows afterwards keeps its old size
// here. The names need a separate SetFileName call.
CFileAttachment::CFileAttachment(const CKRString& localPath)
    : m_nAttachmentKind(2), m_nFileSize(LocalFileLength(localPath)), m_strLocalSourcePath(localPath)
{
}

// ReadMembersFromReqBuffer expects the closing inline flag, so a form it is to read back must come
// from the two-argument overload with false, as the list's plain write does.
void CFileAttachment::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteMembersToReqBuffer(buffer, true);
}

void CFileAttachment::WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool withoutInlineFlag) const
{
    // The base form goes first, and ReadMembersFromReqBuffer relies on the exact order below
    // because the form carries no field tags.
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<short>(m_nAttachmentKind);
    buffer += static_cast<unsigned char>(m_bFirstFlag);
    buffer += m_strFileName;
    buffer += m_strFullFileName;
    buffer += static_cast<unsigned int>(m_nFirstCode);
    buffer += static_cast<unsigned int>(m_nSecondCode);
    buffer += m_dtFirst;
    buffer += m_dtSecond;
    buffer += static_cast<unsigned int>(m_nFileSize);
    buffer += m_strThirdText;
    buffer += m_strFourthText;
    buffer += static_cast<unsigned char>(m_bSecondFlag);
    if (!withoutInlineFlag)
        buffer += static_cast<unsigned char>(m_bInlineViewing);
}

void CFileAttachment::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The path is not part of the stored form; without this a reused object would keep the path of
    // its earlier file.
    m_strLocalSourcePath.Empty(1);
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    m_nAttachmentKind = records::ReadI16(buffer);
    m_bFirstFlag = records::ReadU8(buffer);
    buffer.GetDetail(m_strFileName);
    buffer.GetDetail(m_strFullFileName);
    m_nFirstCode = records::ReadU32(buffer);
    m_nSecondCode = records::ReadU32(buffer);
    buffer.GetDetail(m_dtFirst);
    buffer.GetDetail(m_dtSecond);
    m_nFileSize = records::ReadU32(buffer);
    buffer.GetDetail(m_strThirdText);
    buffer.GetDetail(m_strFourthText);
    m_bSecondFlag = records::ReadU8(buffer);
    m_bInlineViewing = records::ReadU8(buffer);
}

CFileAttachment* CFileAttachment::Clone() const
{
    // Copying goes member by member, which keeps the local source path that the stored form would
    // lose. The record id is kept as well, while the deletion mark is not carried over.
    auto* copy = new CFileAttachment;
    copy->m_nDBRecordID = m_nDBRecordID;
    copy->m_nAttachmentKind = m_nAttachmentKind;
    copy->m_bFirstFlag = m_bFirstFlag;
    copy->m_strFileName = m_strFileName;
    copy->m_strFullFileName = m_strFullFileName;
    copy->m_nFirstCode = m_nFirstCode;
    copy->m_nSecondCode = m_nSecondCode;
    copy->m_dtFirst = m_dtFirst;
    copy->m_dtSecond = m_dtSecond;
    copy->m_nFileSize = m_nFileSize;
    copy->m_strLocalSourcePath = m_strLocalSourcePath;
    copy->m_strThirdText = m_strThirdText;
    copy->m_strFourthText = m_strFourthText;
    copy->m_bSecondFlag = m_bSecondFlag;
    copy->m_bInlineViewing = m_bInlineViewing;
    return copy;
}

void CFileAttachment::SetFileName(const CKRString& path)
{
    m_strFullFileName = path;
    GetFilenameFromFullFilePathname(path, m_strFileName);
}

void CFileAttachment::SetFullFileName(const CKRString& path)
{
    // The short name stays as it was, and that is the one GetFileAttachmentByName and
    // IsInlineSupported look at; SetFileName changes both.
    m_strFullFileName = path;
}

void CFileAttachment::GetFullFileName(CKRString& path) const
{
    path = m_strFullFileName;
}

const CKRString& CFileAttachment::GetFullFileName() const
{
    return m_strFullFileName;
}

void CFileAttachment::ChangeFileNameOnlyForNewAttachments(const CKRString& name)
{
    // An attachment that already has a stored record keeps its name, and the caller is not told.
    if (IsNewDBRecordID())
        m_strFileName = name;
}

void CFileAttachment::GenerateThumbnailNameFromArchiveName(const CKRString& archiveName, CKRString& result)
{
    // result is overwritten before archiveName is read, so the two must be different strings.
    // "plan.png" gives "krptn_plan.png".
    result = gcpszThumbnailArchiveFilenamePrepend;
    result += archiveName;
}

bool CFileAttachment::IsFilenameThumbnail(const CKRString& name)
{
    return name.Find(CKRString(gcpszThumbnailArchiveFilenamePrepend), 0, false) >= 0;
}

bool CFileAttachment::IsInlineSupported(const CKRString& name)
{
    // The endings have no dot, and jpeg needs its own entry because photo.jpeg does not end in
    // jpg.
    for (const char* ending : gcattstringSupportedThumbnailTypes) {
        if (name.EndsWith(CKRString(ending), true))
            return true;
    }
    return false;
}

bool CFileAttachment::IsInlineSupported() const
{
    return IsInlineSupported(m_strFileName);
}

// ---------------------------------------------------------------- list

CFileAttachmentList::~CFileAttachmentList()
{
    // Pointers handed out by the lookup methods are dead after this, unless the attachment was
    // taken back with RemoveAttachment.
    EmptyListAndDeleteContents();
}

bool CFileAttachmentList::HasAttachments() const
{
    // Marked attachments still count here; GetNonDeletedAttachmentCount leaves them out.
    return GetCount() != 0;
}

CFileAttachment* CFileAttachmentList::CreateFileAttachment() const
{
    return new CFileAttachment;
}

CFileAttachment* CFileAttachmentList::CreateFileAttachment(const CKRString& localPath) const
{
    return new CFileAttachment(localPath);
}

CFileAttachment* CFileAttachmentList::GetFileAttachmentAtIndex(uint32_t index) const
{
    return records::ItemAt<CFileAttachment>(*this, index);
}

uint32_t CFileAttachmentList::AddAttachment(CFileAttachment* attachment)
{
    if (!attachment)
        return 0;
    // The huge position makes this an append. On a result of 0 the list has not taken the
    // attachment and the caller must still free it.
    return InsertItemsAt(1, 0x7FFFFFFF, &attachment, 0);
}

void CFileAttachmentList::RemoveAttachment(const CFileAttachment* attachment)
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        // Slots are matched by pointer, so a clone with the same record id is not removed. The
        // loop ends at once because the removal makes count stale.
        if (GetFileAttachmentAtIndex(i) == attachment) {
            RemoveItemsAt(1, i);
            return;
        }
    }
}

bool CFileAttachmentList::RemoveAndDestroyAttachmentAtIndex(uint32_t index)
{
    void* item = nullptr;
    if (!FetchItemAt(index, &item))
        return false;
    if (item) {
        delete static_cast<CFileAttachment*>(item);
        // Later attachments move down one position, so a caller removing several by index should
        // work from the highest down.
        RemoveItemsAt(1, index);
    }
    return true;
}

void CFileAttachmentList::RemoveAndDeleteAttachmentsMarkedAsDeleted()
{
    records::RemoveAndDeleteMatching<CFileAttachment>(
        *this, [](const CFileAttachment& a) { return a.m_bMarkedForDeletion != 0; });
}

void CFileAttachmentList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CFileAttachment>(*this);
}

CFileAttachment* CFileAttachmentList::FindItemByRecordID(uint32_t recordID, uint32_t* index) const
{
    // Cleared first, so a failed search reports position 0, which is not a valid slot.
    if (index)
        *index = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CFileAttachment* attachment = GetFileAttachmentAtIndex(i);
        if (attachment && attachment->GetDBRecordID() == recordID) {
            if (index)
                *index = i;
            return attachment;
        }
    }
    return nullptr;
}

CFileAttachment* CFileAttachmentList::GetFileAttachmentWithRecordID(uint32_t recordID) const
{
    return FindItemByRecordID(recordID, nullptr);
}

CFileAttachment* CFileAttachmentList::GetFileAttachmentByName(const CKRString& name) const
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CFileAttachment* attachment = GetFileAttachmentAtIndex(i);
        // The short name is compared, so a name with folders in front does not match. Marked
        // attachments are found as well, and among equal names the first wins.
        if (attachment && attachment->m_strFileName.Compare(name, true) == 0)
            return attachment;
    }
    return nullptr;
}

uint32_t CFileAttachmentList::GetNonDeletedAttachmentCount() const
{
    uint32_t n = 0;
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        const CFileAttachment* attachment = GetFileAttachmentAtIndex(i);
        // Five slots with one null and two marked give 2.
        if (attachment && !attachment->m_bMarkedForDeletion)
            ++n;
    }
    return n;
}

void CFileAttachmentList::ResetInlineViewingFlags()
{
    const uint32_t count = GetCount();
    for (uint32_t i = 1; i <= count; ++i) {
        CFileAttachment* attachment = GetFileAttachmentAtIndex(i);
        if (attachment)
            attachment->m_bInlineViewing = 0;
    }
}

void CFileAttachmentList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    WriteMembersToReqBuffer(buffer, false);
}

void CFileAttachmentList::WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool withoutInlineFlag) const
{
    records::WriteCountedList(
        buffer, GetCount(), [this](uint32_t i) { return GetFileAttachmentAtIndex(i); },
        [withoutInlineFlag](const CFileAttachment& attachment, CKRReqBuffer& b) {
            // Passing true makes each attachment one byte shorter, a form that
            // ReadMembersFromReqBuffer does not expect.
            attachment.WriteMembersToReqBuffer(b, withoutInlineFlag);
        });
}

bool CFileAttachmentList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    const uint32_t count = records::ReadU32(buffer);
    // The count is checked before anything is created. An attachment takes at least 57 bytes, so a
    // count of 3 needs 171 bytes still in the buffer.
    if (!buffer.CheckCountFits(count, kAttachmentMinBytes))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<CFileAttachment> attachment(CreateFileAttachment());
        if (!attachment)
            continue;
        attachment->ReadMembersFromReqBuffer(buffer);
        // Ownership passes to the list only after a successful insert; otherwise the unique_ptr
        // destroys the attachment.
        if (AddAttachment(attachment.get()) != 0)
            attachment.release();
    }
    return true;
}
