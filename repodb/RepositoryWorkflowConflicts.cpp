// The mainline's own state and workflow table "SCMWKFLW.SDB" and its
// reconciliation with the server's states and workflows through the
// conversion file "SCMWKFLW.SDB_converted"; the rebuilding of a conflicting
// workflow on the server's states.
//
// How ids are rewritten through the repositories:
//   file state (a share) and version state: 0 stays 0; otherwise the
//     mapped id, 0 for a state that goes or is not mapped;
//   repository workflow id: 0, 0xFFFFFFFF and 0xFFFFFFFB (the default
//     workflow) stay; otherwise the mapped id (a workflow that goes is
//     0xFFFFFFFF), 0 when not mapped;
//   old and new state of a state-changed event: 0 stays 0; otherwise the
//     mapped id as it is (0xFFFFFFFF for a state that goes), 0 when not
//     mapped.
//
// An id that is not mapped but is the new id of a mapped one stays (see
// MappedID), so a replacement run again after it was cut short keeps what
// it already rewrote.
//
// Choices made here: the guards of the custom-field table hold here too
// (RepositoryCustomFieldConflicts.cpp): no conversion file is created by a
// read or a stray resolution, an item that already has a converted item of
// its name is no open conflict, and the reconciliation completes when
// every state and every workflow of the table has a converted one of its
// name.
#include "RepositoryDatabase.h"

#include "RepositoryMainlineTables.h"

#include "KRFileSystem.h"
#include "LArray.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMCustomFieldList.h"
#include "SCMEvent.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMVersionInfo.h"
#include "SCMWorkflow.h"

#include <memory>

using mainlinetables::Guarded;
using mainlinetables::kRemovedID;
using mainlinetables::LogRefused;
using mainlinetables::MappedID;

namespace
{
const char* const kTableName = "SCMWKFLW.SDB";
const char* const kConversionName = "SCMWKFLW.SDB_converted";
const char* const kNotOpen = "the item is no open state or workflow conflict.";

using IdMap = CRepositoryDatabase::IdMap;

// A file or version cannot keep the mark of a removed state, so that mark becomes 0 here. With the
// map 5 to 12 and 7 to kRemovedID, 5 gives 12, 7 gives 0, an unknown 9 gives 0, and 12 stays 12
// because it is already a new id.
unsigned int MappedFileState(const IdMap& states, unsigned int id)
{
    if (id == 0)
        return 0;
    const unsigned int mapped = MappedID(states, id, 0);
    return mapped == kRemovedID ? 0 : mapped;
}

// Unlike MappedFileState this lets kRemovedID through, so an event still tells a state that was
// removed from no state at all.
unsigned int MappedEventState(const IdMap& states, unsigned int id)
{
    return id == 0 ? 0 : MappedID(states, id, 0);
}

// The special ids are tested before the lookup, because MappedID would give 0 for an id that the
// map does not hold.
unsigned int MappedWorkflow(const IdMap& workflows, unsigned int id)
{
    if (id == 0 || id == kRemovedID || id == CSCMWorkflowList::kDefaultWorkflowAlias)
        return id;
    return MappedID(workflows, id, 0);
}

// Sets *stored to value; true when that changed it.
bool Assign(uint32_t* stored, unsigned int value)
{
    // Callers collect this result to decide whether a repository or an event has to be written
    // again.
    if (*stored == value)
        return false;
    *stored = value;
    return true;
}

using StateTraits = mainlinetables::ListTraits<CSCMStateList, CSCMState, &CSCMStateList::FetchStateAt,
                                               &CSCMStateList::FindStateWithStateName, &CSCMStateList::AddState>;
using WorkflowTraits =
    mainlinetables::ListTraits<CSCMWorkflowList, CSCMWorkflow, &CSCMWorkflowList::FetchWorkflowAt,
                               &CSCMWorkflowList::FindWorkflowWithName, &CSCMWorkflowList::AddWorkflow>;

// States and workflows match by name alone.
template <class Item>
bool ByName(const Item&, const Item&)
{
    return true;
}

// Chooses how ResolveConflictingStateOrWorkflow ends: while this is false the step is only saved
// in the conversion file, and once it is true the ids are replaced in the repositories.
bool EveryItemResolved(const CSCMStateList& states, const CSCMWorkflowList& workflows,
                       const CSCMStateList& convertedStates, const CSCMWorkflowList& convertedWorkflows)
{
    return mainlinetables::EveryNameResolved<StateTraits>(states, convertedStates) &&
           mainlinetables::EveryNameResolved<WorkflowTraits>(workflows, convertedWorkflows);
}

// Takes the caller's workflow out of the converted list (without deleting
// it) when it leaves scope, unless the step succeeded and the list may
// free it.
struct CallersWorkflowGuard
{
    CSCMWorkflowList& converted;
    CSCMWorkflow* workflow;
    // Set only once the step has fully succeeded; until then the workflow still belongs to the
    // caller.
    bool consumed = false;

    // Searches by pointer, not by name, because the one object that must outlive the list is the
    // caller's own. If the step ended before the workflow was added, nothing is found and the list
    // stays as it is.
    ~CallersWorkflowGuard()
    {
        if (consumed || workflow == nullptr)
            return;
        // Positions start at 1, so the unsigned counter ends the loop at 0 and does not wrap.
        for (unsigned int i = converted.GetCount(); i >= 1; --i)
            if (converted.FetchWorkflowAt(i) == workflow) {
                converted.RemoveItemsAt(1, i);
                return;
            }
    }
};
}  // namespace

// Before initialization this returns true and leaves both lists untouched, so a caller with fresh
// lists sees a table without items, not an error.
bool CRepositoryDatabase::ReadStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows)
{
    if (!CheckInitialized())
        return true;
    unsigned int crc = 0;
    return CSCMServerDatabase::ReadWorkflowListFile(MainlineTablePath(kTableName), states, workflows, crc, false);
}

bool CRepositoryDatabase::ReadConvertedStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows)
{
    if (!CheckInitialized())
        return true;
    // Asking for the converted lists when no conflict is being resolved is an error here.
    // GetConflictingStatesAndWorkflows makes the same test first, since for it the absence of a
    // conflict is a normal answer.
    if (!HasConflictingStateWorkflow()) {
        LogRefused("CRepositoryDatabase::ReadConvertedStateAndWorkflowLists",
                   "no state or workflow conflict is being resolved.");
        return false;
    }
    unsigned int crc = 0;
    return CSCMServerDatabase::ReadWorkflowListFile(MainlineTablePath(kConversionName), states, workflows, crc,
                                                    false);
}

// Before initialization this returns false, where the matching read returns true: a write that did
// not take place must not look like a success.
bool CRepositoryDatabase::WriteStateAndWorkflowLists(const CSCMStateList& states, const CSCMWorkflowList& workflows)
{
    return CheckInitialized() && WriteWorkflowListFile(MainlineTablePath(kTableName), states, workflows);
}

bool CRepositoryDatabase::WriteConvertedStateAndWorkflowLists(const CSCMStateList& states,
                                                              const CSCMWorkflowList& workflows)
{
    return CheckInitialized() && WriteWorkflowListFile(MainlineTablePath(kConversionName), states, workflows);
}

// Shared by the writers of the mainline table and of the conversion file, so both have the same
// format and ReadWorkflowListFile can read either. The lambda only fills the body that
// SaveTableFile hands it.
bool CRepositoryDatabase::WriteWorkflowListFile(const CKRString& path, const CSCMStateList& states,
                                                const CSCMWorkflowList& workflows)
{
    return SaveTableFile(
        path,
        [&](CKRFile& body) { return CSCMServerDatabase::WriteStatesAndWorkflowsToTableFile(states, workflows, body); },
        "CRepositoryDatabase::WriteWorkflowListFile");
}

bool CRepositoryDatabase::GetWorkflowTableFileTimestamp(CVKDateTime& timestamp) const
{
    return CheckInitialized() && kr_stat_getmodifiedtime(MainlineTablePath(kTableName), timestamp);
}

// Compares the mainline's table with the server's lists and ends in one of three ways. Items
// without a match put the pairs found so far into the conversion file and go to the caller, while
// the repositories stay unchanged. If everything matched but ids differ, the ids are replaced at
// once and no conversion file is written. Otherwise nothing is written. The caller owns the lists
// it gets; a null list means no conflict of that kind.
bool CRepositoryDatabase::CheckConflictingStatesAndWorkflows(const CSCMStateList& serverStates,
                                                             const CSCMWorkflowList& serverWorkflows,
                                                             CSCMStateList*& conflictingStates,
                                                             CSCMWorkflowList*& conflictingWorkflows)
{
    conflictingStates = nullptr;
    conflictingWorkflows = nullptr;
    return Guarded("CRepositoryDatabase::CheckConflictingStatesAndWorkflows", [&] {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        if (!ReadStateAndWorkflowLists(states, workflows))
            return false;
        CSCMStateList remapStates;
        std::unique_ptr<CSCMStateList> foundStates;
        const bool statesChanged =
            mainlinetables::SplitByServer<StateTraits>(states, serverStates, ByName<CSCMState>, remapStates, foundStates);
        CSCMWorkflowList remapWorkflows;
        std::unique_ptr<CSCMWorkflowList> foundWorkflows;
        const bool workflowsChanged = mainlinetables::SplitByServer<WorkflowTraits>(
            workflows, serverWorkflows, ByName<CSCMWorkflow>, remapWorkflows, foundWorkflows);
        // ReplaceStateAndWorkflowIDs passes this id on when it maps the workflows, now or after
        // the list has been through the conversion file, so it has to be the server's.
        remapWorkflows.m_nDefaultWorkflowID = serverWorkflows.m_nDefaultWorkflowID;

        bool result = true;
        // One open item of either kind holds back both replacements: with all workflows matched
        // and a single state open, the workflow ids wait as well.
        if (foundStates || foundWorkflows)
            result = WriteConvertedStateAndWorkflowLists(remapStates, remapWorkflows);
        else if (statesChanged || workflowsChanged)
            result = ReplaceStateAndWorkflowIDs(statesChanged, states, remapStates, workflowsChanged, workflows,
                                                remapWorkflows);
        // The lists are handed out only after the write or replacement worked; otherwise the smart
        // pointers free them and the caller keeps its null pointers.
        if (result) {
            conflictingStates = foundStates.release();
            conflictingWorkflows = foundWorkflows.release();
        }
        return result;
    });
}

// The custom fields come first, and if their check fails the states and workflows are not looked
// at. Their two pointers are cleared beforehand so that they are null in that case too. When only
// the second check fails, conflictingFields keeps what the first one put there.
bool CRepositoryDatabase::CheckConflictingItems(const CSCMCustomFieldList& serverFields,
                                                CSCMCustomFieldList*& conflictingFields,
                                                const CSCMStateList& serverStates, CSCMStateList*& conflictingStates,
                                                const CSCMWorkflowList& serverWorkflows,
                                                CSCMWorkflowList*& conflictingWorkflows)
{
    conflictingStates = nullptr;
    conflictingWorkflows = nullptr;
    return CheckConflictingCustomFields(serverFields, conflictingFields) &&
           CheckConflictingStatesAndWorkflows(serverStates, serverWorkflows, conflictingStates, conflictingWorkflows);
}

// Works out again, from the two files, which items still lack a converted item of their name, so a
// resolution can go on after a restart. With no conflict pending it returns true and two null
// lists. The caller owns the lists it gets.
bool CRepositoryDatabase::GetConflictingStatesAndWorkflows(CSCMStateList*& conflictingStates,
                                                           CSCMWorkflowList*& conflictingWorkflows)
{
    conflictingStates = nullptr;
    conflictingWorkflows = nullptr;
    if (!CheckInitialized() || !HasConflictingStateWorkflow())
        return true;
    return Guarded("CRepositoryDatabase::GetConflictingStatesAndWorkflows", [&] {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        CSCMStateList convertedStates;
        CSCMWorkflowList convertedWorkflows;
        if (!ReadStateAndWorkflowLists(states, workflows) ||
            !ReadConvertedStateAndWorkflowLists(convertedStates, convertedWorkflows))
            return false;
        std::unique_ptr<CSCMStateList> openStates = mainlinetables::Unresolved<StateTraits>(states, convertedStates);
        std::unique_ptr<CSCMWorkflowList> openWorkflows =
            mainlinetables::Unresolved<WorkflowTraits>(workflows, convertedWorkflows);
        // Neither list is released before both have been built, so an exception from the second
        // does not leak the first.
        conflictingStates = openStates.release();
        conflictingWorkflows = openWorkflows.release();
        return true;
    });
}

// Common course of the delete and add operations. Both tables are read, resolve adds one item to
// the converted lists in memory, and then either the conversion file is saved or, with nothing
// left open, the ids are replaced and that file is removed. With two open items the first call
// saves and leaves finished false; the second replaces and sets it to true. A return of true alone
// therefore does not mean that the conflict is over.
bool CRepositoryDatabase::ResolveConflictingStateOrWorkflow(const char* operation,
                                                            const StateOrWorkflowResolution& resolve,
                                                            CSCMWorkflow* callersWorkflow, bool& finished)
{
    finished = false;
    if (!CheckInitialized())
        return false;
    if (!HasConflictingStateWorkflow()) {
        LogRefused(operation, "no state or workflow conflict is being resolved.");
        return false;
    }
    return Guarded(operation, [&] {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        CSCMStateList convertedStates;
        CSCMWorkflowList convertedWorkflows;
        if (!ReadStateAndWorkflowLists(states, workflows) ||
            !ReadConvertedStateAndWorkflowLists(convertedStates, convertedWorkflows))
            return false;
        // Must be declared after convertedWorkflows: locals are destroyed in reverse order, so the
        // guard takes the caller's workflow out before the list is destroyed.
        CallersWorkflowGuard guard{convertedWorkflows, callersWorkflow};
        // A refused item ends the call before anything is written, so both files stay as they
        // were.
        if (!resolve(states, workflows, convertedStates, convertedWorkflows)) {
            LogRefused(operation, kNotOpen);
            return false;
        }
        if (!EveryItemResolved(states, workflows, convertedStates, convertedWorkflows)) {
            // A saved step leaves the workflow to the list, which goes away with this call, so the
            // caller must not use it afterwards. If the write fails, the guard gives it back.
            guard.consumed = WriteConvertedStateAndWorkflowLists(convertedStates, convertedWorkflows);
            return guard.consumed;
        }
        // The order matters: the conversion file goes only after every replacement succeeded. If
        // one fails, the file still holds the earlier resolutions but not this last one, so the
        // caller repeats this last step, and ids that were already rewritten keep their values.
        if (!ReplaceStateAndWorkflowIDs(true, states, convertedStates, true, workflows, convertedWorkflows) ||
            !RemoveConversionFile(kConversionName))
            return false;
        guard.consumed = true;
        finished = true;
        return true;
    });
}

// A deletion is recorded as a converted state of the same name whose new id is kRemovedID, so the
// state counts as resolved like one that was given a server id.
bool CRepositoryDatabase::DeleteConflictingState(unsigned int stateID, bool& finished)
{
    return AddConflictingState(stateID, finished, kRemovedID);
}

// Resolves one open state by giving it newID, which is a state id of the server or kRemovedID.
// stateID is the id in the mainline's own table.
bool CRepositoryDatabase::AddConflictingState(unsigned int stateID, bool& finished, unsigned int newID)
{
    const char* operation = newID == kRemovedID ? "CRepositoryDatabase::DeleteConflictingState"
                                                : "CRepositoryDatabase::AddConflictingState";
    return ResolveConflictingStateOrWorkflow(
        operation,
        [&](const CSCMStateList& states, const CSCMWorkflowList&, CSCMStateList& convertedStates, CSCMWorkflowList&) {
            // The state is found by its mainline id but checked against the converted ones by
            // name, because their ids are already the new ones. Resolving the same state twice is
            // refused here.
            const CSCMState* state = states.FindStateWithStateID(stateID);
            if (state == nullptr || convertedStates.FindStateWithStateName(state->m_strName) != nullptr)
                return false;
            StateTraits::AddCopy(convertedStates, *state, newID);
            return true;
        },
        nullptr, finished);
}

// Adds a copy of the mainline's workflow under kRemovedID. The object is made here, so no caller's
// workflow needs guarding and nullptr is passed for it.
bool CRepositoryDatabase::DeleteConflictingWorkflow(unsigned int workflowID, bool& finished)
{
    return ResolveConflictingStateOrWorkflow(
        "CRepositoryDatabase::DeleteConflictingWorkflow",
        [&](const CSCMStateList&, const CSCMWorkflowList& workflows, CSCMStateList&,
            CSCMWorkflowList& convertedWorkflows) {
            const CSCMWorkflow* workflow = workflows.FindWorkflowWithID(workflowID);
            if (workflow == nullptr || convertedWorkflows.FindWorkflowWithName(workflow->m_strName) != nullptr)
                return false;
            WorkflowTraits::AddCopy(convertedWorkflows, *workflow, kRemovedID);
            return true;
        },
        nullptr, finished);
}

// Resolves an open workflow by the server's workflow of the same name. serverWorkflow itself goes
// into the list, not a copy: after a return of true it no longer belongs to the caller, after
// false it still does.
bool CRepositoryDatabase::AddConflictingWorkflow(unsigned int workflowID, CSCMWorkflow* serverWorkflow,
                                                 bool& finished)
{
    // Cleared here as well, because the return for a null workflow comes before the shared method
    // that would clear it.
    finished = false;
    if (serverWorkflow == nullptr)
        return false;
    return ResolveConflictingStateOrWorkflow(
        "CRepositoryDatabase::AddConflictingWorkflow",
        [&](const CSCMStateList&, const CSCMWorkflowList& workflows, CSCMStateList&,
            CSCMWorkflowList& convertedWorkflows) {
            const CSCMWorkflow* workflow = workflows.FindWorkflowWithID(workflowID);
            // The names must agree because completion is judged by name; a workflow of another
            // name would leave this one open. AddWorkflow stands last, so the list takes the
            // pointer only when the other tests have passed.
            return workflow != nullptr && workflow->m_strName.Compare(serverWorkflow->m_strName, false) == 0 &&
                   convertedWorkflows.FindWorkflowWithName(workflow->m_strName) == nullptr &&
                   convertedWorkflows.AddWorkflow(serverWorkflow);
        },
        serverWorkflow, finished);
}

// Lists the states that the workflow's transitions use and for which the server has no state of
// the same name. The caller owns the list; null means that none is missing, or that no workflow
// was given.
CSCMStateList* CRepositoryDatabase::GetWorkflowMissingStates(const CSCMWorkflow* workflow,
                                                             const CSCMStateList& states,
                                                             const CSCMStateList& serverStates)
{
    if (workflow == nullptr)
        return nullptr;
    std::unique_ptr<CSCMStateList> missing;
    const CVKBooleanGrid& grid = workflow->m_transitions;
    for (unsigned int i = 1; i <= grid.GetRecordIDCount(); ++i) {
        unsigned int id = 0;
        LList destinations;
        LList sources;
        // A state in the grid without any transition in or out is not needed and is passed over.
        // With 3, 4 and 5 in the grid, a single transition from 3 to 4, and 4 and 5 unknown to the
        // server, only 4 is reported.
        if (!grid.GetRecordIDAt(i, id) || !grid.GetDestinationRecordIDs(id, destinations) ||
            !grid.GetSourceRecordIDs(id, sources) || (destinations.GetCount() == 0 && sources.GetCount() == 0))
            continue;
        const CSCMState* state = states.FindStateWithStateID(id);
        if (state == nullptr || state->m_bMarkedForDeletion != 0 ||
            serverStates.FindStateWithStateName(state->m_strName) != nullptr)
            continue;
        if (!missing)
            missing = std::make_unique<CSCMStateList>();
        // The copy keeps its mainline id, which is the id AddConflictingState and
        // DeleteConflictingState look a state up by.
        StateTraits::AddCopy(*missing, *state, id);
    }
    return missing.release();
}

// Builds a copy of a mainline workflow that uses the server's state ids. With states missing on
// the server it returns false and hands them out in missing; otherwise it returns true with the
// new workflow in rebuilt. An unreadable table or an unknown workflowID also gives true, with both
// pointers null, so a caller has to test rebuilt before using it. Whatever is handed out belongs
// to the caller.
bool CRepositoryDatabase::UpdateConflictingWorkflowStates(unsigned int workflowID, const CSCMStateList& serverStates,
                                                          CSCMStateList*& missing, CSCMWorkflow*& rebuilt)
{
    missing = nullptr;
    rebuilt = nullptr;
    return Guarded("CRepositoryDatabase::UpdateConflictingWorkflowStates", [&] {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        if (!ReadStateAndWorkflowLists(states, workflows))
            return true;
        const CSCMWorkflow* old = workflows.FindWorkflowWithID(workflowID);
        if (old == nullptr)
            return true;
        missing = GetWorkflowMissingStates(old, states, serverStates);
        if (missing != nullptr)
            return false;

        // Mainline state id -> id of the server's state of its name.
        IdMap ids;
        // If "Open" is 3 in the mainline and 8 on the server, the map gets 3 to 8. States without
        // a server counterpart get no entry, and the steps below leave them out.
        for (unsigned int i = 1; i <= states.GetCount(); ++i)
            if (const CSCMState* state = states.FetchStateAt(i))
                if (const CSCMState* match = serverStates.FindStateWithStateName(state->m_strName))
                    ids.insert(state->GetDBRecordID(), match->GetDBRecordID());

        // Held by a smart pointer until the end, so an exception during the copying frees the
        // half-built workflow.
        auto made = std::make_unique<CSCMWorkflow>(nullptr);
        made->m_strName = old->m_strName;
        made->m_strDescription = old->m_strDescription;
        for (unsigned int i = 1; i <= old->m_states.GetCount(); ++i) {
            const CSCMWorkflowState* used = old->m_states.FetchWorkflowStateAt(i);
            // An entry can still be unmapped here, since GetWorkflowMissingStates reports only
            // states that have transitions; such an entry is dropped.
            if (used != nullptr && ids.contains(used->m_nStateID))
                made->m_states.AddWorkflowState(new CSCMWorkflowState(ids.value(used->m_nStateID)));
        }
        const CVKBooleanGrid& grid = old->m_transitions;
        // A workflow may list no states of its own; its states are then taken from the transition
        // grid in the loop below.
        const bool noStatesListed = old->m_states.GetCount() == 0;
        for (unsigned int i = 1; i <= grid.GetRecordIDCount(); ++i) {
            unsigned int id = 0;
            if (!grid.GetRecordIDAt(i, id) || !ids.contains(id))
                continue;
            // Every mapped id enters the new grid before a transition is set, because a transition
            // names two ids: the one from 3 to 4 is copied while the outer loop is at 3, before it
            // gets to 4.
            made->m_transitions.AppendRecordID(ids.value(id));
            if (noStatesListed)
                made->m_states.AddWorkflowState(new CSCMWorkflowState(ids.value(id)));
        }
        // A start state that the mainline knows but the server does not becomes state 1. If the
        // mainline does not know it either, the new workflow keeps the value it was constructed
        // with.
        if (states.FindStateWithStateID(old->m_nStartStateID) != nullptr)
            made->m_nStartStateID = ids.value(old->m_nStartStateID, 1);
        for (unsigned int from = 1; from <= grid.GetRecordIDCount(); ++from) {
            unsigned int fromID = 0;
            if (!grid.GetRecordIDAt(from, fromID) || !ids.contains(fromID))
                continue;
            for (unsigned int to = 1; to <= grid.GetRecordIDCount(); ++to) {
                unsigned int toID = 0;
                bool allowed = false;
                // Ids are read in the old numbering and written in the new one. With 3 mapped to 8
                // and 4 to 9, the entry (3, 4) goes to (8, 9). Entries that forbid a transition
                // are copied too.
                if (grid.GetRecordIDAt(to, toID) && ids.contains(toID) && grid.GetGridKnotValue(fromID, toID, allowed))
                    made->m_transitions.SetGridKnotValue(ids.value(fromID), ids.value(toID), allowed);
            }
        }
        rebuilt = made.release();
        return true;
    });
}

// Turns the old and new lists into id maps matched by name, then applies them to the repository
// tree of each branch. A flag that is false leaves its map empty, and the flags go along with the
// maps for that reason: looked up in an empty map, ordinary ids would come out as 0.
bool CRepositoryDatabase::ReplaceStateAndWorkflowIDs(bool replaceStates, const CSCMStateList& oldStates,
                                                     const CSCMStateList& newStates, bool replaceWorkflows,
                                                     const CSCMWorkflowList& oldWorkflows,
                                                     const CSCMWorkflowList& newWorkflows)
{
    return Guarded("CRepositoryDatabase::ReplaceStateAndWorkflowIDs", [&] {
        const IdMap states =
            replaceStates ? mainlinetables::MapByName<StateTraits>(oldStates, newStates, kRemovedID) : IdMap();
        const IdMap workflows = replaceWorkflows ? mainlinetables::MapByName<WorkflowTraits>(
                                                       oldWorkflows, newWorkflows, newWorkflows.m_nDefaultWorkflowID)
                                                 : IdMap();
        return ReplaceIDsInEveryBranch(replaceStates, [&](CRepositoryObj& root) {
            return ReplaceStateAndWorkflowIDsInRepository(replaceStates, states, replaceWorkflows, workflows, root);
        });
    });
}

// Rewrites one repository and then, by recursion, those below it: first the states of files and
// versions and the workflow id, then the stored events, then the sub-repositories. If its own
// write or its events fail, it returns before going deeper.
bool CRepositoryDatabase::ReplaceStateAndWorkflowIDsInRepository(bool replaceStates, const IdMap& states,
                                                                 bool replaceWorkflows, const IdMap& workflows,
                                                                 CRepositoryObj& repository)
{
    return Guarded("CRepositoryDatabase::ReplaceStateAndWorkflowIDsInRepository", [&] {
        bool changed = false;
        for (unsigned int i = 1; replaceStates && i <= repository.m_files.GetCount(); ++i) {
            CRepositoryFile* file = repository.m_files.FetchRepositoryFileAt(i);
            if (file == nullptr)
                continue;
            // A share carries its state itself, so that one is mapped and its versions are left
            // alone; for other files the state is held by each version.
            if ((file->m_nFlags & CRepositoryFile::kShare) != 0) {
                const unsigned int state = file->GetFileState(CKRString());
                const unsigned int mapped = MappedFileState(states, state);
                if (mapped != state) {
                    file->SetFileState(mapped, CKRString());
                    changed = true;
                }
                continue;
            }
            // Assign stands to the left of the || so that it runs for each version, even after an
            // earlier one has set changed.
            for (unsigned int v = 1; v <= file->m_versions.GetCount(); ++v)
                if (CSCMVersionInfo* version = file->m_versions.FetchSCMVersionInfoAt(v))
                    changed = Assign(&version->m_nStateID, MappedFileState(states, version->m_nStateID)) || changed;
        }
        if (replaceWorkflows)
            changed = Assign(&repository.m_nWorkflowID, MappedWorkflow(workflows, repository.m_nWorkflowID)) || changed;
        // Saved only when an id really changed, so a second run over a finished repository does
        // not write it again.
        if (changed && !WriteRepositoryObj(repository, false, false))
            return false;
        const bool eventsDone =
            !replaceStates || ChangeEventsOfRepository(repository, [&](CSCMEvent& event) {
                // Events of other kinds hold no state ids to map; false reports them as unchanged.
                auto* stateChange = dynamic_cast<CSCMEventStateChanged*>(&event);
                if (stateChange == nullptr)
                    return false;
                // Kept in a variable because both ids have to be assigned. Joined directly by ||,
                // a changed old state would skip the new one.
                const bool oldChanged =
                    Assign(&stateChange->m_nOldStateID, MappedEventState(states, stateChange->m_nOldStateID));
                return Assign(&stateChange->m_nNewStateID, MappedEventState(states, stateChange->m_nNewStateID)) ||
                       oldChanged;
            });
        if (!eventsDone)
            return false;
        bool result = true;
        // The call stands before the && so that a failure in one sub-repository does not keep its
        // siblings from being rewritten; the failure still shows in the result.
        for (unsigned int i = 1; i <= repository.m_subRepositories.GetCount(); ++i)
            result = ReplaceStateAndWorkflowIDsInRepository(replaceStates, states, replaceWorkflows, workflows,
                                                            *repository.m_subRepositories.FetchRepositoryObjAt(i)) &&
                     result;
        return result;
    });
}

CSCMState* CRepositoryDatabase::GetState(unsigned int stateID)
{
    try {
        CSCMStateList states;
        CSCMWorkflowList workflows;
        if (!ReadStateAndWorkflowLists(states, workflows))
            return nullptr;
        const CSCMState* state = states.FindStateWithStateID(stateID);
        // The lists die with this call, so a copy is returned, which the caller has to delete. An
        // unknown id, an unreadable table and a database that is not initialized all give null.
        return state != nullptr ? state->Clone() : nullptr;
    } catch (...) {
        LogMessageForException(2, "CRepositoryDatabase::GetState", 0, nullptr, nullptr);
        return nullptr;
    }
}
