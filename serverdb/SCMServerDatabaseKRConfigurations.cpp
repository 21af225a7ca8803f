// "KRDBCONF.SDB": the issue-tracker database configurations and the
// renumbering of duplicate record ids on read.
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"

#include "SCMKRDatabaseConfiguration.h"

#include "KRLogFront.h"
#include "KRLogSink.h"
#include "RecordReadHelpers.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// Loads and saves the configuration list as a record count followed by the same six fields for
// each entry, and repairs record ids that occur more than once. The list-level read calls the
// file-level one, copies the ids into a plain vector, renumbers repetitions there and copies them
// back by position. Unless the mode is 1, a changed list is then written out again. Read and write
// pass the same remembered CRC slot by reference.
const char* const kConfigurationsFileName = "KRDBCONF.SDB";
constexpr signed char kConfigurationsVersion = 1;
constexpr char kConfigurationsLetter = 'T';

void ReadConfigurations(CKRReqBuffer& buffer, CSCMKRDatabaseConfigurationList& list)
{
    // A read replaces what the list held; it never appends to it.
    list.EmptyListAndDeleteContents();
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto* configuration = new CSCMKRDatabaseConfiguration;
        // The entry joins the list before its fields are read, so if a later read throws, the list
        // already holds it and nothing leaks. Only a refused entry has to be deleted here.
        if (!list.AddKRDatabaseConfigurationToList(configuration)) {
            delete configuration;
            throw 1;
        }
        configuration->m_nDBRecordID = records::ReadU32(buffer);
        CKRString text;
        buffer.GetDetail(text);
        configuration->SetConfigurationName(text);
        buffer.GetDetail(text);
        configuration->SetKRServerIP(text);
        configuration->SetKRServerPort(records::ReadI32(buffer));
        buffer.GetDetail(text);
        configuration->SetKRDatabaseName(text);
        configuration->SetKRDatabaseID(records::ReadI32(buffer));
        // The file has no order field: the position stands for it, so the first entry gets 1. The
        // writer sorts by this number to keep the order.
        configuration->SetOrderNum(i + 1);
    }
}

// The duplicate passes: each pass finds the first id that a later entry
// repeats and gives every later repetition that id + 1, + 2, ...; passes
// run until none finds a repetition (at most a bounded number of them, so
// that no stored data can keep the loop going). True when an id changed.
bool RenumberDuplicates(std::vector<uint32_t>& ids)
{
    // Counts how often each id occurs, and is kept in step with every change so that a pass needs
    // no pairwise comparison. Example: 5, 5, 5, 6 becomes 5, 6, 7, 6, then 5, 6, 7, 7, then 5, 6,
    // 7, 8, and the fourth pass finds nothing.
    std::unordered_map<uint32_t, unsigned int> uses;
    for (uint32_t id : ids)
        ++uses[id];
    bool changed = false;
    // Four entries allow 32 passes; from 1000 entries on, the cap of 1000000 applies.
    const size_t mostPasses = std::min<size_t>(1000000, 16 + ids.size() * ids.size());
    for (size_t pass = 0; pass < mostPasses; ++pass) {
        size_t first = 0;
        while (first < ids.size() && uses[ids[first]] < 2)
            ++first;
        // An empty vector also ends here, with false.
        if (first == ids.size())
            return changed;
        const uint32_t repeated = ids[first];
        uint32_t added = 0;
        // The first holder keeps its id; only later ones move. A new id may collide with an
        // existing one, which a following pass resolves.
        for (size_t j = first + 1; j < ids.size(); ++j) {
            if (ids[j] != repeated)
                continue;
            --uses[repeated];
            ids[j] = repeated + ++added;
            ++uses[ids[j]];
        }
        changed = true;
    }
    return changed;
}

}  // namespace

bool CSCMServerDatabase::ReadKRDatabaseConfigurationListFile(const CKRString& path,
                                                             CSCMKRDatabaseConfigurationList& list,
                                                             unsigned int& rememberedCRC, bool /*allowOld*/)
{
    if (!ReadDbFile(path, kConfigurationsFileName, kConfigurationsLetter, kConfigurationsVersion,
                    kConfigurationsVersion, rememberedCRC, "ReadKRDatabaseConfigurationListFile",
                    [&list](CKRReqBuffer& buffer, signed char) { ReadConfigurations(buffer, list); }))
        return false;
    list.InitializeNextAvailableRecID();
    return true;
}

bool CSCMServerDatabase::WriteKRDatabaseConfigurationListFile(const CKRString& path,
                                                              CSCMKRDatabaseConfigurationList& list,
                                                              unsigned int& rememberedCRC, bool converting)
{
    try {
        // This reorders the caller's list, which is why it is not const.
        list.SortBy(CompareByKRDBConfigOrderNum, nullptr);
        CKRReqBuffer buffer;
        const auto configurations = serverdb::RecordsToWrite(
            list.GetCount(), [&list](unsigned int i) { return list.GetKRDatabaseConfiguration(i); });
        // The count comes from the gathered records, not from GetCount(), so it matches the number
        // of records the loop writes.
        buffer += static_cast<unsigned int>(configurations.size());
        for (const CSCMKRDatabaseConfiguration* configuration : configurations) {
            // The field order must match ReadConfigurations, since nothing in the body marks where
            // a field starts.
            buffer += static_cast<unsigned int>(configuration->GetDBRecordID());
            buffer += configuration->GetConfigurationName();
            buffer += configuration->GetKRServerIP();
            buffer += configuration->GetKRServerPort();
            buffer += configuration->GetKRDatabaseName();
            buffer += configuration->GetKRDatabaseID();
        }
        return WriteDbFile(path, kConfigurationsVersion, kConfigurationsLetter, buffer, rememberedCRC, converting,
                           true, "WriteKRDatabaseConfigurationListFile");
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteKRDatabaseConfigurationListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadKRDatabaseConfigurationList(CSCMKRDatabaseConfigurationList& list, int analysisMode)
{
    const CKRString path = DbFilePath(kConfigurationsFileName);
    const bool read = ReadKRDatabaseConfigurationListFile(path, list, RememberedCRC(kKRDatabaseConfigurationsFile),
                                                          false);
    std::vector<uint32_t> ids;
    ids.reserve(list.GetCount());
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMKRDatabaseConfiguration* configuration = list.GetKRDatabaseConfiguration(i);
        // A null entry still takes a slot, so that ids[i - 1] stays the id of entry i when the ids
        // are copied back.
        ids.push_back(configuration != nullptr ? configuration->GetDBRecordID() : 0);
    }
    if (!RenumberDuplicates(ids))
        return read;
    // The list in memory is renumbered in every mode, even in mode 1, where the file is left
    // alone.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        if (CSCMKRDatabaseConfiguration* configuration = list.GetKRDatabaseConfiguration(i))
            configuration->m_nDBRecordID = ids[i - 1];
    if (analysisMode == 1 || analysisMode == 2) {
        CKRString problem(path);
        problem += "  had a problem.";
        LogMessage(5, problem.GetSafeStringPtr(), 0, nullptr, nullptr);
    }
    ReportReaderChange(analysisMode, 1, nullptr, "Duplicate configuration ids will be renumbered.",
                       "Duplicate configuration ids were renumbered.");
    if (analysisMode != 1)
        WriteKRDatabaseConfigurationList(list);
    // The result tells of the read alone, whether or not ids were changed.
    return read;
}

bool CSCMServerDatabase::WriteKRDatabaseConfigurationList(CSCMKRDatabaseConfigurationList& list)
{
    return WriteKRDatabaseConfigurationListFile(DbFilePath(kConfigurationsFileName), list,
                                                RememberedCRC(kKRDatabaseConfigurationsFile), false);
}
