// Workflows: the states a file of a mainline moves through and the
// transitions allowed between them. CSCMWorkflow holds a name, a
// description, the start state given to added files, the states it uses
// (CSCMWorkflowStateList of CSCMWorkflowState references) and its
// transitions as a CVKBooleanGrid (row: the state a file is in, column: the
// state it may move to). CSCMWorkflowList holds the workflows with the id of
// the default workflow and the next free workflow id. The server database
// stores the workflows with the states (SCMState.h); the repository cache
// checks state changes against the grid; a workflow describes itself as a
// diagram in the DOT graph language.
//
// Choices made here:
// - Workflow ids are handed out by the list's counter but never the ids
//   0xFFFFFFFB and above: 0xFFFFFFFB stands for the default workflow and
//   all ones for a new record. When the counter reaches them the add is
//   refused and the counter stays.
// - A workflow list whose workflow cannot be read whole (a damaged grid or
//   reference list) stops with false, keeping the workflows before it.
#pragma once

#include "SCMState.h"
#include "VKBooleanGrid.h"

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"
#include "LArray.h"

#include <cstdint>

// One state a workflow uses: the state's id.
class CSCMWorkflowState
{
public:
    explicit CSCMWorkflowState(uint32_t stateID = 0xFFFFFFFF) : m_nStateID(stateID) {}
    virtual ~CSCMWorkflowState() = default;
    CSCMWorkflowState(const CSCMWorkflowState&) = delete;
    CSCMWorkflowState& operator=(const CSCMWorkflowState&) = delete;

    // The state id (u32).
    virtual void ReadMembersFromReqBuffer(CKRReqBuffer& buffer);
    virtual void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const;
    virtual CSCMWorkflowState* Clone() const;

    uint32_t m_nStateID;  // record id of the state
};

// The states of one workflow in order; owns its references, never sorted.
class CSCMWorkflowStateList : public LList
{
public:
    CSCMWorkflowStateList() = default;
    ~CSCMWorkflowStateList() override;
    CSCMWorkflowStateList(const CSCMWorkflowStateList&) = delete;
    CSCMWorkflowStateList& operator=(const CSCMWorkflowStateList&) = delete;

    // Appends state (owned from then on); false for null.
    bool AddWorkflowState(CSCMWorkflowState* state);
    // Removes that reference, deletes it and nulls the caller's pointer;
    // false for null or a reference not in the list.
    bool RemoveAndDeleteWorkflowState(CSCMWorkflowState*& state);
    // The first reference to the state id, its 1-based position in index
    // (0 when none, set first) when given.
    CSCMWorkflowState* FindWorkflowStateByReferenceID(unsigned int stateID, unsigned int* index = nullptr) const;
    // The reference at a 1-based position; null outside 1..count.
    const CSCMWorkflowState* FetchWorkflowStateAt(unsigned int index) const;
    CSCMWorkflowState* FetchWorkflowStateAtNonConst(unsigned int index) const;
    void EmptyListAndDeleteContents();

    // Empties the list, then reads the count (u32) and that many state ids;
    // false for a negative count or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer);
    // The count, then each state id; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const;
    void CopyFrom(const CSCMWorkflowStateList& source);
    CSCMWorkflowStateList* Clone() const;
};

class CSCMWorkflow : public CItemWithDBRecordId
{
public:
    // Start state 1, flag 0, empty names, grid and references. With a state
    // list, every state of it gets a row and column of the grid and every
    // state not marked for deletion a reference.
    explicit CSCMWorkflow(const CSCMStateList* states = nullptr);
    CSCMWorkflow(const CSCMWorkflow&) = delete;
    CSCMWorkflow& operator=(const CSCMWorkflow&) = delete;

    // The record base, name, description, start state id (u32), flag (u8),
    // the grid, the state references.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // As ReadMembersFromReqBuffer; false when the grid or the references
    // could not be read whole.
    bool ReadMembersChecked(CKRReqBuffer& buffer);
    // A new workflow (the caller owns it) equal in every member.
    virtual CSCMWorkflow* Clone() const;
    void CopyFrom(const CSCMWorkflow& other);

    // The workflow as a DOT digraph: its name as label, the start state with
    // a double border, one edge per allowed transition between two different
    // states it uses, and a node line for each used state without one. The
    // names come from states; references to states not in it are left out.
    void GetDOTSyntax(CKRString& result, const CSCMStateList& states) const;
    // text without surrounding white space, broken at the blank nearest the
    // middle when 17 bytes or longer, escaped for a quoted DOT string; a
    // blank is added when the text's last byte is not ASCII.
    static void MakeWorkflowDiagramFriendlyString(CKRString& result, const CKRString& text);

    // Smallest stored form: base, two empty strings, start, flag, an empty
    // grid, an empty reference list.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4 + 4 + 1 + 16 + 4;

    CKRString m_strName;                  // searched ignoring case
    CKRString m_strDescription;           // free text
    uint32_t m_nStartStateID = 1;         // state of a file added under the workflow
    uint8_t m_nFlag = 0;                  // carried unchanged
    CVKBooleanGrid m_transitions;         // cell (from, to) set: the move is allowed
    CSCMWorkflowStateList m_states;       // the states the workflow uses, in order
};

class CSCMWorkflowList : public CItemWithDBRecordIdList
{
public:
    // The id that stands for the default workflow.
    static constexpr uint32_t kDefaultWorkflowAlias = 0xFFFFFFFB;

    CSCMWorkflowList() = default;
    ~CSCMWorkflowList() override;

    void EmptyListAndDeleteContents();
    // Appends workflow (the list owns it when this returns true); false for
    // null.
    bool AddWorkflow(CSCMWorkflow* workflow);
    // Takes the next workflow id (the counter advances even when the add is
    // refused); false for null, for an id a workflow of the list holds, and
    // when the counter has reached the reserved ids (it then stays).
    bool AddWorkflowAndSetRecordID(CSCMWorkflow* workflow);
    // The first workflow whose name equals name ignoring case.
    CSCMWorkflow* FindWorkflowWithName(const CKRString& name) const;
    // The first workflow with that id (0xFFFFFFFB: the default workflow),
    // its 1-based position in index (0 when none, set first) when given.
    CSCMWorkflow* FindWorkflowWithID(unsigned int workflowID, unsigned int* index = nullptr) const;
    const CSCMWorkflow* FetchWorkflowAt(unsigned int index) const;
    CSCMWorkflow* FetchWorkflowAtNonConst(unsigned int index) const;
    // The names of the workflows other than excludedID that use the state,
    // sorted ignoring case and joined with ", "; empty for a null state or
    // one marked for deletion.
    CKRString GetWorkflowsUsingStateString(const CSCMState* state, unsigned int excludedID) const;
    // Removes and deletes each workflow's first reference to the state; the
    // grids stay. Nothing for null.
    void RemoveReferencesToState(const CSCMState* state);

    // Through a request buffer, the two ids included.
    void CopyFrom(const CSCMWorkflowList& source);
    CSCMWorkflowList* Clone() const;
    // Empties the list, then reads the count, the workflows and the two ids;
    // false for a negative count (nothing more is read), a count that cannot
    // fit, or a workflow that cannot be read whole.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // The count, each workflow, the default workflow id, the next id; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;

    uint32_t m_nDefaultWorkflowID = 1;  // the workflow meant by 0xFFFFFFFB
    uint32_t m_nNextWorkflowID = 1;     // the id AddWorkflowAndSetRecordID hands out next
};
