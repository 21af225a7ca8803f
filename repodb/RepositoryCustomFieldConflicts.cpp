// The mainline's own custom-field table "SCMCUSTF.SDB" and its
// reconciliation with the server's definitions through the conversion file
// "SCMCUSTF.SDB_converted".
//
// Choices made here:
// - Both files are saved through the replace routine ("~~~" temporary,
//   "~" savepoint), so a crash never leaves the table missing (a missing
//   table would be read back as the default fields).
// - A missing conversion file is never created: reading it fails, and a
//   resolution without one is refused, so no stray call starts a
//   reconciliation of default fields.
// - A resolution is refused for a field that already has a converted field
//   of its name; the reconciliation completes when every field of the
//   table has one (not when the counts are equal), so resolving a field
//   twice cannot complete it early. Unresolved fields are listed by the
//   same test.
// - The finished reconciliation's conversion file goes with its savepoint.
// - A stored id that is not mapped but is the new id of a mapped field is
//   kept (see MappedID): running a replacement again after a crash or a
//   failed write cut it short keeps the values it already renumbered.
#include "RepositoryDatabase.h"

#include "RepositoryMainlineTables.h"

#include "KRFileSystem.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMServerDatabase.h"

#include <memory>

using mainlinetables::Guarded;
using mainlinetables::kRemovedID;
using mainlinetables::LogRefused;
using mainlinetables::MappedID;

namespace
{
const char* const kTableName = "SCMCUSTF.SDB";
const char* const kConversionName = "SCMCUSTF.SDB_converted";

using FieldTraits = mainlinetables::ListTraits<CSCMCustomFieldList, CSCMCustomField, &CSCMCustomFieldList::FetchCustomFieldAt,
                                               &CSCMCustomFieldList::FindCustomFieldWithFieldName,
                                               &CSCMCustomFieldList::AddCustomField>;

// A server field of the mainline field's name matches it when type and
// code are the same too (the code compared exactly).
bool SameTypeAndCode(const CSCMCustomField& mine, const CSCMCustomField& theirs)
{
    return theirs.GetType() == mine.GetType() && theirs.GetFieldCode().Compare(mine.GetFieldCode(), false) == 0;
}

// Gives every value of the list its mapped id (0xFFFFFFFF for a field that
// goes); true when any changed.
bool RenumberValues(const CRepositoryDatabase::IdMap& ids, const CSCMCustomFieldValueList* values)
{
    bool changed = false;
    for (unsigned int i = values != nullptr ? values->GetCount() : 0; i >= 1; --i) {
        CSCMCustomFieldValue* value = values->FetchCustomFieldValueAtNonConst(i);
        const unsigned int mapped = MappedID(ids, value->GetFieldID(), kRemovedID);
        if (mapped != value->GetFieldID()) {
            value->SetFieldID(mapped);
            changed = true;
        }
    }
    return changed;
}

// As RenumberValues, but values of fields that go leave the list.
bool RenumberOrRemoveValues(const CRepositoryDatabase::IdMap& ids, CSCMCustomFieldValueList* values)
{
    bool changed = false;
    for (unsigned int i = values != nullptr ? values->GetCount() : 0; i >= 1; --i) {
        CSCMCustomFieldValue* value = values->FetchCustomFieldValueAtNonConst(i);
        const unsigned int mapped = MappedID(ids, value->GetFieldID(), kRemovedID);
        if (mapped == kRemovedID)
            values->RemoveItemsAt(1, i);
        else if (mapped != value->GetFieldID())
            value->SetFieldID(mapped);
        else
            continue;
        changed = true;
    }
    return changed;
}
}  // namespace

bool CRepositoryDatabase::ReadCustomFieldList(CSCMCustomFieldList& list)
{
    if (!CheckInitialized())
        return true;
    unsigned int crc = 0;
    return CSCMServerDatabase::ReadCustomFieldListFile(MainlineTablePath(kTableName), list, crc, false);
}

bool CRepositoryDatabase::ReadConvertedCustomFieldList(CSCMCustomFieldList& list)
{
    if (!CheckInitialized())
        return true;
    if (!HasConflictingCustomField()) {
        LogRefused("CRepositoryDatabase::ReadConvertedCustomFieldList", "no custom field conflict is being resolved.");
        return false;
    }
    unsigned int crc = 0;
    return CSCMServerDatabase::ReadCustomFieldListFile(MainlineTablePath(kConversionName), list, crc, false);
}

bool CRepositoryDatabase::WriteCustomFieldList(const CSCMCustomFieldList& list)
{
    return CheckInitialized() && WriteCustomFieldListFile(MainlineTablePath(kTableName), list);
}

bool CRepositoryDatabase::WriteConvertedCustomFieldList(const CSCMCustomFieldList& list)
{
    return CheckInitialized() && WriteCustomFieldListFile(MainlineTablePath(kConversionName), list);
}

bool CRepositoryDatabase::WriteCustomFieldListFile(const CKRString& path, const CSCMCustomFieldList& list)
{
    return SaveTableFile(
        path, [&list](CKRFile& body) { return CSCMServerDatabase::WriteCustomFieldsToTableFile(list, body); },
        "CRepositoryDatabase::WriteCustomFieldListFile");
}

bool CRepositoryDatabase::GetCustomFieldTableFileTimestamp(CVKDateTime& timestamp) const
{
    return CheckInitialized() && kr_stat_getmodifiedtime(MainlineTablePath(kTableName), timestamp);
}

bool CRepositoryDatabase::CheckConflictingCustomFields(const CSCMCustomFieldList& server,
                                                       CSCMCustomFieldList*& conflicts)
{
    conflicts = nullptr;
    return Guarded("CRepositoryDatabase::CheckConflictingCustomFields", [&] {
        CSCMCustomFieldList table;
        if (!ReadCustomFieldList(table))
            return false;
        CSCMCustomFieldList remap;
        std::unique_ptr<CSCMCustomFieldList> found;
        const bool idChanged = mainlinetables::SplitByServer<FieldTraits>(table, server, SameTypeAndCode, remap, found);
        bool result = true;
        if (found)
            result = WriteConvertedCustomFieldList(remap);
        else if (idChanged)
            result = ReplaceCustomFieldIDs(table, remap);
        if (result)
            conflicts = found.release();
        return result;
    });
}

bool CRepositoryDatabase::GetConflictingCustomFields(CSCMCustomFieldList*& conflicts)
{
    conflicts = nullptr;
    if (!CheckInitialized() || !HasConflictingCustomField())
        return true;
    return Guarded("CRepositoryDatabase::GetConflictingCustomFields", [&] {
        CSCMCustomFieldList table;
        CSCMCustomFieldList converted;
        if (!ReadCustomFieldList(table) || !ReadConvertedCustomFieldList(converted))
            return false;
        std::unique_ptr<CSCMCustomFieldList> open = mainlinetables::Unresolved<FieldTraits>(table, converted);
        conflicts = open.release();
        return true;
    });
}

bool CRepositoryDatabase::DeleteConflictingCustomField(unsigned int fieldID, bool& finished)
{
    return ResolveConflictingCustomField("CRepositoryDatabase::DeleteConflictingCustomField", fieldID, kRemovedID,
                                         finished);
}

bool CRepositoryDatabase::AddConflictingCustomField(unsigned int fieldID, bool& finished, unsigned int newID)
{
    return ResolveConflictingCustomField("CRepositoryDatabase::AddConflictingCustomField", fieldID, newID, finished);
}

bool CRepositoryDatabase::ResolveConflictingCustomField(const char* operation, unsigned int fieldID,
                                                        unsigned int newID, bool& finished)
{
    finished = false;
    if (!CheckInitialized())
        return false;
    if (!HasConflictingCustomField()) {
        LogRefused(operation, "no custom field conflict is being resolved.");
        return false;
    }
    return Guarded(operation, [&] {
        CSCMCustomFieldList table;
        CSCMCustomFieldList converted;
        if (!ReadCustomFieldList(table) || !ReadConvertedCustomFieldList(converted))
            return false;
        const CSCMCustomField* field = table.FindCustomFieldWithFieldID(fieldID);
        if (field == nullptr || converted.FindCustomFieldWithFieldName(field->GetName()) != nullptr) {
            LogRefused(operation, "the field is no open custom field conflict.");
            return false;
        }
        FieldTraits::AddCopy(converted, *field, newID);
        if (!mainlinetables::EveryNameResolved<FieldTraits>(table, converted))
            return WriteConvertedCustomFieldList(converted);
        if (!ReplaceCustomFieldIDs(table, converted) || !RemoveConversionFile(kConversionName))
            return false;
        finished = true;
        return true;
    });
}

bool CRepositoryDatabase::ReplaceCustomFieldIDs(const CSCMCustomFieldList& oldList, const CSCMCustomFieldList& newList)
{
    return Guarded("CRepositoryDatabase::ReplaceCustomFieldIDs", [&] {
        const IdMap ids = mainlinetables::MapByName<FieldTraits>(oldList, newList, kRemovedID);
        return ReplaceIDsInEveryBranch(
            true, [&](CRepositoryObj& root) { return ReplaceCustomFieldIDsInRepository(ids, root); });
    });
}

bool CRepositoryDatabase::ReplaceCustomFieldIDsInRepository(const IdMap& ids, CRepositoryObj& repository)
{
    return Guarded("CRepositoryDatabase::ReplaceCustomFieldIDsInRepository", [&] {
        bool filesChanged = false;
        for (unsigned int i = 1; i <= repository.m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file != nullptr && RenumberOrRemoveValues(ids, file->GetCustomFieldValuesNonConst()))
                filesChanged = true;
        }
        if (filesChanged && !WriteRepositoryObj(repository, false, false))
            return false;
        // Event values are renumbered, never removed: the history keeps
        // what was changed, under 0xFFFFFFFF for a field that went.
        const bool eventsDone = ChangeEventsOfRepository(repository, [&](CSCMEvent& event) {
            auto* changed = dynamic_cast<CSCMEventCustomFieldChanged*>(&event);
            if (changed == nullptr)
                return false;
            const bool oldChanged = RenumberValues(ids, changed->GetOldValues());
            return RenumberValues(ids, changed->GetNewValues()) || oldChanged;
        });
        if (!eventsDone)
            return false;
        bool result = true;
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            result = ReplaceCustomFieldIDsInRepository(ids, *repository.m_subRepositories.FetchRepositoryObjAt(i)) &&
                     result;
        return result;
    });
}

CSCMCustomField* CRepositoryDatabase::GetCustomField(unsigned int fieldID)
{
    try {
        CSCMCustomFieldList table;
        if (!ReadCustomFieldList(table))
            return nullptr;
        const CSCMCustomField* field = table.FindCustomFieldWithFieldID(fieldID);
        return field != nullptr ? field->Clone() : nullptr;
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::GetCustomField", 0, nullptr, nullptr);
        return nullptr;
    }
}
