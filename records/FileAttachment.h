// Files attached to an event of the tracked-record model, and their owning
// list. The attachment code also fixes the archive name of an attachment's
// thumbnail and the file types shown inline. Used by CVKEvent.
#pragma once

#include <cstdint>

#include "ItemWithDBRecordId.h"
#include "KRString.h"
#include "LArray.h"
#include "VKDateTime.h"

// Prefix of the archive name of an attachment's thumbnail.
extern const char* const gcpszThumbnailArchiveFilenamePrepend;
// Name endings of the file types shown inline, in this order.
extern const char* const gcattstringSupportedThumbnailTypes[7];
// Placeholder thumbnail image names.
extern const char* const gcpszThumbnailNeedServerBoot;
extern const char* const gcpszThumbnailNotSupported;
extern const char* const gcpszThumbnailGeneratedOnSave;

class CFileAttachment : public CItemWithDBRecordId
{
public:
    CFileAttachment();
    // Kind 2, made from a local file: the size is the file's length (0 when
    // it cannot be read); the names stay empty.
    explicit CFileAttachment(const CKRString& localPath);

    // The form without the inline-viewing flag (flag argument true).
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    // Reads the complete form, field 16 included; clears the local path.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // Copies every member but the base's two flags and the spare byte.
    virtual CFileAttachment* Clone() const;
    // The inline-viewing flag is written only when withoutInlineFlag is false.
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool withoutInlineFlag) const;

    // Full name = path; file name = its last component.
    void SetFileName(const CKRString& path);
    void SetFullFileName(const CKRString& path);
    void GetFullFileName(CKRString& path) const;
    const CKRString& GetFullFileName() const;
    void ChangeFileNameOnlyForNewAttachments(const CKRString& name);
    bool IsInlineSupported() const;

    static void GenerateThumbnailNameFromArchiveName(const CKRString& archiveName, CKRString& result);
    static bool IsFilenameThumbnail(const CKRString& name);
    // True when name ends (any case) with one of the inline types.
    static bool IsInlineSupported(const CKRString& name);

    int16_t m_nAttachmentKind = 1;           // 1, or 2 when made from a local file
    uint8_t m_bFirstFlag = 0;                // carried
    CKRString m_strFileName;                 // name without folders
    CKRString m_strFullFileName;             // name with its path
    uint32_t m_nFirstCode = 0x3F3F3F3F;      // four-character code
    uint32_t m_nSecondCode = 0x3F3F3F3F;     // four-character code
    CVKDateTime m_dtFirst;                   // carried
    CVKDateTime m_dtSecond;                  // carried
    uint32_t m_nFileSize = 0;                // bytes
    CKRString m_strLocalSourcePath;          // never stored
    CKRString m_strThirdText;                // carried
    CKRString m_strFourthText;               // carried
    uint8_t m_bSecondFlag = 0;               // carried
    uint8_t m_bInlineViewing = 0;            // cleared by ResetInlineViewingFlags
    uint8_t m_nSpare = 0;                    // neither copied nor stored
};

// The attachments of one event, in insertion order; owns them.
class CFileAttachmentList : public LList
{
public:
    CFileAttachmentList() = default;
    ~CFileAttachmentList() override;
    CFileAttachmentList(const CFileAttachmentList&) = delete;
    CFileAttachmentList& operator=(const CFileAttachmentList&) = delete;

    virtual bool HasAttachments() const;
    // New attachments, not added to the list; the caller owns them.
    virtual CFileAttachment* CreateFileAttachment() const;
    virtual CFileAttachment* CreateFileAttachment(const CKRString& localPath) const;

    // Appends and takes ownership; 0 for null.
    uint32_t AddAttachment(CFileAttachment* attachment);
    // Removes the slot without destroying; the caller takes it back.
    void RemoveAttachment(const CFileAttachment* attachment);
    bool RemoveAndDestroyAttachmentAtIndex(uint32_t index);
    void RemoveAndDeleteAttachmentsMarkedAsDeleted();
    void EmptyListAndDeleteContents();
    CFileAttachment* FindItemByRecordID(uint32_t recordID, uint32_t* index) const;
    CFileAttachment* GetFileAttachmentWithRecordID(uint32_t recordID) const;
    CFileAttachment* GetFileAttachmentByName(const CKRString& name) const;
    CFileAttachment* GetFileAttachmentAtIndex(uint32_t index) const;
    uint32_t GetNonDeletedAttachmentCount() const;
    void ResetInlineViewingFlags();
    // u32 count and every attachment, complete form.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer, bool withoutInlineFlag) const;
    // Appends what it reads; the list is not emptied first. False when the
    // stored count cannot fit in the bytes that remain.
    bool ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
};
