// The preview image of one version of a file (CVKThumbnail: two 32-bit
// attributes and the encoded image bytes) and its owning list. The archive
// manager fills thumbnails from its cache files and the repository cache
// returns a file's thumbnail history as a list. A thumbnail with both
// attributes all ones and no bytes stands for a version without one.
#pragma once

#include <cstdint>

#include "KRReqBuffer.h"
#include "KRBuffer.h"
#include "VKGrowList.h"

class CVKThumbnail
{
public:
    CVKThumbnail() = default;
    virtual ~CVKThumbnail() = default;
    CVKThumbnail(const CVKThumbnail&) = delete;
    CVKThumbnail& operator=(const CVKThumbnail&) = delete;

    // Frees the bytes held, then copies count bytes from data (none for a
    // null pointer or a count of 0).
    void SetThumbData(const void* data, uint32_t count);
    // target gets both attributes and a copy of the bytes.
    void Clone(CVKThumbnail& target) const;
    // u32, u32, then the bytes with their u32 length.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    // A stored length of 0 keeps the bytes held; a length beyond the bytes
    // that remain is damage: nothing is allocated and the bytes are dropped
    // (a strict buffer throws).
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);

    const unsigned char* GetThumbData() const;
    uint32_t GetThumbDataLength() const;

    uint32_t m_nFirstAttribute = 0;   // first attribute
    uint32_t m_nSecondAttribute = 0;  // second attribute
    CKRBuffer m_ImageBytes;           // encoded image
};

class CVKThumbnailList : public CVKGrowList
{
public:
    CVKThumbnailList() = default;
    ~CVKThumbnailList() override;
    CVKThumbnailList(const CVKThumbnailList&) = delete;
    CVKThumbnailList& operator=(const CVKThumbnailList&) = delete;

    void EmptyListAndDeleteContents();
    // Appends and takes ownership; null is kept as an empty entry.
    bool AddThumbnailToList(CVKThumbnail* thumbnail);
    // The thumbnail at a 1-based index, null when out of range or empty.
    const CVKThumbnail* GetThumbnailAt(uint32_t index) const;
    CVKThumbnail* GetNonConstThumbnailAt(uint32_t index);
    // The count and every entry; an empty entry is written as a default
    // thumbnail so the count matches what follows.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    // Appends what it reads; -1 gives false; a count that cannot fit in the
    // remaining bytes is taken as 0.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    static bool WriteListToReqBuffer(const CVKThumbnailList* list, CKRReqBuffer& buffer);
};
