/*
 * Gives the record list its write, read, clone and destroy functions for the two kinds of phone
 * cell. Cells travel as void pointers, so each function casts back to the one class its table
 * serves, and the two tables must not be swapped at installation. The readers check the bytes left
 * before they take them and throw the int 0 on damage; until a cell is complete a unique_ptr holds
 * it, so a throw leaks nothing.
 */
#include "RecordListPhoneCells.h"

#include "KRRecordList.h"
#include "KRReqBuffer.h"
#include "UserChildRecords.h"
#include "VKPhoneList.h"

#include <cstring>
#include <memory>
#include <string>

namespace
{

// Bytes of an entry's number field in the cell form: 32 of text and the
// terminator.
constexpr unsigned int kNumberFieldBytes = CVKPhoneList::kMaxNumberBytes + 1;
// Smallest stored entry: the type byte and the number's length.
constexpr unsigned int kMinEntryBytes = 1 + 4;

// Throws the int 0 unless n bytes remain.
void NeedBytes(const CKRReqBuffer& buffer, uint64_t n)
{
    if (buffer.GetBytesRemaining() < n)
        throw 0;
}

uint32_t ReadU32(CKRReqBuffer& buffer)
{
    NeedBytes(buffer, 4);
    unsigned int value = 0;
    buffer.GetDetail(&value);
    return value;
}

// --- phone numbers

void WritePhoneNumber(const void* cell, CKRReqBuffer& buffer)
{
    static_cast<const CPhoneNumber*>(cell)->WriteMembersToReqBuffer(buffer);
}

void* ReadPhoneNumber(CKRReqBuffer& buffer)
{
    // The fixed members, then the number's length and bytes.
    constexpr unsigned int kFixedBytes = CPhoneNumber::kMinFormBytes - 4;
    // kMinFormBytes counts the 4 length bytes of an empty number, so the length below can be
    // looked at without moving the read position.
    NeedBytes(buffer, CPhoneNumber::kMinFormBytes);
    const unsigned char* length = buffer.GetBufferPtr() + buffer.m_nPosition + kFixedBytes;
    const uint32_t textBytes =
        uint32_t(length[0]) | uint32_t(length[1]) << 8 | uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24;
    // The sum is made in 64 bits: in 32 bits a length of 0xFFFFFFFF would wrap to kMinFormBytes -
    // 1 and pass.
    NeedBytes(buffer, uint64_t(CPhoneNumber::kMinFormBytes) + textBytes);
    auto number = std::make_unique<CPhoneNumber>();
    number->ReadMembersFromReqBuffer(buffer);
    return number.release();
}

void* ClonePhoneNumber(const void* cell)
{
    return static_cast<const CPhoneNumber*>(cell)->Clone();
}

void DestroyPhoneNumber(void* cell)
{
    delete static_cast<CPhoneNumber*>(cell);
}

// --- phone lists

void WritePhoneList(const void* cell, CKRReqBuffer& buffer)
{
    const auto* list = static_cast<const CVKPhoneList*>(cell);
    buffer += static_cast<unsigned int>(list->GetCount());
    CVKPhoneList::Entry entry{};
    // Entries count from 1, and the loop ends at the first index that has none.
    for (unsigned int i = 1; list->FetchEntryAt(i, entry); ++i)
    {
        buffer += static_cast<unsigned char>(entry.type & 0xFF);
        buffer.AddDetailWithLen(entry.number, kNumberFieldBytes);
    }
}

void* ReadPhoneList(CKRReqBuffer& buffer)
{
    const uint32_t count = ReadU32(buffer);
    // Checked before the allocation, so a damaged count cannot ask for huge memory: 100 bytes left
    // can hold at most 20 entries of 5 bytes.
    if (!buffer.CheckCountFits(count, kMinEntryBytes))
        throw 0;
    auto list = std::make_unique<CVKPhoneList>();
    if (count > 0)
        list->AdjustAllocation(count);
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i)
    {
        NeedBytes(buffer, kMinEntryBytes);
        unsigned char type = 0;
        buffer.GetDetail(&type);
        const uint32_t length = ReadU32(buffer);
        NeedBytes(buffer, length);
        // The string adds its own terminator, so c_str() ends even when the stored bytes hold no
        // zero.
        bytes.assign(length, '\0');
        if (length > 0)
            buffer.GetDetail(bytes.data(), length);
        // The text ends at its terminator; AddPhoneNumber cuts it to 32 bytes.
        list->AddPhoneNumber(static_cast<PhoneNumType>(type), bytes.c_str(), LArray::kLastIndex);
    }
    return list.release();
}

void* ClonePhoneList(const void* cell)
{
    auto copy = std::make_unique<CVKPhoneList>();
    *copy = *static_cast<const CVKPhoneList*>(cell);
    return copy.release();
}

void DestroyPhoneList(void* cell)
{
    delete static_cast<CVKPhoneList*>(cell);
}

const KRRecordListCellHandlers kPhoneNumberCells{WritePhoneNumber, ReadPhoneNumber, ClonePhoneNumber,
                                                 DestroyPhoneNumber};
const KRRecordListCellHandlers kPhoneListCells{WritePhoneList, ReadPhoneList, ClonePhoneList, DestroyPhoneList};

} // namespace

namespace userdir
{

void InstallRecordListPhoneCells()
{
    // The tables have static storage, so their addresses stay valid while the program runs.
    CKRRecordList::SetPhoneCellHandlers(&kPhoneNumberCells, &kPhoneListCells);
}

} // namespace userdir
