/*
 * Keeps a preview image with its two attributes and moves single images or whole lists through a
 * request buffer. The list holds pointers it owns, counts positions from 1 and may contain empty
 * entries. Lengths and counts read from a buffer are checked against the bytes that remain before
 * memory is reserved for them.
 */
#include "VKThumbnail.h"

#include <memory>

#include "OwnedListForm.h"

namespace {

// Two attributes and an empty byte block.
constexpr uint32_t kThumbnailMinBytes = 4 + 4 + 4;

}  // namespace

// ---------------------------------------------------------------- thumbnail

void CVKThumbnail::SetThumbData(const void* data, uint32_t count)
{
    // The old bytes go before the new ones are copied, so data has to come from outside this
    // object. A null pointer or a count of 0 leaves the thumbnail without bytes.
    m_ImageBytes.FreeBuffer();
    if (data && count != 0)
        m_ImageBytes.AppendToBuffer(data, count);
}

const unsigned char* CVKThumbnail::GetThumbData() const
{
    return m_ImageBytes.GetBufferPtr();
}

uint32_t CVKThumbnail::GetThumbDataLength() const
{
    return m_ImageBytes.GetBufferSize();
}

void CVKThumbnail::Clone(CVKThumbnail& target) const
{
    target.m_nFirstAttribute = m_nFirstAttribute;
    target.m_nSecondAttribute = m_nSecondAttribute;
    target.SetThumbData(GetThumbData(), GetThumbDataLength());
}

void CVKThumbnail::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nFirstAttribute);
    buffer += static_cast<unsigned int>(m_nSecondAttribute);
    buffer.AddDetailWithLen(GetThumbData(), GetThumbDataLength());
}

void CVKThumbnail::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nFirstAttribute = records::ReadU32(buffer);
    m_nSecondAttribute = records::ReadU32(buffer);
    const uint32_t count = records::ReadU32(buffer);
    if (count == 0)
        return;
    // Tested before the allocation, so a damaged length cannot demand up to 4 GB. The two
    // attributes read above keep their new values even then.
    if (!buffer.CheckCountFits(count, 1)) {
        m_ImageBytes.FreeBuffer();
        return;
    }
    // The temporary block is released by its owner even if reading from the buffer throws.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[count]);
    buffer.GetDetail(bytes.get(), count);
    SetThumbData(bytes.get(), count);
}

// ---------------------------------------------------------------- list

CVKThumbnailList::~CVKThumbnailList()
{
    EmptyListAndDeleteContents();
}

void CVKThumbnailList::EmptyListAndDeleteContents()
{
    records::DeleteAllItems<CVKThumbnail>(*this);
}

bool CVKThumbnailList::AddThumbnailToList(CVKThumbnail* thumbnail)
{
    return records::AppendItem(*this, thumbnail);
}

const CVKThumbnail* CVKThumbnailList::GetThumbnailAt(uint32_t index) const
{
    // Positions start at 1, so 0 is as much out of range as a value above the count.
    if (index == 0 || index > GetCount())
        return nullptr;
    return records::ItemAt<CVKThumbnail>(*this, index);
}

CVKThumbnail* CVKThumbnailList::GetNonConstThumbnailAt(uint32_t index)
{
    return const_cast<CVKThumbnail*>(GetThumbnailAt(index));
}

bool CVKThumbnailList::WriteListToReqBuffer(const CVKThumbnailList* list, CKRReqBuffer& buffer)
{
    return records::WriteListOrAbsent(list, buffer);
}

bool CVKThumbnailList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    // An empty entry keeps its place in the list: it stands for a default
    // thumbnail, so positions survive the stored form.
    static const CVKThumbnail kDefault;
    // With three entries of which the second is empty, the count is 3 and three thumbnails follow.
    // Read back, the gap has become a real thumbnail with both attributes 0 and no bytes.
    return records::WriteCountedList(
        buffer, GetCount(),
        [this](uint32_t i) {
            const CVKThumbnail* thumbnail = GetThumbnailAt(i);
            return thumbnail ? thumbnail : &kDefault;
        },
        [](const CVKThumbnail& thumbnail, CKRReqBuffer& b) { thumbnail.WriteMembersToReqBuffer(b); });
}

bool CVKThumbnailList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    // Each entry takes at least 12 bytes, so with 24 bytes left a count of 2 passes and a count of
    // 3 does not.
    int32_t count = records::ReadI32(buffer);
    if (count == -1)
        return false;
    // An impossible count reads as no thumbnails (a strict buffer reports
    // it as damage instead).
    if (count < 0 || !buffer.CheckCountFits(static_cast<uint32_t>(count), kThumbnailMinBytes))
        count = 0;
    if (count != 0)
        AdjustAllocation(static_cast<uint32_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        auto thumbnail = std::make_unique<CVKThumbnail>();
        thumbnail->ReadMembersFromReqBuffer(buffer);
        // Ownership moves only once the list has accepted the pointer; otherwise the thumbnail is
        // deleted at the end of this pass.
        if (AddThumbnailToList(thumbnail.get()))
            thumbnail.release();
    }
    return true;
}
