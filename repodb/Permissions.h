// File permissions: CPermissions is the 14-bit set of file commands that a
// security group may be given on one repository path of one branch;
// CGroupPermissions tags such a set with its group id and is the entry the
// repository security overrides keep per path. The bit table maps each
// permission to its file command of the command catalogue, its text and its
// keyword (the command string of the text forms).
#pragma once

#include <cstdint>

class CKRReqBuffer;
class CKRString;

class CPermissions
{
public:
    static constexpr uint32_t kAllPermissions = 0x3FFF;  // every permission

    // mask = value & 0x3FFF.
    CPermissions(unsigned int value = 0);

    // True when every bit of bits is set; 0 is always true.
    bool CanUserDo(unsigned int bits) const;
    // OR in the other mask (limited to 14 bits) / AND with it.
    CPermissions& operator|=(const CPermissions& other);
    CPermissions& operator&=(const CPermissions& other);
    // Clears the given bits.
    void RemovePermission(unsigned int bits);
    // ORs in the bits of a keyword (or "all"); false, nothing changed, when
    // the string names no permission.
    bool AddPermissionByCommandString(const CKRString& command);

    // The u32 mask, taken as read.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

    // "List-only", "None", "Read-only", "All" or "Some"; returns out.
    CKRString& GetQuickDescription(CKRString& out) const;
    static CKRString& GetQuickDescription(unsigned int mask, CKRString& out);
    // The GUI text of a single permission bit; out untouched for any other
    // value.
    static void GetGUITextForPermission(unsigned int bit, CKRString& out);
    // "all" gives every permission; a keyword (ignoring case) its bit;
    // anything else 0.
    static CPermissions GetPermissionByCommandString(const CKRString& command);
    // The bit of a file command; every other command id gives 0x3FFF.
    static unsigned int ConvertSCMPermToCPerms(unsigned int commandID);
    // Number of permission bits and the file command of bit i (0-based).
    static constexpr unsigned int kPermissionCount = 14;
    static unsigned int CommandIDForBit(unsigned int bitIndex);

    uint32_t GetMask() const { return m_nPermissions; }
    void SetMask(uint32_t mask) { m_nPermissions = mask & kAllPermissions; }

protected:
    uint32_t m_nPermissions;  // permission bits; a stored value is kept as read
};

CPermissions operator|(const CPermissions& a, const CPermissions& b);
CPermissions operator&(const CPermissions& a, const CPermissions& b);

class CGroupPermissions : public CPermissions
{
public:
    // The mask is limited to 14 bits.
    CGroupPermissions(unsigned int groupID = 0, unsigned long mask = 0);

    // A new copy; the caller owns it.
    CGroupPermissions* Clone() const;
    // u32 mask, then u32 group id.
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;

    uint32_t GetGroupID() const { return m_nGroupID; }

private:
    uint32_t m_nGroupID;  // security group the mask belongs to; 0 = everyone else
};
