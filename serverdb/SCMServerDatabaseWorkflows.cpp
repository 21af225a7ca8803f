// "SCMWKFLW.SDB": the workflow states and the workflows (versions 1 and 2),
// their table-file writer and the default states with the "General
// Workflow".
#include "SCMServerDatabase.h"
#include "SCMServerListWrite.h"
#include "SCMServerTableFile.h"

#include "SCMState.h"
#include "SCMWorkflow.h"

#include "KRFileSystem.h"
#include "KRLogFront.h"
#include "RecordReadHelpers.h"

#include <memory>

namespace {

const char* const kWorkflowsFileName = "SCMWKFLW.SDB";
constexpr char kWorkflowsLetter = 'W';

// The last value is the kind's defaultsWriteDecides: when the file is missing and the defaults
// cannot be written, the read itself reports false, although the lists already hold the defaults.
const serverdb::TableFileKind kWorkflowsKind = {
    kWorkflowsFileName,
    kWorkflowsLetter,
    "ReadWorkflowListFile",
    "is missing and will be created with the default states and workflows.",
    "was missing and was created with the default states and workflows.",
    true,
};

void ReadStates(CKRReqBuffer& buffer, signed char version, CSCMStateList& states)
{
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = records::ReadU32(buffer);
        const uint8_t flags = records::ReadU8(buffer);
        CKRString name;
        CKRString description;
        buffer.GetDetail(name);
        buffer.GetDetail(description);
        // The value has to be taken from the buffer even though it is dropped, or the next state's
        // id would be read from these four bytes.
        if (version < 2)
            records::ReadU32(buffer);  // a value of older files, no longer used
        auto state = std::make_unique<CSCMState>(name, description);
        state->m_nDBRecordID = id;
        state->m_bMarkedForDeletion = flags;
        // A state that cannot be added ends the whole read, unlike a refused user in the users
        // file, because workflows refer to states by id. The unique_ptr still owns the state at
        // the throw and frees it; release follows once the list has it.
        if (!states.AddState(state.get()))
            throw 1;
        state.release();
    }
}

// Needs the states of the same file to be in the list already, since the workflows of a version 1
// file get their state references from there.
void ReadWorkflows(CKRReqBuffer& buffer, signed char version, const CSCMStateList& states,
                   CSCMWorkflowList& workflows)
{
    const uint32_t count = records::ReadU32(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        auto workflow = std::make_unique<CSCMWorkflow>(nullptr);
        workflow->m_nDBRecordID = records::ReadU32(buffer);
        buffer.GetDetail(workflow->m_strName);
        buffer.GetDetail(workflow->m_strDescription);
        workflow->m_nStartStateID = records::ReadU32(buffer);
        // Thrown ints abandon the body: 0 where a part of the workflow could not be read, 1 where
        // the finished workflow was refused. The workflow being built is freed on the way out.
        if (!workflow->m_transitions.ReadMembersFromReqBuffer(buffer))
            throw 0;
        if (version >= 2) {
            workflow->m_nFlag = records::ReadU8(buffer);
            if (!workflow->m_states.ReadFromReqBuffer(buffer))
                throw 0;
        } else {
            // Older files kept no references: the workflow uses every state
            // not marked for deletion.
            for (unsigned int s = 1; s <= states.GetCount(); ++s) {
                // With 7 states of which the third is marked for deletion, each workflow of an
                // older file gets 6 references. They hold the state's record id, not its position
                // s.
                const CSCMState* state = states.FetchStateAt(s);
                if (state != nullptr && state->m_bMarkedForDeletion == 0)
                    workflow->m_states.AddWorkflowState(new CSCMWorkflowState(state->GetDBRecordID()));
            }
        }
        if (!workflows.AddWorkflow(workflow.get()))
            throw 1;
        workflow.release();
    }
    // These two ids close the body in both versions and follow the last workflow, so they can be
    // reached only when every workflow before them was read in full.
    workflows.m_nDefaultWorkflowID = records::ReadU32(buffer);
    workflows.m_nNextWorkflowID = records::ReadU32(buffer);
}

// Lays out the current version whatever version the lists were read from, which is what makes
// rewriting an older file an upgrade. The result is plain bytes and no file is touched, so the
// same image serves replacing the database file, filling a memory file and writing the defaults.
// States come first because ReadWorkflows depends on them.
std::vector<unsigned char> WorkflowsImage(const CSCMStateList& states, const CSCMWorkflowList& workflows)
{
    CKRReqBuffer buffer;
    const auto stateRecords =
        serverdb::RecordsToWrite(states.GetCount(), [&states](unsigned int i) { return states.FetchStateAt(i); });
    buffer += static_cast<unsigned int>(stateRecords.size());
    for (const CSCMState* state : stateRecords) {
        buffer += static_cast<unsigned int>(state->GetDBRecordID());
        buffer += static_cast<unsigned char>(state->m_bMarkedForDeletion);
        buffer += state->m_strName;
        buffer += state->m_strDescription;
    }
    const auto workflowRecords = serverdb::RecordsToWrite(
        workflows.GetCount(), [&workflows](unsigned int i) { return workflows.FetchWorkflowAt(i); });
    buffer += static_cast<unsigned int>(workflowRecords.size());
    for (const CSCMWorkflow* workflow : workflowRecords) {
        buffer += static_cast<unsigned int>(workflow->GetDBRecordID());
        buffer += workflow->m_strName;
        buffer += workflow->m_strDescription;
        buffer += static_cast<unsigned int>(workflow->m_nStartStateID);
        workflow->m_transitions.WriteMembersToReqBuffer(buffer);
        // Reduced to 0 or 1 on writing, while the reader takes the byte as it is: a flag of 5 in
        // memory is stored as 1.
        buffer += static_cast<unsigned char>(workflow->m_nFlag != 0 ? 1 : 0);
        workflow->m_states.WriteToReqBuffer(buffer);
    }
    buffer += static_cast<unsigned int>(workflows.m_nDefaultWorkflowID);
    buffer += static_cast<unsigned int>(workflows.m_nNextWorkflowID);
    return serverdb::FramedImage(serverdb::kTableFileVersion, kWorkflowsLetter, buffer);
}

struct DefaultState
{
    const char* name;
    const char* description;
};

// The order matters: kGeneralWorkflowMoves names these states by position, so inserting or moving
// an entry means renumbering that table. The name "<No State>" is also looked up as the start
// state.
const DefaultState kDefaultStates[] = {
    {"<No State>", "File is not in workflow."},
    {"Work in Progress", "Work is currently being done on the file."},
    {"Needs Attention", "This file needs to be looked at."},
    {"Awaiting Review", "This file is pending review."},
    {"Reviewed", "This file has been reviewed."},
    {"Awaiting Release", "This file is pending release."},
    {"Released", "This file has been released."},
};

// Allowed moves of the "General Workflow", by 1-based position of the
// states above: from, then the states it may move to (0 ends a row).
const unsigned int kGeneralWorkflowMoves[7][7] = {
    {1, 2, 3, 4, 5, 6, 7}, {2, 1, 3, 4}, {3, 1, 2, 4}, {4, 1, 2, 3, 5}, {5, 1, 2, 3, 6}, {6, 1, 7}, {7, 1, 2, 3, 6},
};

}  // namespace

bool CSCMServerDatabase::ReadWorkflowListFile(const CKRString& path, CSCMStateList& states,
                                              CSCMWorkflowList& workflows, unsigned int& rememberedCRC,
                                              bool allowOld, int analysisMode)
{
    // ReadTableFile decides which callbacks run. The first fills the lists from a file or its
    // savepoint, the second fills them with defaults, and the third is called after either of
    // them, because it takes its bytes from whatever the lists then hold.
    return serverdb::ReadTableFile(
        path, rememberedCRC, allowOld, analysisMode, kWorkflowsKind,
        [&states, &workflows](CKRReqBuffer& buffer, signed char version) {
            states.EmptyListAndDeleteContents();
            workflows.EmptyListAndDeleteContents();
            ReadStates(buffer, version, states);
            ReadWorkflows(buffer, version, states, workflows);
        },
        [&states, &workflows]() { CreateDefaultStatesAndWorkflows(states, workflows); },
        [&states, &workflows]() { return WorkflowsImage(states, workflows); });
}

// Writes to a file the caller chose, so no remembered CRC of the database is involved. Building
// the image may throw, which is logged and returned as false.
bool CSCMServerDatabase::WriteStatesAndWorkflowsToTableFile(const CSCMStateList& states,
                                                            const CSCMWorkflowList& workflows, CKRFile& file)
{
    try {
        return serverdb::WriteTableImage(WorkflowsImage(states, workflows), file);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteStatesAndWorkflowsToTableFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::WriteWorkflowListFile(const CKRString& path, const CSCMStateList& states,
                                               const CSCMWorkflowList& workflows, unsigned int& rememberedCRC,
                                               bool /*flag*/)
{
    try {
        // The image is complete before ReplaceDbFile is called, so a failure while building it
        // leaves the existing file as it was.
        const std::vector<unsigned char> image = WorkflowsImage(states, workflows);
        return ReplaceDbFile(path, image.data(), static_cast<unsigned int>(image.size()), true, rememberedCRC);
    } catch (...) {
        LogMessageForException(2, "CSCMServerDatabase::WriteWorkflowListFile", 0, nullptr, nullptr);
        return false;
    }
}

bool CSCMServerDatabase::ReadStateAndWorkflowLists(CSCMStateList& states, CSCMWorkflowList& workflows,
                                                   unsigned char* isOld, int analysisMode)
{
    const CKRString path = DbFilePath(kWorkflowsFileName);
    // With allowOld false, a file of an older version is not read here. That is the case isOld is
    // meant to tell from other failures; after a successful read *isOld is not written, so the
    // caller has to set it beforehand.
    const bool read = ReadWorkflowListFile(path, states, workflows, RememberedCRC(kWorkflowsFile), false, analysisMode);
    if (!read && isOld != nullptr)
        IsFileWorkflowsFile(path, isOld);
    return read;
}

bool CSCMServerDatabase::WriteStateAndWorkflowLists(const CSCMStateList& states, const CSCMWorkflowList& workflows)
{
    return WriteWorkflowListFile(DbFilePath(kWorkflowsFileName), states, workflows, RememberedCRC(kWorkflowsFile),
                                 false);
}

bool CSCMServerDatabase::GetWorkflowTableFileTimestamp(CVKDateTime& timestamp) const
{
    return kr_stat_getmodifiedtime(DbFilePath(kWorkflowsFileName), timestamp);
}

// Replaces whatever both lists held, so it can also follow a read that broke off halfway. Returns
// the id of the default workflow.
uint32_t CSCMServerDatabase::CreateDefaultStatesAndWorkflows(CSCMStateList& states, CSCMWorkflowList& workflows)
{
    states.EmptyListAndDeleteContents();
    workflows.EmptyListAndDeleteContents();
    // Set before the workflow is added, because AddWorkflowAndSetRecordID gives out the id and
    // numbering has to start over with the emptied list.
    workflows.m_nNextWorkflowID = 1;
    for (const DefaultState& entry : kDefaultStates) {
        auto* state = new CSCMState(entry.name, entry.description);
        // The list owns the state once it has accepted it; a refused one is deleted here and the
        // loop goes on.
        if (!states.AddStateAndSetRecordID(state))
            delete state;
    }

    auto workflow = std::make_unique<CSCMWorkflow>(nullptr);
    workflow->m_strName = "General Workflow";
    workflow->m_strDescription = "A general workflow for coding projects.";
    workflow->m_nFlag = 0;
    for (unsigned int i = 1; i <= states.GetCount(); ++i) {
        // The id is taken from the record rather than assumed to equal i. Appending in list order
        // gives the transition grid its indexes, so this loop must finish before the moves below
        // are set by index.
        const uint32_t id = states.FetchStateAt(i)->GetDBRecordID();
        workflow->m_transitions.AppendRecordID(id);
        workflow->m_states.AddWorkflowState(new CSCMWorkflowState(id));
    }
    if (const CSCMState* start = states.FindStateWithStateName("<No State>"))
        workflow->m_nStartStateID = start->GetDBRecordID();
    // Row {4, 1, 2, 3, 5} lets "Awaiting Review" move to "<No State>", "Work in Progress", "Needs
    // Attention" and "Reviewed". The first row is full and has no closing 0, so there the bound of
    // 7 ends the loop. The numbers fit as long as the states stand in the order of kDefaultStates.
    for (const auto& row : kGeneralWorkflowMoves)
        for (unsigned int to = 1; to < 7 && row[to] != 0; ++to)
            workflow->m_transitions.SetGridKnotValueByIndex(row[0], row[to], true);
    // If the workflow is refused, the unique_ptr frees it and the default id is returned as it
    // stands.
    if (!workflows.AddWorkflowAndSetRecordID(workflow.get()))
        return workflows.m_nDefaultWorkflowID;
    // The list already owns the workflow, so release gives up the pointer and its new id is read
    // in the same step.
    workflows.m_nDefaultWorkflowID = workflow.release()->GetDBRecordID();
    return workflows.m_nDefaultWorkflowID;
}
