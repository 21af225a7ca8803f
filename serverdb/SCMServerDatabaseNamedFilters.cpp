// "SCMFILTERS.SDB": the saved file filters of the server's users, and the
// three public filters a new server starts with.
#include "SCMServerDatabase.h"
#include "SCMServerListRead.h"
#include "SCMServerListWrite.h"
#include "SCMServerRuleLists.h"

#include "SCMFieldValueRules.h"
#include "SCMNamedFilter.h"
#include "SCMUserDateTimeRules.h"

#include "KRLogFront.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

// Keeps the saved filters in a counted record file and can build a starting set in memory. Each
// record holds the filter's own fields followed by its rules, which the shared rule reader and
// writer handle. Loading treats a missing file as an empty list and, after success, prepares the
// numbering for new filters. The default set is only placed in the list, so a caller that wants it
// on disk must write the list afterwards.
const char* const kFiltersFileName = "SCMFILTERS.SDB";
constexpr char kFiltersLetter = 'F';
constexpr signed char kFiltersVersion = 1;

// Field ids of the default filters' rules.
constexpr uint32_t kLocalStatusFieldID = 16;
constexpr uint32_t kCheckedOutByFieldID = 18;

void ReadFilters(CKRReqBuffer& buffer, CSCMNamedFilterList& list)
{
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto filter = std::make_unique<CSCMNamedFilter>();
        filter->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(filter->m_strName);
        filter->m_nOwnerID = records::ReadU32(buffer);
        filter->m_bPublic = records::ReadU8(buffer);
        // The rules close the record and carry no length here. ReadRules must consume exactly what
        // WriteRules produced, or the next filter would start at the wrong byte.
        serverdb::ReadRules(buffer, kFiltersVersion, kFiltersLetter, filter->m_rules);
        // A filter whose name its owner already sees is dropped.
        if (list.AddSCMNamedFilterToList(filter.get(), false))
            filter.release();
    }
}

// A public default filter with one rule, numbered by the list.
void AddDefaultFilter(CSCMNamedFilterList& list, const char* name, CSCMRule* rule)
{
    // The filter stays owned here until the list accepts it, so both a failed numbering and a
    // refused add free it without telling the caller. The owner id is left as the constructor sets
    // it.
    auto filter = std::make_unique<CSCMNamedFilter>();
    filter->m_strName = name;
    filter->m_bPublic = 1;
    filter->m_rules.AddRule(rule);
    uint32_t id = 0;
    // Without a free record id this filter is skipped, and the caller still goes on to the next
    // default.
    if (!list.GetNextAvailableRecordID(id))
        return;
    filter->m_nDBRecordID = id;
    if (list.AddSCMNamedFilterToList(filter.get(), true))
        filter.release();
}

// Returns a new rule that the caller must hand on. The two callers each set one of the flags and
// clear the other.
CSCMUserRule* CheckedOutRule(uint8_t currentUser, uint8_t allUsers)
{
    auto* rule = new CSCMUserRule(kCheckedOutByFieldID);
    rule->m_nMode = 0;
    rule->m_bCurrentUser = currentUser;
    rule->m_bAllUsers = allUsers;
    return rule;
}

}  // namespace

bool CSCMServerDatabase::ReadNamedFilterListFile(const CKRString& path, CSCMNamedFilterList& list,
                                                 unsigned int& rememberedCRC, bool /*flag*/)
{
    bool missing = false;
    const bool read = serverdb::ReadOptionalDbFile(
        path, kFiltersFileName, kFiltersLetter, kFiltersVersion, kFiltersVersion, rememberedCRC,
        "ReadNamedFilterListFile", [&list](CKRReqBuffer& buffer, signed char) { ReadFilters(buffer, list); }, 0,
        &missing);
    // ReadFilters does the clearing when there is a body, and a missing file has none. Without
    // this step the list would keep its former filters.
    if (missing)
        list.EmptyListAndDeleteContents();
    // Must follow the load, because the loaded filters bring their own record ids and new ones are
    // numbered after them.
    if (read)
        list.InitializeNextAvailableRecID();
    return read;
}

bool CSCMServerDatabase::WriteNamedFilterListFile(const CKRString& path, const CSCMNamedFilterList& list,
                                                  unsigned int& rememberedCRC, bool /*flag*/)
{
    try {
        CKRReqBuffer buffer;
        const auto filters = serverdb::RecordsToWrite(
            list.GetCount(), [&list](unsigned int i) { return list.FetchSCMNamedFilterAt(i); });
        // The count comes from the collected filters, so it matches the number of records that
        // follow.
        buffer += static_cast<unsigned int>(filters.size());
        for (const CSCMNamedFilter* filter : filters) {
            buffer += static_cast<unsigned int>(filter->GetDBRecordID());
            buffer += filter->m_strName;
            buffer += static_cast<unsigned int>(filter->m_nOwnerID);
            buffer += static_cast<unsigned char>(filter->m_bPublic);
            serverdb::WriteRules(filter->m_rules, buffer, kFiltersLetter);
        }
        return WriteDbFile(path, kFiltersVersion, kFiltersLetter, buffer, rememberedCRC, false, false,
                           "WriteNamedFilterListFile");
    } catch (...) {
        // An exception while the buffer is built ends here as a logged failure, and the caller
        // sees just false.
        LogMessageForException(2, "CSCMServerDatabase::WriteNamedFilterListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadNamedFilterList(CSCMNamedFilterList& list)
{
    return ReadNamedFilterListFile(DbFilePath(kFiltersFileName), list, RememberedCRC(kNamedFiltersFile), false);
}

bool CSCMServerDatabase::WriteNamedFilterList(const CSCMNamedFilterList& list)
{
    return WriteNamedFilterListFile(DbFilePath(kFiltersFileName), list, RememberedCRC(kNamedFiltersFile), false);
}

void CSCMServerDatabase::CreateDefaultNamedFilters(CSCMNamedFilterList& list)
{
    // Discards whatever the list held. Numbering is initialized after that, so the old filters'
    // ids play no part in it.
    list.EmptyListAndDeleteContents();
    list.InitializeNextAvailableRecID();
    auto* notCurrent = new CSCMLocalFileStatusRule(kLocalStatusFieldID);
    // The mask names the one status to leave out, and the zero m_bInList turns the match round,
    // which gives "not current" without listing the other statuses.
    notCurrent->m_nStatusMask = CSCMLocalFileStatusRule::kCurrent;
    notCurrent->m_bInList = 0;
    AddDefaultFilter(list, "Files That Are Not Current", notCurrent);
    AddDefaultFilter(list, "Checked Out Files", CheckedOutRule(0, 1));
    AddDefaultFilter(list, "Files Checked Out By Me", CheckedOutRule(1, 0));
}
