/*
 * Tests, combines and stores permission masks, and translates them to and from text, keywords and
 * file command ids. One table drives the translations: most lookups search it for a matching row,
 * while CommandIDForBit goes by row position. Masks built from a plain value are cut to 14 bits,
 * but one read from a buffer keeps any higher bits, and the operations differ in whether those
 * survive. The group form stores its id after the mask.
 */
#include "Permissions.h"

#include "KRReqBuffer.h"
#include "KRString.h"
#include "RecordReadHelpers.h"

namespace
{

struct PermissionRow
{
    uint32_t bit;
    const char* guiText;
    const char* keyword;
    uint32_t commandID;
};

// Bit order; the command ids are those of the file commands.
constexpr PermissionRow kPermissionRows[CPermissions::kPermissionCount] = {
    {1, "View Repository List", "RepoListVisible", 43},
    {2, "Add File", "Add", 25},
    {4, "Remove File", "Remove", 26},
    {8, "Get File", "Get", 27},
    {16, "Check In File", "CheckIn", 28},
    {32, "Change File Type", "ChangeType", 31},
    {64, "Change File Properties", "ChangeProperties", 32},
    {128, "View File History", "History", 33},
    {256, "Share File", "ShareFiles", 41},
    {512, "Break Shares", "BreakShares", 42},
    {1024, "Rename File", "Rename", 47},
    {2048, "Destroy File", "Destroy", 49},
    {4096, "Set Custom Field Values", "SetCustomFieldValues", 68},
    {8192, "Change File State", "ChangeFileState", 72},
};

// 137: list, get and history, the bits that change nothing.
constexpr uint32_t kReadOnly = 1 + 8 + 128;

} // namespace

CPermissions::CPermissions(unsigned int value) : m_nPermissions(value & kAllPermissions)
{
}

bool CPermissions::CanUserDo(unsigned int bits) const
{
    // Every requested bit must be present: with mask 137, bits 9 pass, but bits 10 leave only 8
    // and fail.
    return (m_nPermissions & bits) == bits;
}

CPermissions& CPermissions::operator|=(const CPermissions& other)
{
    // Only the incoming mask is trimmed; higher bits already held here stay.
    m_nPermissions |= other.m_nPermissions & kAllPermissions;
    return *this;
}

CPermissions& CPermissions::operator&=(const CPermissions& other)
{
    m_nPermissions &= other.m_nPermissions;
    return *this;
}

void CPermissions::RemovePermission(unsigned int bits)
{
    m_nPermissions &= ~(bits & kAllPermissions);
}

bool CPermissions::AddPermissionByCommandString(const CKRString& command)
{
    const CPermissions bits = GetPermissionByCommandString(command);
    // No table row has bit 0, so an empty mask can only mean an unknown keyword.
    if (bits.GetMask() == 0)
        return false;
    *this |= bits;
    return true;
}

void CPermissions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nPermissions = records::ReadU32(buffer);
}

void CPermissions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    buffer += static_cast<unsigned int>(m_nPermissions);
}

CKRString& CPermissions::GetQuickDescription(CKRString& out) const
{
    return GetQuickDescription(m_nPermissions, out);
}

CKRString& CPermissions::GetQuickDescription(unsigned int mask, CKRString& out)
{
    // These are exact matches, so a stored mask of 0x7FFF gives "Some" although all 14 permissions
    // are set.
    if (mask == 1)
        out = "List-only";
    else if (mask == 0)
        out = "None";
    else if (mask == kReadOnly)
        out = "Read-only";
    else if (mask == kAllPermissions)
        out = "All";
    else
        out = "Some";
    return out;
}

void CPermissions::GetGUITextForPermission(unsigned int bit, CKRString& out)
{
    for (const PermissionRow& row : kPermissionRows)
    {
        // A combination such as 3 equals no single row and so finds no text.
        if (row.bit == bit)
        {
            out.SetFromLatin1(row.guiText);
            return;
        }
    }
}

CPermissions CPermissions::GetPermissionByCommandString(const CKRString& command)
{
    const char* text = command.GetLatin1Ptr();
    if (CKRString::stricmpLatin1(text, "all") == 0)
        return CPermissions(kAllPermissions);
    for (const PermissionRow& row : kPermissionRows)
        if (CKRString::stricmpLatin1(text, row.keyword) == 0)
            return CPermissions(row.bit);
    return CPermissions(0);
}

unsigned int CPermissions::ConvertSCMPermToCPerms(unsigned int commandID)
{
    for (const PermissionRow& row : kPermissionRows)
        if (row.commandID == commandID)
            return row.bit;
    // An unlisted command thus demands the full set when passed to CanUserDo: 28 gives 16, but 99
    // gives 0x3FFF.
    return kAllPermissions;
}

unsigned int CPermissions::CommandIDForBit(unsigned int bitIndex)
{
    // Indexing works only while row i holds bit 1 << i; index 4 is bit 16, command 28.
    return bitIndex < kPermissionCount ? kPermissionRows[bitIndex].commandID : 0;
}

CPermissions operator|(const CPermissions& a, const CPermissions& b)
{
    return CPermissions(a.GetMask() | b.GetMask());
}

CPermissions operator&(const CPermissions& a, const CPermissions& b)
{
    // The constructor trims the result to 14 bits, which the member &= does not.
    return CPermissions(a.GetMask() & b.GetMask());
}

// ---------------------------------------------------------------------------

CGroupPermissions::CGroupPermissions(unsigned int groupID, unsigned long mask)
    : CPermissions(static_cast<unsigned int>(mask)), m_nGroupID(groupID)
{
}

CGroupPermissions* CGroupPermissions::Clone() const
{
    auto* copy = new CGroupPermissions(m_nGroupID, 0);
    // Copied directly because the constructor would drop higher bits read from a buffer.
    copy->m_nPermissions = m_nPermissions;
    return copy;
}

void CGroupPermissions::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The mask must come first, matching the write order. These methods are not virtual, so a call
    // through a CPermissions reference would skip the group id.
    CPermissions::ReadMembersFromReqBuffer(buffer);
    m_nGroupID = records::ReadU32(buffer);
}

void CGroupPermissions::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CPermissions::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nGroupID);
}
