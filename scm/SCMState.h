// Workflow states: CSCMState is one state a file can be in (work in
// progress, awaiting review, released ...), CSCMStateList the states of the
// server or of one mainline, in the order they were added. The server
// database stores them beside the workflows; each mainline keeps a copy that
// the repository database matches against the server's by name. A state's
// record id is the state id that workflows and files refer to.
//
// Choice made here: state ids are handed out above the highest id held;
// new states (id all ones) are passed over, and when the highest id leaves
// no room the add is refused instead of wrapping.
#pragma once

#include "ItemWithDBRecordId.h"
#include "KRReqBuffer.h"
#include "KRString.h"

#include <cstdint>

class CSCMState : public CItemWithDBRecordId
{
public:
    CSCMState() = default;
    CSCMState(const CKRString& name, const CKRString& description);
    CSCMState(const CSCMState&) = delete;
    CSCMState& operator=(const CSCMState&) = delete;

    // The record base, then name and description.
    void WriteMembersToReqBuffer(CKRReqBuffer& buffer) const override;
    void ReadMembersFromReqBuffer(CKRReqBuffer& buffer) override;
    // A new state (the caller owns it) equal in every member.
    virtual CSCMState* Clone() const;
    void CopyFrom(const CSCMState& other);

    // Smallest stored form: base and two empty strings.
    static constexpr uint32_t kMinStoredBytes = 6 + 4 + 4;

    CKRString m_strName;         // shown to users; searched ignoring case
    CKRString m_strDescription;  // free text
};

class CSCMStateList : public CItemWithDBRecordIdList
{
public:
    CSCMStateList() = default;
    ~CSCMStateList() override;

    // Deletes every state; the list is empty afterwards.
    void EmptyListAndDeleteContents();
    // Appends state (the list owns it when this returns true); false for null.
    bool AddState(CSCMState* state);
    // Gives state the next state id and appends it; false, with state
    // untouched and still the caller's, for null or when no id is left.
    bool AddStateAndSetRecordID(CSCMState* state);
    // One above the highest state id held (1 for an empty list);
    // 0xFFFFFFFF when no id is left.
    uint32_t GetNextStateID() const;

    // The first state whose name equals name ignoring case.
    CSCMState* FindStateWithStateName(const CKRString& name) const;
    // The first state with that id, its 1-based position in index (0 when
    // none, set first) when given.
    CSCMState* FindStateWithStateID(unsigned int stateID, unsigned int* index = nullptr) const;
    // The state at a 1-based position; null outside 1..count.
    const CSCMState* FetchStateAt(unsigned int index) const;
    CSCMState* FetchStateAtNonConst(unsigned int index) const;
    // Empties deleted, then appends a clone of every state marked for
    // deletion, in order.
    void GetDeletedStates(CSCMStateList& deleted) const;

    // Empties this list, then appends a clone of each state of source.
    void CopyFrom(const CSCMStateList& source);
    // A new list (the caller owns it) of clones of these states.
    CSCMStateList* Clone() const;

    // Empties the list, then reads the count and that many states; false
    // for a negative count or a count that cannot fit.
    bool ReadFromReqBuffer(CKRReqBuffer& buffer) override;
    // The count, then each state; true.
    bool WriteToReqBuffer(CKRReqBuffer& buffer) const override;
};
