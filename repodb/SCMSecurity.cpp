/*
 * Keeps one user's command ids in a single array and answers permission questions by looking ids
 * up in it. The OR, XOR and AND merges edit that array item by item and end with an ascending
 * sort. A set just read from a buffer or sorted for display has another order, and removal never
 * sorts. Cloning and copying pass through the stored form.
 */
#include "SCMSecurity.h"

#include "KRReqBuffer.h"
#include "Permissions.h"
#include "SCMRecordPattern.h"
#include "SCMSecurityGroup.h"

#include <cstdint>

namespace
{

// The commands of the built-in super user.
constexpr unsigned int kSuperuserCmds[] = {1, 14, 13, 21, 23, 22};

// Membership in the set, whose sorted state this class keeps right: a
// binary search once it is sorted ascending.
bool Holds(const CAdvDynamicArray& ids, uint32_t id)
{
    return ids.FetchIndexOf(&id, sizeof id) != 0;
}

void Append(CAdvDynamicArray& ids, uint32_t id)
{
    ids.InsertItemsAt(1, LArray::kLastIndex, &id, sizeof id);
}

} // namespace

CSCMSecurity::CSCMSecurity() : m_aEnabledCmds(4)
{
}

CSCMSecurity::~CSCMSecurity() = default;

void CSCMSecurity::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    ReadIdArrayFromReqBuffer(buffer, m_aEnabledCmds);
}

void CSCMSecurity::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    m_aEnabledCmds.WriteToReqBuffer(buffer);
}

void CSCMSecurity::SetSuperuserSecurity()
{
    // This call is virtual, so a derived class also drops what it keeps besides the commands.
    ClearAllEnabledCmds();
    CAdvDynamicArray superuser(4);
    for (unsigned int id : kSuperuserCmds)
        Append(superuser, id);
    // The merge sorts at the end, so the ids, listed out of order above, become 1, 13, 14, 21, 22,
    // 23.
    MergeEnabledCmdsWithOR(superuser);
}

void CSCMSecurity::ClearAllEnabledCmds()
{
    m_aEnabledCmds.Clear();
}

bool CSCMSecurity::CanUserDo(unsigned int commandID) const
{
    return Holds(m_aEnabledCmds, commandID);
}

void CSCMSecurity::RemoveFromEnabledCmds(const CAdvDynamicArray& ids)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        const uint32_t id = FetchIdAt(ids, i);
        for (unsigned int j = 1; j <= m_aEnabledCmds.GetCount(); ++j)
        {
            if (FetchIdAt(m_aEnabledCmds, j) == id)
            {
                m_aEnabledCmds.RemoveItemsAt(1, j);
                // One removal per requested id: a set of 5, 5 asked to remove 5 keeps one 5.
                break;
            }
        }
    }
}

void CSCMSecurity::MergeEnabledCmdsWithOR(const CAdvDynamicArray& ids)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        const uint32_t id = FetchIdAt(ids, i);
        if (!Holds(m_aEnabledCmds, id))
            Append(m_aEnabledCmds, id);
    }
    SortCmdsForFastCanUserDo();
}

void CSCMSecurity::MergeEnabledCmdsWithXOR(const CAdvDynamicArray& ids)
{
    for (unsigned int i = 1; i <= ids.GetCount(); ++i)
    {
        const uint32_t id = FetchIdAt(ids, i);
        // Each id toggles, so one listed twice cancels itself: merging 7, 7 into an empty set adds
        // 7 and then removes it.
        const unsigned int index = m_aEnabledCmds.FetchIndexOf(&id, sizeof id);
        if (index != 0)
            m_aEnabledCmds.RemoveItemsAt(1, index);
        else
            Append(m_aEnabledCmds, id);
    }
    SortCmdsForFastCanUserDo();
}

void CSCMSecurity::MergeEnabledCmdsWithAND(const CAdvDynamicArray& ids)
{
    // Going from the last item down keeps the indexes still to be visited valid after a removal.
    for (unsigned int i = m_aEnabledCmds.GetCount(); i >= 1; --i)
        if (!ContainsId(ids, FetchIdAt(m_aEnabledCmds, i)))
            m_aEnabledCmds.RemoveItemsAt(1, i);
    SortCmdsForFastCanUserDo();
}

void CSCMSecurity::SortCmdsForFastCanUserDo()
{
    m_aEnabledCmds.Sort();
}

void CSCMSecurity::SortCmdsForDisplayOrder()
{
    SortCmdsInArray(m_aEnabledCmds);
}

CSCMSecurity* CSCMSecurity::Clone() const
{
    auto* copy = new CSCMSecurity;
    copy->CopyFrom(*this);
    return copy;
}

void CSCMSecurity::CopyFrom(const CSCMSecurity& other)
{
    if (&other == this)
        return;
    SCMRecord::RoundTrip([&other](CKRReqBuffer& b) { other.WriteMembersToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadMembersFromReqBuffer(b); });
}

CSCMSecurity::operator CPermissions() const
{
    CPermissions permissions(0);
    // Each enabled file command sets its own bit; the command of bit 3 contributes mask 8.
    for (unsigned int bit = 0; bit < CPermissions::kPermissionCount; ++bit)
        if (CanUserDo(CPermissions::CommandIDForBit(bit)))
            permissions |= CPermissions(1u << bit);
    return permissions;
}
