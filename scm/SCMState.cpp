/*
 * Stores, copies and searches workflow states in a list that owns them. A state writes its record
 * base, name and description to a request buffer and reads them back in that same order; the list
 * puts a count in front of its states. Access by position counts from 1 and ends in
 * FetchStateAtNonConst. A new id is worked out from the states held at that moment, so one state
 * has to be appended before the id for the next is asked for.
 */
#include "SCMState.h"

#include "OwnedListForm.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"

#include <memory>
#include <new>

// --- CSCMState ---

CSCMState::CSCMState(const CKRString& name, const CKRString& description)
    : m_strName(name), m_strDescription(description)
{
}

void CSCMState::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strDescription;
}

void CSCMState::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strDescription);
}

CSCMState* CSCMState::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMState::CopyFrom(const CSCMState& other)
{
    SCMRecord::CopyMembers(*this, other);
}

// --- CSCMStateList ---

CSCMStateList::~CSCMStateList()
{
    EmptyListAndDeleteContents();
}

void CSCMStateList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMState>(*this);
}

bool CSCMStateList::AddState(CSCMState* state)
{
    return SCMOwnedList::Append(*this, state);
}

bool CSCMStateList::AddStateAndSetRecordID(CSCMState* state)
{
    const uint32_t id = GetNextStateID();
    // The id is tested before it is stored, so a state refused here keeps its old one. With ids 3
    // and 7 held the new id is 8; with 0xFFFFFFFE held nothing is left below the new-record id and
    // the add fails.
    if (state == nullptr || id == kNewDBRecordID)
        return false;
    state->m_nDBRecordID = id;
    return AddState(state);
}

uint32_t CSCMStateList::GetNextStateID() const
{
    return SCMRecord::NextRecordIDAfterHighest(GetCount(), [this](uint32_t i) { return FetchStateAt(i); });
}

CSCMState* CSCMStateList::FindStateWithStateName(const CKRString& name) const
{
    return SCMOwnedList::FindFirst<CSCMState>(*this, [&](const CSCMState& s) { return s.m_strName.Compare(name, true) == 0; });
}

CSCMState* CSCMStateList::FindStateWithStateID(unsigned int stateID, unsigned int* index) const
{
    return SCMOwnedList::FindFirst<CSCMState>(
        *this, [stateID](const CSCMState& s) { return s.GetDBRecordID() == stateID; }, index);
}

const CSCMState* CSCMStateList::FetchStateAt(unsigned int index) const
{
    return FetchStateAtNonConst(index);
}

CSCMState* CSCMStateList::FetchStateAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMState>(*this, index);
}

void CSCMStateList::GetDeletedStates(CSCMStateList& deleted) const
{
    SCMOwnedList::CloneMarkedForDeletion<CSCMState>(deleted, *this);
}

void CSCMStateList::CopyFrom(const CSCMStateList& source)
{
    SCMOwnedList::ReplaceWithClones<CSCMState>(*this, source);
}

CSCMStateList* CSCMStateList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMStateList;
    // Null when the list object cannot be allocated, so callers have to test the result.
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

bool CSCMStateList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // A stored state takes at least 14 bytes, so a count of 10 needs 140 bytes. Testing this
    // before AdjustAllocation keeps a damaged count from reserving storage. The old states are
    // already gone when this fails.
    if (records::ReadListCount(buffer, CSCMState::kMinStoredBytes, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CSCMState>(); },
        [](CSCMState& state, CKRReqBuffer& b) { state.ReadMembersFromReqBuffer(b); },
        [this](CSCMState* state) { return AddState(state); });
}

bool CSCMStateList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchStateAt(i); },
                              [](const CSCMState& state, CKRReqBuffer& b) { state.WriteMembersToReqBuffer(b); });
    return true;
}
