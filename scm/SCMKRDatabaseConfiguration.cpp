/*
 * Keeps the settings that identify an issue-tracker database on its server, and a list of such
 * settings. A record and its list travel through request buffers in a fixed field order, and Clone
 * uses that same form to copy a whole list. List positions start at 1, and the list holds pointers
 * to records, so removing an entry and deleting its record are separate steps. The order number is
 * a plain field: the list proposes the next one and a separate comparison function sorts by it.
 */
#include "SCMKRDatabaseConfiguration.h"

#include <algorithm>

namespace
{

// Entity code of the list, the four characters 'krdb' read as a u32.
constexpr uint32_t kEntityKRDatabaseConfiguration = 0x6B726462;

// Unchecked cast, valid only for items known to be configurations, such as those of this list.
CSCMKRDatabaseConfiguration* AsConfiguration(CItemToTrack* item)
{
    return static_cast<CSCMKRDatabaseConfiguration*>(item);
}

} // namespace

// A new record is not valid yet: the database ID 0 and the empty strings all fail IsValid, while
// port 0 is accepted.
CSCMKRDatabaseConfiguration::CSCMKRDatabaseConfiguration()
    : CItemToTrack(0), m_krServerPort(0), m_krDatabaseID(0), m_orderNum(0)
{
}

// The default constructor runs first, so the numbers have values before the assignment operator
// does the copying.
CSCMKRDatabaseConfiguration::CSCMKRDatabaseConfiguration(const CSCMKRDatabaseConfiguration& other)
    : CSCMKRDatabaseConfiguration()
{
    *this = other;
}

CSCMKRDatabaseConfiguration::~CSCMKRDatabaseConfiguration() = default;

void CSCMKRDatabaseConfiguration::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The base class part comes first here and in ReadMembersFromReqBuffer; the fields after it
    // must keep the same order in both.
    CItemToTrack::WriteMembersToReqBuffer(buffer);
    buffer += m_configurationName;
    buffer += m_krServerIP;
    buffer += static_cast<int>(m_krServerPort);
    buffer += m_krDatabaseName;
    buffer += static_cast<int>(m_krDatabaseID);
    buffer += static_cast<unsigned int>(m_orderNum);
}

void CSCMKRDatabaseConfiguration::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemToTrack::ReadMembersFromReqBuffer(buffer);
    // Preset to 0 so that the members get defined values even if a read leaves its variable
    // untouched.
    int32_t port = 0;
    int32_t databaseID = 0;
    int32_t orderNum = 0;
    buffer.GetDetail(m_configurationName);
    buffer.GetDetail(m_krServerIP);
    buffer.GetDetail(&port);
    buffer.GetDetail(m_krDatabaseName);
    buffer.GetDetail(&databaseID);
    buffer.GetDetail(&orderNum);
    m_krServerPort = port;
    m_krDatabaseID = databaseID;
    // Written unsigned but read through a signed variable; the cast restores the value. An order
    // number of 3000000000 arrives as -1294967296 and becomes 3000000000 again.
    m_orderNum = static_cast<uint32_t>(orderNum);
}

const char* CSCMKRDatabaseConfiguration::GetDescriptor(CKRString& descriptor) const
{
    descriptor = m_configurationName;
    // The pointer comes from the caller's string, not from the record, so it is good only while
    // descriptor lives unchanged.
    return descriptor.GetSafeStringPtr();
}

CSCMKRDatabaseConfiguration& CSCMKRDatabaseConfiguration::operator=(const CSCMKRDatabaseConfiguration& other)
{
    SCMRecord::CopyMembers(*this, other);
    return *this;
}

// Compares the configuration's own six fields. The record ID of the base class is left out, so two
// records with different IDs can be equal, but a different order number makes them unequal. The
// defect number rule relies on this in its comparison.
bool CSCMKRDatabaseConfiguration::operator==(const CSCMKRDatabaseConfiguration& other) const
{
    return m_configurationName.Compare(other.m_configurationName, false) == 0 &&
           m_krServerIP.Compare(other.m_krServerIP, false) == 0 && m_krServerPort == other.m_krServerPort &&
           m_krDatabaseName.Compare(other.m_krDatabaseName, false) == 0 &&
           m_krDatabaseID == other.m_krDatabaseID && m_orderNum == other.m_orderNum;
}

bool CSCMKRDatabaseConfiguration::operator!=(const CSCMKRDatabaseConfiguration& other) const
{
    return !(*this == other);
}

bool CSCMKRDatabaseConfiguration::IsValid() const
{
    // Port 0 passes and only negative ports fail, whereas the database ID must be at least 1. The
    // order number is not looked at.
    return !m_configurationName.IsEmpty() && !m_krServerIP.IsEmpty() && !m_krDatabaseName.IsEmpty() &&
           m_krDatabaseID >= 1 && m_krServerPort >= 0;
}

void CSCMKRDatabaseConfiguration::SetConfigurationName(const CKRString& name) { m_configurationName = name; }
void CSCMKRDatabaseConfiguration::SetKRServerIP(const CKRString& address) { m_krServerIP = address; }
void CSCMKRDatabaseConfiguration::SetKRServerPort(int port) { m_krServerPort = port; }
void CSCMKRDatabaseConfiguration::SetKRDatabaseName(const CKRString& name) { m_krDatabaseName = name; }
void CSCMKRDatabaseConfiguration::SetKRDatabaseID(int id) { m_krDatabaseID = id; }
void CSCMKRDatabaseConfiguration::SetOrderNum(unsigned int orderNum) { m_orderNum = orderNum; }
const CKRString& CSCMKRDatabaseConfiguration::GetConfigurationName() const { return m_configurationName; }
const CKRString& CSCMKRDatabaseConfiguration::GetKRServerIP() const { return m_krServerIP; }
int CSCMKRDatabaseConfiguration::GetKRServerPort() const { return m_krServerPort; }
const CKRString& CSCMKRDatabaseConfiguration::GetKRDatabaseName() const { return m_krDatabaseName; }
int CSCMKRDatabaseConfiguration::GetKRDatabaseID() const { return m_krDatabaseID; }
unsigned int CSCMKRDatabaseConfiguration::GetOrderNum() const { return m_orderNum; }

// Order numbers are compared as unsigned values, and a null on either side counts as equal.
// CompareItemsBy has no key for the order number, so sorting by it takes this function.
CompareResult CompareByKRDBConfigOrderNum(void* a, void* b, void*)
{
    if (a == nullptr || b == nullptr)
        return 0;
    return CompareULongIntegers(static_cast<CSCMKRDatabaseConfiguration*>(a)->GetOrderNum(),
                                static_cast<CSCMKRDatabaseConfiguration*>(b)->GetOrderNum());
}

// ---------------------------------------------------------------------------

CSCMKRDatabaseConfigurationList::CSCMKRDatabaseConfigurationList()
    : CSCMRecordList(kEntityKRDatabaseConfiguration)
{
    m_nPrimarySortKey = kSortByRecordID;
    m_nSecondarySortKey = -1;
    m_nPrimarySortDirection = kSortAscending;
}

bool CSCMKRDatabaseConfigurationList::AddKRDatabaseConfigurationToList(CSCMKRDatabaseConfiguration* configuration)
{
    return AppendRecord(configuration);
}

// Gives out the stored record itself, not a copy, so changes made through the pointer change the
// list's entry.
CSCMKRDatabaseConfiguration* CSCMKRDatabaseConfigurationList::GetKRDatabaseConfiguration(unsigned int index) const
{
    return FetchRecordAt(index);
}

bool CSCMKRDatabaseConfigurationList::RemoveKRDatabaseConfiguration(CSCMKRDatabaseConfiguration* configuration,
                                                                    bool destroy)
{
    if (configuration == nullptr)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        // Matches by address, not by operator==, so an equal copy of a stored record is not found.
        if (FetchRecordAt(i) != configuration)
            continue;
        // Taken out of the list before the delete, so this slot never points to a destroyed
        // record. Without destroy the record lives on and the caller has to look after it; when it
        // is not found, it is not deleted either.
        RemoveItemsAt(1, i);
        if (destroy)
            delete configuration;
        return true;
    }
    return false;
}

bool CSCMKRDatabaseConfigurationList::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    return WriteRecords(buffer);
}

bool CSCMKRDatabaseConfigurationList::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    return ReadRecords(buffer, CSCMKRDatabaseConfiguration::kMinFormBytes,
                       [this](CSCMKRDatabaseConfiguration* configuration) { return AppendRecord(configuration); });
}

void CSCMKRDatabaseConfigurationList::Clone(CSCMKRDatabaseConfigurationList& target) const
{
    // Needed because the next step deletes the target's records, which here would be the source's
    // own.
    if (&target == this)
        return;
    target.EmptyListAndDeleteContents();
    // Writing and reading back creates new records, so the two lists share none and either can
    // delete its contents without harm to the other.
    SCMRecord::RoundTrip([this](CKRReqBuffer& b) { WriteMembersToReqBuffer(b); },
                         [&target](CKRReqBuffer& b) { target.ReadMembersFromReqBuffer(b); });
}

unsigned int CSCMKRDatabaseConfigurationList::GetNextAvailableOrderNum() const
{
    uint32_t highest = 0;
    for (unsigned int i = 1; i <= GetCount(); ++i)
        if (const CSCMKRDatabaseConfiguration* configuration = FetchRecordAt(i))
            highest = std::max(highest, static_cast<uint32_t>(configuration->GetOrderNum()));
    // One above the highest in use, without filling gaps: 1, 2 and 7 give 8, and an empty list
    // gives 1.
    return highest + 1;
}

// Both items must exist, since nothing here checks for null. An unknown key makes all items equal
// instead of failing.
int CSCMKRDatabaseConfigurationList::CompareItemsBy(int key, CItemToTrack* a, CItemToTrack* b)
{
    switch (key)
    {
    case 1:
        return CompareStrings(AsConfiguration(a)->GetConfigurationName(), AsConfiguration(b)->GetConfigurationName());
    case 2:
        return CompareStrings(AsConfiguration(a)->GetKRDatabaseName(), AsConfiguration(b)->GetKRDatabaseName());
    case kSortByRecordID:
        return CompareLongIntegers(static_cast<int>(a->GetDBRecordID()), static_cast<int>(b->GetDBRecordID()));
    default:
        return 0;
    }
}
