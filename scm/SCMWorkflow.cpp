/*
 * Stores workflows and their state references in request buffers, keeps the lists that own them,
 * and renders a workflow as DOT text. A list write puts out a count and then the records; the
 * matching read empties the list, checks the count and adds the records one by one, and the copies
 * of both lists run through that same write and read. A workflow holds its states by id, so
 * drawing one takes the names from a state list given by the caller. List positions start at 1,
 * and position 0 means not found.
 */
#include "SCMWorkflow.h"

#include "KRStringList.h"
#include "OwnedListForm.h"
#include "SCMOwnedListCopy.h"
#include "SCMRecordPattern.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

// Names of 17 bytes or more are broken into two lines.
constexpr unsigned int kLongNameBytes = 17;

// The %s takes the finished body. Its lines already end in a line break, so the closing brace
// lands on a line of its own.
constexpr char kFrameFormat[] = "digraph finite_state_machine {\r\nfontname = \"arial\";\r\n%s}";
constexpr char kLabelFormat[] = "\tlabel = \"%s\";\r\n";
// In DOT a node statement without a name sets defaults for the nodes created after it. This line
// sets the green double border and then names the start node, so it has to come before kNodeLine,
// which changes the defaults to a single blue border for the nodes that follow.
constexpr char kStartNodeFormat[] = "\tnode [shape=box, color=springgreen3, width=.75, height=.75, fontsize=10, "
                                    "fontname=\"arial\", style=rounded, peripheries=2]; %s;\r\n";
constexpr char kNodeLine[] = "\tnode [shape=box, color=steelblue, width=.75, height=.75, fontsize=10, "
                             "fontname=\"arial\", style=rounded, peripheries=1];\r\n";
constexpr char kRankLine[] = "\trankdir=LR;\r\n";
constexpr char kEdgeFormat[] = "\t\"%s\" -> \"%s\" [fontsize=10, fontname=\"arial\", color=steelblue];\r\n";
constexpr char kLoneNodeFormat[] = "\t\"%s\" [fontsize=10, fontname=\"arial\", color=steelblue];\r\n";

// The name of a state prepared for the diagram.
CKRString DiagramName(const CSCMState& state)
{
    CKRString name;
    CSCMWorkflow::MakeWorkflowDiagramFriendlyString(name, state.m_strName);
    return name;
}

// Appends the format with its arguments to text.
template <class... Args>
void AppendFormatted(CKRString& text, const char* format, Args... args)
{
    // The arguments reach SafeFormat unconverted and the formats use %s, so a string must be
    // handed over as a char pointer and not as a CKRString object.
    CKRString line;
    line.SafeFormat(format, args...);
    text += line;
}

} // namespace

// --- CSCMWorkflowState ---

void CSCMWorkflowState::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    m_nStateID = records::ReadU32(buffer);
}

void CSCMWorkflowState::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The cast fixes the stored size at four bytes, the record size that the list's read passes to
    // ReadListCount.
    buffer += static_cast<unsigned int>(m_nStateID);
}

CSCMWorkflowState* CSCMWorkflowState::Clone() const
{
    // The caller owns the copy. A plain new reports lack of memory by an exception, not by a null
    // return.
    return new CSCMWorkflowState(m_nStateID);
}

// --- CSCMWorkflowStateList ---

CSCMWorkflowStateList::~CSCMWorkflowStateList()
{
    // The list owns its references, so they have to be deleted before the base class destructor
    // drops the slots.
    EmptyListAndDeleteContents();
}

bool CSCMWorkflowStateList::AddWorkflowState(CSCMWorkflowState* state)
{
    return SCMOwnedList::Append(*this, state);
}

bool CSCMWorkflowStateList::RemoveAndDeleteWorkflowState(CSCMWorkflowState*& state)
{
    if (state == nullptr)
        return false;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        // Compared by address, so another reference holding the same state id is left alone.
        if (FetchWorkflowStateAtNonConst(i) == state)
        {
            // The slot goes first and the object second, so the list never holds a pointer to a
            // deleted reference. Returning at once also means the loop does not go on over shifted
            // positions.
            RemoveItemsAt(1, i);
            delete state;
            state = nullptr;
            return true;
        }
    }
    return false;
}

CSCMWorkflowState* CSCMWorkflowStateList::FindWorkflowStateByReferenceID(unsigned int stateID, unsigned int* index) const
{
    return SCMOwnedList::FindFirst<CSCMWorkflowState>(
        *this, [stateID](const CSCMWorkflowState& s) { return s.m_nStateID == stateID; }, index);
}

const CSCMWorkflowState* CSCMWorkflowStateList::FetchWorkflowStateAt(unsigned int index) const
{
    return FetchWorkflowStateAtNonConst(index);
}

CSCMWorkflowState* CSCMWorkflowStateList::FetchWorkflowStateAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMWorkflowState>(*this, index);
}

void CSCMWorkflowStateList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMWorkflowState>(*this);
}

bool CSCMWorkflowStateList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // A reference takes four bytes, which lets the count be checked against the buffer before
    // AdjustAllocation reserves room for it. A damaged count is refused here instead of causing a
    // huge allocation.
    if (records::ReadListCount(buffer, 4, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    return records::ReadRecords(
        buffer, count, [](CKRReqBuffer&) { return std::make_unique<CSCMWorkflowState>(); },
        [](CSCMWorkflowState& state, CKRReqBuffer& b) { state.ReadMembersFromReqBuffer(b); },
        [this](CSCMWorkflowState* state) { return AddWorkflowState(state); });
}

bool CSCMWorkflowStateList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchWorkflowStateAt(i); },
                              [](const CSCMWorkflowState& state, CKRReqBuffer& b) { state.WriteMembersToReqBuffer(b); });
    return true;
}

void CSCMWorkflowStateList::CopyFrom(const CSCMWorkflowStateList& source)
{
    // The read empties its target first, so copying a list onto itself would delete and rebuild
    // its entries and leave pointers fetched earlier dangling.
    if (&source == this)
        return;
    SCMRecord::RoundTrip([&source](CKRReqBuffer& b) { source.WriteToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadFromReqBuffer(b); });
}

CSCMWorkflowStateList* CSCMWorkflowStateList::Clone() const
{
    // With nothrow, a failed allocation of the list object gives null, which the caller has to
    // test for. The caller owns the copy.
    auto* copy = new (std::nothrow) CSCMWorkflowStateList;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

// --- CSCMWorkflow ---

CSCMWorkflow::CSCMWorkflow(const CSCMStateList* states)
{
    if (states == nullptr)
        return;
    for (unsigned int i = 1; i <= states->GetCount(); ++i)
    {
        const CSCMState* state = states->FetchStateAt(i);
        if (state == nullptr)
            continue;
        // The id enters the grid before the deletion mark is looked at. States 1, 2 (marked) and 3
        // give the grid ids 1, 2 and 3 but references to 1 and 3 alone.
        m_transitions.AppendRecordID(state->GetDBRecordID());
        if (!state->m_bMarkedForDeletion)
            m_states.AddWorkflowState(new CSCMWorkflowState(state->GetDBRecordID()));
    }
}

void CSCMWorkflow::WriteMembersToReqBuffer(CKRReqBuffer& buffer) const
{
    // The fields carry no tags, so their order and widths must match ReadMembersChecked step by
    // step. A field added here needs its read at the same place there and its bytes in
    // kMinStoredBytes.
    CItemWithDBRecordId::WriteMembersToReqBuffer(buffer);
    buffer += m_strName;
    buffer += m_strDescription;
    buffer += static_cast<unsigned int>(m_nStartStateID);
    buffer += static_cast<unsigned char>(m_nFlag);
    m_transitions.WriteMembersToReqBuffer(buffer);
    m_states.WriteToReqBuffer(buffer);
}

void CSCMWorkflow::ReadMembersFromReqBuffer(CKRReqBuffer& buffer)
{
    // The base class signature returns nothing, so the result is dropped here. The list read calls
    // ReadMembersChecked directly to learn whether the workflow came in whole.
    ReadMembersChecked(buffer);
}

bool CSCMWorkflow::ReadMembersChecked(CKRReqBuffer& buffer)
{
    CItemWithDBRecordId::ReadMembersFromReqBuffer(buffer);
    buffer.GetDetail(m_strName);
    buffer.GetDetail(m_strDescription);
    m_nStartStateID = records::ReadU32(buffer);
    m_nFlag = records::ReadU8(buffer);
    // Both reads run before their results are joined. As a single && expression, a failed grid
    // would skip the second read and leave the old references in m_states.
    const bool grid = m_transitions.ReadMembersFromReqBuffer(buffer);
    const bool states = m_states.ReadFromReqBuffer(buffer);
    return grid && states;
}

CSCMWorkflow* CSCMWorkflow::Clone() const
{
    return SCMRecord::CloneMembers(*this);
}

void CSCMWorkflow::CopyFrom(const CSCMWorkflow& other)
{
    SCMRecord::CopyMembers(*this, other);
}

void CSCMWorkflow::GetDOTSyntax(CKRString& result, const CSCMStateList& states) const
{
    CKRString body;
    CKRString name;
    MakeWorkflowDiagramFriendlyString(name, m_strName);
    AppendFormatted(body, kLabelFormat, name.GetSafeStringPtr());

    // Looked up in the given states and not in m_states, so the start node is drawn even when the
    // workflow holds no reference to it. An id that states does not know leaves the green node
    // out.
    if (const CSCMState* start = states.FindStateWithStateID(m_nStartStateID))
    {
        // The node is named after the format's "; ", so two blanks come first.
        CKRString node(" \"");
        node += DiagramName(*start);
        node += '"';
        AppendFormatted(body, kStartNodeFormat, node.GetSafeStringPtr());
    }
    body += kNodeLine;
    body += kRankLine;

    // The state of each reference (null when the list lacks it), found once.
    const unsigned int n = m_states.GetCount();
    std::vector<const CSCMState*> used(n, nullptr);
    for (unsigned int i = 1; i <= n; ++i)
        if (const CSCMWorkflowState* reference = m_states.FetchWorkflowStateAt(i))
            used[i - 1] = states.FindStateWithStateID(reference->m_nStateID);

    std::vector<const CSCMState*> drawn;
    auto markDrawn = [&drawn](const CSCMState* state) {
        if (std::find(drawn.begin(), drawn.end(), state) == drawn.end())
            drawn.push_back(state);
    };
    // Each ordered pair of references is tried, so a move and its reverse give two edges. With
    // states A, B and C and just the cell (A, B) set, one edge is written, drawn holds A and B,
    // and C is left for the lone node lines below.
    for (unsigned int i = 0; i < n; ++i)
    {
        const CSCMState* from = used[i];
        for (unsigned int j = 0; j < n && from != nullptr; ++j)
        {
            const CSCMState* to = used[j];
            // Reset for each pair, so no value carries over from the pair before. A failed grid
            // lookup and an unset cell both mean no edge.
            bool allowed = false;
            if (j == i || to == nullptr ||
                !m_transitions.GetGridKnotValue(from->GetDBRecordID(), to->GetDBRecordID(), allowed) || !allowed)
                continue;
            markDrawn(from);
            markDrawn(to);
            // The temporary names live until the end of this statement, so their pointers hold
            // during the call. Pointers kept in variables beforehand would dangle.
            AppendFormatted(body, kEdgeFormat, DiagramName(*from).GetSafeStringPtr(), DiagramName(*to).GetSafeStringPtr());
        }
    }

    // When as many states are drawn as there are references, nothing is left to add. A reference
    // missing from states keeps the drawn count below n, hence the null test inside the loop.
    if (drawn.size() < n)
        for (const CSCMState* state : used)
            if (state != nullptr && std::find(drawn.begin(), drawn.end(), state) == drawn.end())
                AppendFormatted(body, kLoneNodeFormat, DiagramName(*state).GetSafeStringPtr());

    // AppendFormatted adds to its target, so earlier content must go first. The body is passed as
    // an argument and not as a format, so a '%' in a state name is not read as a directive.
    result.Empty();
    AppendFormatted(result, kFrameFormat, body.GetSafeStringPtr());
}

void CSCMWorkflow::MakeWorkflowDiagramFriendlyString(CKRString& result, const CKRString& text)
{
    // Working on a copy lets the caller pass the same string as text and result.
    CKRString stripped(text);
    stripped.StripWhiteSpace();
    std::string name(stripped.GetSafeStringPtr(), stripped.GetLength());
    const size_t n = name.size();
    if (n >= kLongNameBytes)
    {
        // The blank nearest the middle, the earlier one first on a tie.
        const size_t half = n / 2;
        // The search moves outwards from the middle one byte at a time. "Ready for code review"
        // has 21 bytes, so half is 10: index 10 is 'c', index 9 is a blank, and the name becomes
        // "Ready for" over "code review". A name without a blank stays on one line.
        for (size_t k = 0; k < half; ++k)
        {
            if (name[half - k] == ' ')
            {
                name[half - k] = '\n';
                break;
            }
            if (half + k < n && name[half + k] == ' ')
            {
                name[half + k] = '\n';
                break;
            }
        }
    }
    // A blank was replaced by one newline byte, so the length is still n and no UTF-8 sequence is
    // cut. Escaping has to follow the break so that the newline is handled along with the rest.
    result = CKRString(CKRString::kConstructUTF8, name.data(), static_cast<unsigned int>(n));
    result.EscForJS();
    if (n > 0 && static_cast<unsigned char>(result.GetSafeStringPtr()[n - 1]) >= 0x80)
        result += ' ';
}

// --- CSCMWorkflowList ---

CSCMWorkflowList::~CSCMWorkflowList()
{
    EmptyListAndDeleteContents();
}

void CSCMWorkflowList::EmptyListAndDeleteContents()
{
    SCMOwnedList::DeleteAll<CSCMWorkflow>(*this);
}

bool CSCMWorkflowList::AddWorkflow(CSCMWorkflow* workflow)
{
    return SCMOwnedList::Append(*this, workflow);
}

bool CSCMWorkflowList::AddWorkflowAndSetRecordID(CSCMWorkflow* workflow)
{
    // Tested before the counter moves, so the counter cannot pass the reserved ids and wrap round
    // to 0.
    if (m_nNextWorkflowID >= kDefaultWorkflowAlias)
        return false;
    // With the counter at 7 and a workflow already holding id 7, this call is refused but leaves
    // the counter at 8, so a repeated call gets past the taken id.
    const uint32_t id = m_nNextWorkflowID++;
    if (workflow == nullptr || GetArrayIndexByRecID(id) != 0)
        return false;
    // Overwrites whatever id the workflow had. The refusals above return before this, leaving the
    // workflow untouched and with the caller.
    workflow->m_nDBRecordID = id;
    return AddWorkflow(workflow);
}

CSCMWorkflow* CSCMWorkflowList::FindWorkflowWithName(const CKRString& name) const
{
    return SCMOwnedList::FindFirst<CSCMWorkflow>(*this, [&](const CSCMWorkflow& w) { return w.m_strName.Compare(name, true) == 0; });
}

CSCMWorkflow* CSCMWorkflowList::FindWorkflowWithID(unsigned int workflowID, unsigned int* index) const
{
    // The alias is resolved at each call and so follows a change of m_nDefaultWorkflowID. The
    // result is null when no workflow has the id it stands for.
    const uint32_t id = workflowID == kDefaultWorkflowAlias ? m_nDefaultWorkflowID : workflowID;
    return SCMOwnedList::FindFirst<CSCMWorkflow>(*this, [id](const CSCMWorkflow& w) { return w.GetDBRecordID() == id; }, index);
}

const CSCMWorkflow* CSCMWorkflowList::FetchWorkflowAt(unsigned int index) const
{
    return FetchWorkflowAtNonConst(index);
}

CSCMWorkflow* CSCMWorkflowList::FetchWorkflowAtNonConst(unsigned int index) const
{
    return SCMOwnedList::At<CSCMWorkflow>(*this, index);
}

CKRString CSCMWorkflowList::GetWorkflowsUsingStateString(const CSCMState* state, unsigned int excludedID) const
{
    CKRString joined;
    if (state == nullptr || state->m_bMarkedForDeletion)
        return joined;
    // Names are gathered first because the result is ordered by name and not by position in the
    // list. Workflows "Features" and "Bugs" give "Bugs, Features".
    CKRStringList names;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        const CSCMWorkflow* workflow = FetchWorkflowAt(i);
        if (workflow != nullptr && workflow->GetDBRecordID() != excludedID &&
            workflow->m_states.FindWorkflowStateByReferenceID(state->GetDBRecordID()) != nullptr)
            names.AddStringToList(workflow->m_strName);
    }
    names.SortAscending();
    for (unsigned int i = 1; i <= names.GetCount(); ++i)
    {
        if (i > 1)
            joined += ", ";
        if (const CKRString* name = names.GetStringAt(i))
            joined += *name;
    }
    return joined;
}

void CSCMWorkflowList::RemoveReferencesToState(const CSCMState* state)
{
    if (state == nullptr)
        return;
    for (unsigned int i = 1; i <= GetCount(); ++i)
    {
        CSCMWorkflow* workflow = FetchWorkflowAtNonConst(i);
        if (workflow == nullptr)
            continue;
        // May be null when the workflow does not use the state; the removal then just returns
        // false. It needs a variable because the removal takes the pointer by reference and nulls
        // it.
        CSCMWorkflowState* reference = workflow->m_states.FindWorkflowStateByReferenceID(state->GetDBRecordID());
        workflow->m_states.RemoveAndDeleteWorkflowState(reference);
    }
}

void CSCMWorkflowList::CopyFrom(const CSCMWorkflowList& source)
{
    if (&source == this)
        return;
    SCMRecord::RoundTrip([&source](CKRReqBuffer& b) { source.WriteToReqBuffer(b); },
                         [this](CKRReqBuffer& b) { ReadFromReqBuffer(b); });
}

CSCMWorkflowList* CSCMWorkflowList::Clone() const
{
    auto* copy = new (std::nothrow) CSCMWorkflowList;
    if (copy != nullptr)
        copy->CopyFrom(*this);
    return copy;
}

bool CSCMWorkflowList::ReadFromReqBuffer(CKRReqBuffer& buffer)
{
    EmptyListAndDeleteContents();
    uint32_t count = 0;
    // kMinStoredBytes adds up to 39, so a count of 100 needs at least 3900 bytes to be plausible.
    if (records::ReadListCount(buffer, CSCMWorkflow::kMinStoredBytes, count) != records::ListCount::Records)
        return false;
    if (count > 0)
        AdjustAllocation(count);
    // The reader passes on the bool of ReadMembersChecked, so a workflow with a damaged grid or
    // reference list ends the read. The state list's reader has no such result to give.
    if (!records::ReadRecords(
            buffer, count, [](CKRReqBuffer&) { return std::make_unique<CSCMWorkflow>(); },
            [](CSCMWorkflow& workflow, CKRReqBuffer& b) { return workflow.ReadMembersChecked(b); },
            [this](CSCMWorkflow* workflow) { return AddWorkflow(workflow); }))
        return false;
    // The two ids lie behind the last workflow, so they can be found only once each workflow
    // before them was read whole.
    m_nDefaultWorkflowID = records::ReadU32(buffer);
    m_nNextWorkflowID = records::ReadU32(buffer);
    return true;
}

bool CSCMWorkflowList::WriteToReqBuffer(CKRReqBuffer& buffer) const
{
    records::WriteCountedList(buffer, GetCount(), [this](unsigned int i) { return FetchWorkflowAt(i); },
                              [](const CSCMWorkflow& workflow, CKRReqBuffer& b) { workflow.WriteMembersToReqBuffer(b); });
    buffer += static_cast<unsigned int>(m_nDefaultWorkflowID);
    buffer += static_cast<unsigned int>(m_nNextWorkflowID);
    return true;
}
