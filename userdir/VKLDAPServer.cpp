/*
 * Keeps LDAP server definitions, carries them through request buffers and holds them in a list
 * that deletes its servers when emptied. Clone and the list's assignment both copy by writing the
 * request-buffer form and reading it back, so a field survives a copy only when the write and read
 * methods handle it at the same place. List positions start at 1, and the index searches return 0
 * for not found. SortByOrder arranges the entries by m_nOrder through CompareItemsBy and Swap.
 */
#include "VKLDAPServer.h"

#include "OwnedListForm.h"
#include "RecordReadHelpers.h"
#include "UserFormCopy.h"

#include <memory>

// ------------------------------------------------------------ server

CVKLDAPServer::CVKLDAPServer()
    : CItemToTrack(0), m_nOrder(0), m_bDisabled(0), m_nPort(kDefaultPort), m_nBackupPort(kDefaultPort),
      m_bMethodVariant(0), m_bAnonymousLogin(1), m_bIsActiveDirectory(0), m_nSingleSignOn(0),
      m_nAuthMethod(kAuthSimple)
{
}

// The fields carry no tags, so their order and widths are the format: ReadMembersFromReqBuffer has
// to take them in the same sequence, and kMinFormBytes has to follow any change. With ten empty
// texts it comes to 66 bytes.
void CVKLDAPServer::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += static_cast<unsigned int>(m_nOrder);
    buffer += static_cast<unsigned char>(m_bDisabled);
    buffer += m_strName;
    buffer += m_strBase;
    buffer += m_strHost;
    buffer += static_cast<short>(m_nPort);
    buffer += m_strBackupHost;
    buffer += static_cast<short>(m_nBackupPort);
    buffer += static_cast<unsigned char>(m_bMethodVariant);
    buffer += static_cast<unsigned char>(m_bAnonymousLogin);
    buffer += m_strBindName;
    buffer += m_strBindDN;
    buffer += m_strBindPassword;
    buffer += static_cast<unsigned char>(m_bIsActiveDirectory);
    buffer += m_strAttrUsername;
    buffer += m_strAttrEmail;
    buffer += m_strDomain;
    buffer += static_cast<unsigned int>(m_nSingleSignOn);
    buffer += static_cast<unsigned int>(m_nAuthMethod);
}

void CVKLDAPServer::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    m_nOrder = records::ReadU32(buffer);
    m_bDisabled = records::ReadU8(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strBase);
    buffer.GetDetail(m_strHost);
    m_nPort = records::ReadI16(buffer);
    buffer.GetDetail(m_strBackupHost);
    m_nBackupPort = records::ReadI16(buffer);
    m_bMethodVariant = records::ReadU8(buffer);
    m_bAnonymousLogin = records::ReadU8(buffer);
    buffer.GetDetail(m_strBindName);
    buffer.GetDetail(m_strBindDN);
    buffer.GetDetail(m_strBindPassword);
    m_bIsActiveDirectory = records::ReadU8(buffer);
    buffer.GetDetail(m_strAttrUsername);
    buffer.GetDetail(m_strAttrEmail);
    buffer.GetDetail(m_strDomain);
    m_nSingleSignOn = records::ReadU32(buffer);
    m_nAuthMethod = records::ReadU32(buffer);
}

CItemToTrack* CVKLDAPServer::CloneItemToTrack() const
{
    return Clone();
}

CVKLDAPServer* CVKLDAPServer::Clone() const
{
    auto copy = std::make_unique<CVKLDAPServer>();
    // Naming CVKLDAPServer in both calls switches off virtual dispatch, so writer and reader stay
    // a matching pair even when this is a subclass object. The unique_ptr frees the copy if either
    // step throws.
    userdir::CopyThroughForm([this](CKRReqBuffer& b) { CVKLDAPServer::WriteMembersToReqBuffer(b); },
                             [&copy](CKRReqBuffer& b) { copy->CVKLDAPServer::ReadMembersFromReqBuffer(b); });
    return copy.release();
}

bool CVKLDAPServer::operator==(const CVKLDAPServer& other) const
{
    const auto same = [](const CKRString& a, const CKRString& b) { return a.Compare(b, false) == 0; };
    return m_nOrder == other.m_nOrder && m_bDisabled == other.m_bDisabled && m_nPort == other.m_nPort &&
           m_nBackupPort == other.m_nBackupPort && m_bIsActiveDirectory == other.m_bIsActiveDirectory &&
           same(m_strName, other.m_strName) && same(m_strBase, other.m_strBase) &&
           same(m_strHost, other.m_strHost) && same(m_strBackupHost, other.m_strBackupHost) &&
           same(m_strBindName, other.m_strBindName) && same(m_strBindDN, other.m_strBindDN) &&
           same(m_strBindPassword, other.m_strBindPassword) && same(m_strAttrUsername, other.m_strAttrUsername) &&
           same(m_strAttrEmail, other.m_strAttrEmail) && same(m_strDomain, other.m_strDomain) &&
           m_nSingleSignOn == other.m_nSingleSignOn && m_nAuthMethod == other.m_nAuthMethod;
}

const char* CVKLDAPServer::GetCustomAttrDefault_Username(bool isActiveDirectory)
{
    return isActiveDirectory ? "sAMAccountName" : "uid";
}

const char* CVKLDAPServer::GetCustomAttrDefault_Email(bool)
{
    return "mail";
}

void CVKLDAPServer::GetUsernameWithDomain(CKRString& out) const
{
    if (m_bIsActiveDirectory == 0)
        return;
    if (m_strDomain.InStr(".", nullptr, false))
        BuildEmailTypeUsernameWithDomain(m_strDomain, m_strBindName, out);
    else
        BuildNetbiosTypeUsernameWithDomain(m_strDomain, m_strBindName, out);
}

void CVKLDAPServer::BuildNetbiosTypeUsernameWithDomain(const CKRString& domain, const CKRString& name, CKRString& out)
{
    // This overwrites out before name is read, so out must not be the object passed as name.
    out = domain;
    out += "\\";
    out += name;
}

void CVKLDAPServer::BuildEmailTypeUsernameWithDomain(const CKRString& domain, const CKRString& name, CKRString& out)
{
    out = name;
    out += "@";
    out += domain;
}

void CVKLDAPServer::SetAuthMethod(uint32_t method)
{
    m_nAuthMethod = method;
    // Worked out afresh on each call, so changing from 5 to 1 clears the flag again.
    m_bMethodVariant = method >= kAuthSimple + kAuthVariantOffset && method <= kAuthKerberos + kAuthVariantOffset;
}

// The offset form counts as the same method: 0 and 4 answer true here, 1 and 5 in
// UseDigestMD5Auth, 2 and 6 in UseKerberosAuth. For 3 or anything above 6 all three answer false.
bool CVKLDAPServer::UseSimpleAuth() const
{
    return m_nAuthMethod == kAuthSimple || m_nAuthMethod == kAuthSimple + kAuthVariantOffset;
}

bool CVKLDAPServer::UseDigestMD5Auth() const
{
    return m_nAuthMethod == kAuthDigestMD5 || m_nAuthMethod == kAuthDigestMD5 + kAuthVariantOffset;
}

bool CVKLDAPServer::UseKerberosAuth() const
{
    return m_nAuthMethod == kAuthKerberos || m_nAuthMethod == kAuthKerberos + kAuthVariantOffset;
}

// ------------------------------------------------------------ list

CVKLDAPServerList::CVKLDAPServerList() : CItemToTrackList(kEntityLDAPServerList)
{
}

CVKLDAPServerList::~CVKLDAPServerList()
{
    EmptyListAndDeleteContents();
}

CVKLDAPServerList& CVKLDAPServerList::operator=(const CVKLDAPServerList& other)
{
    // Without this test, emptying the list would delete the very servers about to be copied.
    if (&other == this)
        return *this;
    // ReadFromReqBuffer appends, so the old servers have to go first.
    EmptyListAndDeleteContents();
    CKRReqBuffer buffer;
    other.WriteToReqBuffer(buffer);
    // Reading has to begin right after the buffer's header, where the list's form starts.
    buffer.m_nPosition = CKRReqBuffer::kHeaderSize;
    ReadFromReqBuffer(buffer);
    return *this;
}

void CVKLDAPServerList::EmptyListAndDeleteContents()
{
    // The destructor runs this too, and an exception leaving a destructor would end the program,
    // so none is let out.
    try
    {
        records::DeleteAllItems<CVKLDAPServer>(*this);
    }
    catch (...)
    {
    }
}

bool CVKLDAPServerList::WriteToReqBuffer(CKRReqBuffer& buffer)
{
    // The cast picks the const overload; without it this method would call itself without end.
    return static_cast<const CVKLDAPServerList*>(this)->WriteToReqBuffer(buffer);
}

bool CVKLDAPServerList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    return records::WriteCountedList<CVKLDAPServer>(this, buffer);
}

// Each server is created with defaults, filled by its own reader and handed to AddLDAPServer. The
// stored count is held against kMinFormBytes, so a count of 10 needs at least 660 bytes.
bool CVKLDAPServerList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    return records::ReadCountedList(
        buffer, CVKLDAPServer::kMinFormBytes, [this](uint32_t count) { AdjustAllocation(count); },
        [](CKRReqBuffer&) { return std::make_unique<CVKLDAPServer>(); },
        [](CVKLDAPServer& server, CKRReqBuffer& b) { server.ReadMembersFromReqBuffer(b); },
        [this](CVKLDAPServer* server) { return AddLDAPServer(server); });
}

int CVKLDAPServerList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    const auto* first = dynamic_cast<const CVKLDAPServer*>(a);
    const auto* second = dynamic_cast<const CVKLDAPServer*>(b);
    // dynamic_cast gives null for a null item and for one of another class; such a pair ranks as
    // equal, so SortByOrder leaves it in place.
    if (first == nullptr || second == nullptr)
        return 0;
    switch (key)
    {
    case 1:
        return CompareStrings(first->m_strName, second->m_strName);
    case 2:
        return CompareULongIntegers(first->m_nOrder, second->m_nOrder);
    case kSortByRecordID:
        return CompareLongIntegers(static_cast<int>(first->GetRecordID()), static_cast<int>(second->GetRecordID()));
    default:
        return 0;
    }
}

bool CVKLDAPServerList::AddLDAPServer(CVKLDAPServer* server)
{
    return server != nullptr && records::AppendItem(*this, server);
}

bool CVKLDAPServerList::RemoveLDAPServer(unsigned long index, bool deleteIt)
{
    // Fetched before the removal, because afterwards the index no longer names this server. With
    // deleteIt false the server lives on, and the caller has to hold a pointer to it already.
    CVKLDAPServer* server = FetchLDAPServerForEdit(index);
    if (server == nullptr)
        return true;
    RemoveItemsAt(1, static_cast<unsigned int>(index));
    if (deleteIt)
        delete server;
    return true;
}

const CVKLDAPServer* CVKLDAPServerList::FetchLDAPServer(unsigned long index) const
{
    // The range test keeps a 64-bit index from being cut short: 0x100000001 would otherwise become
    // 1 and fetch the first server.
    return index <= 0xFFFFFFFFul ? records::ItemAt<CVKLDAPServer>(*this, static_cast<uint32_t>(index)) : nullptr;
}

CVKLDAPServer* CVKLDAPServerList::FetchLDAPServerForEdit(unsigned long index)
{
    return const_cast<CVKLDAPServer*>(FetchLDAPServer(index));
}

const CVKLDAPServer* CVKLDAPServerList::FetchLDAPServerByID(unsigned int recordID, unsigned long* index) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CVKLDAPServer* server = FetchLDAPServer(i);
        if (server != nullptr && server->GetRecordID() == recordID)
        {
            // Written only on a match, so after a null result the caller's variable is unchanged.
            if (index != nullptr)
                *index = i;
            return server;
        }
    }
    return nullptr;
}

bool CVKLDAPServerList::Swap(unsigned long a, unsigned long b)
{
    // Positions start at 1, so 0 is refused, and an empty list refuses every pair.
    if (a < 1 || b < 1 || a > GetCount() || b > GetCount())
        return false;
    SwapItems(static_cast<unsigned int>(a), static_cast<unsigned int>(b));
    return true;
}

// A bubble sort: each pass carries the largest remaining order number to the end, so one pass
// fewer than there are entries is enough. Orders 3, 1, 2 become 1, 3, 2 and then 1, 2, 3 in the
// first pass. With fewer than two entries neither loop runs.
unsigned int CVKLDAPServerList::SortByOrder()
{
    // Adjacent swaps only, so servers with equal order numbers keep their
    // relative order.
    for (unsigned int pass = 1; pass < GetCount(); ++pass)
        for (unsigned int i = 1; i < GetCount(); ++i)
            if (CompareItemsBy(2, GetItemAt(i), GetItemAt(i + 1)) == 1)
                Swap(i, i + 1);
    return GetCount();
}

// Scans from the front, so the list need not be sorted. Disabled servers are found as well.
unsigned int CVKLDAPServerList::FindServerIndexByOrderNumber(unsigned int order) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CVKLDAPServer* server = FetchLDAPServer(i);
        if (server != nullptr && server->m_nOrder == order)
            return i;
    }
    return 0;
}

// Position in the list decides, not which argument matched: with servers for "B" and then "A",
// asking for "A" and "B" returns 1.
unsigned int CVKLDAPServerList::FindIndexOfServerForDomain(const CKRString& domain1, const CKRString& domain2) const
{
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CVKLDAPServer* server = FetchLDAPServer(i);
        if (server != nullptr &&
            (server->m_strDomain.Compare(domain1, false) == 0 || server->m_strDomain.Compare(domain2, false) == 0))
            return i;
    }
    return 0;
}
