/*
 * Checks workflows, the states they refer to and the drawing of both as Graphviz DOT text. A state
 * list gives its states ids, a workflow built from that list holds references to those ids and a
 * grid of allowed transitions, and the diagram joins the two again by looking the names up in the
 * list. The diagram is compared as exact text and is also run through the installed Graphviz
 * programs. Other tests cover how ids are handed out and refused, who keeps a refused object, and
 * the stored bytes, whole and damaged.
 */
#include "SCMWorkflow.h"

#include "ByteImage.h"
#include "DamagedInput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

// The length is passed along, so a zero byte inside the text shows in a comparison instead of
// cutting it short.
std::string Text(const CKRString& s)
{
    return std::string(s.GetSafeStringPtr(), s.GetLength());
}

template <class T>
ByteImage Written(const T& item)
{
    CKRReqBuffer buffer;
    item.WriteToReqBuffer(buffer);
    return ByteImage::BodyOf(buffer);
}

// A state list holding the named states with ids 1, 2, 3 ...
std::unique_ptr<CSCMStateList> States(const std::vector<std::string>& names)
{
    auto states = std::make_unique<CSCMStateList>();
    // EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value. The
    // names are taken as UTF-8, which the diagram tests need for their accented letters.
    for (const std::string& name : names)
        EXPECT_TRUE(states->AddStateAndSetRecordID(new CSCMState(CKRString(CKRString::kConstructUTF8, name.c_str()), "")));
    return states;
}

std::string Dot(const CSCMWorkflow& workflow, const CSCMStateList& states)
{
    CKRString dot;
    workflow.GetDOTSyntax(dot, states);
    return Text(dot);
}

std::string Friendly(const char* text)
{
    CKRString result;
    CSCMWorkflow::MakeWorkflowDiagramFriendlyString(result, CKRString(CKRString::kConstructUTF8, text));
    return Text(result);
}

const std::string kFrame = "digraph finite_state_machine {\r\nfontname = \"arial\";\r\n";
const std::string kNodeLine = "\tnode [shape=box, color=steelblue, width=.75, height=.75, fontsize=10, "
                              "fontname=\"arial\", style=rounded, peripheries=1];\r\n";
const std::string kRankLine = "\trankdir=LR;\r\n";

TEST(SCMWorkflow, GeneralWorkflowDiagram)
{
    CSCMStateList states;
    CSCMWorkflow workflow;
    workflow.m_strName = "General Workflow";
    EXPECT_EQ(Dot(workflow, states),
              kFrame + "\tlabel = \"General Workflow\";\r\n" + kNodeLine + kRankLine + "}");
}

TEST(SCMWorkflow, EdgesStartStateAndLoneStates)
{
    auto states = States({"A", "B", "C"});
    CSCMWorkflow workflow(states.get());
    workflow.m_strName = "W";
    workflow.m_nStartStateID = 1;
    workflow.m_transitions.SetGridKnotValue(1, 2, true);
    workflow.m_transitions.SetGridKnotValue(1, 1, true);  // never drawn
    const std::string edge = "\t\"A\" -> \"B\" [fontsize=10, fontname=\"arial\", color=steelblue];\r\n";
    const std::string lone = "\t\"C\" [fontsize=10, fontname=\"arial\", color=steelblue];\r\n";
    // In DOT a node line sets defaults for the nodes named after it. Naming "A" directly behind
    // the green defaults gives it that look, and the steelblue defaults that follow hold for the
    // rest. The other way round, the start state would look like any other.
    const std::string start = "\tnode [shape=box, color=springgreen3, width=.75, height=.75, fontsize=10, "
                              "fontname=\"arial\", style=rounded, peripheries=2];  \"A\";\r\n";
    EXPECT_EQ(Dot(workflow, *states), kFrame + "\tlabel = \"W\";\r\n" + start + kNodeLine + kRankLine + edge + lone + "}");

    // A reference to a state the list lacks is left out of every line.
    workflow.m_states.AddWorkflowState(new CSCMWorkflowState(7));
    // The grid has to know id 7 before a transition from it can be set, and the reference added
    // above does not see to that.
    workflow.m_transitions.AppendRecordID(7);
    workflow.m_transitions.SetGridKnotValue(7, 1, true);
    EXPECT_EQ(Dot(workflow, *states), kFrame + "\tlabel = \"W\";\r\n" + start + kNodeLine + kRankLine + edge + lone + "}");
}

TEST(SCMWorkflow, DiagramFriendlyNames)
{
    struct Case
    {
        const char* text;
        const char* result;
    };
    // Text of 16 bytes stays on one line, while a longer one is broken at a blank if it has one
    // inside. The break is a backslash and an n, which DOT turns into a new line. Quotes,
    // apostrophes and backslashes each get a backslash in front, and outer blanks are cut off.
    const Case cases[] = {
        {"Sixteen bytes ok", "Sixteen bytes ok"},
        {"Awaiting Release Review", "Awaiting\\nRelease Review"},
        {"  Released  ", "Released"},
        {"NoBlanksInThisLongName", "NoBlanksInThisLongName"},
        {"Say \"hi\"", "Say \\\"hi\\\""},
        {"Bob's", "Bob\\'s"},
        {"C:\\dir", "C:\\\\dir"},
        {"two\r\nlines", "two\\nlines"},
        {"Café", "Café "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Friendly(c.text), c.result) << c.text;
}

// Runs dot -Tcanon over a diagram and Graphviz's gc over dot's canonical
// output: dot's exit status and messages, and the node and edge counts gc
// finds.
struct DotRun
{
    int status = -1;
    std::string messages;
    unsigned int nodes = 0;
    unsigned int edges = 0;
};

// A file that cannot be opened gives an empty string and no error.
std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

DotRun RunDot(const std::string& diagram)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qscm-dot-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of this statement, so the whole diagram is on disk
    // before dot starts.
    std::ofstream(dir / "in.dot", std::ios::binary) << diagram;
    auto quoted = [&dir](const char* name) { return "'" + (dir / name).string() + "'"; };
    DotRun run;
    // Messages go to a file of their own, because dot can warn about a diagram and still end with
    // status 0.
    run.status = std::system(("dot -Tcanon " + quoted("in.dot") + " > " + quoted("canon.dot") + " 2> " + quoted("err.txt")).c_str());
    run.messages = ReadWhole(dir / "err.txt");
    std::system(("gc -n -e " + quoted("canon.dot") + " > " + quoted("counts.txt")).c_str());
    // gc prints the node count before the edge count. If it wrote nothing, both stay 0 and the
    // comparison fails for each diagram that has states.
    std::sscanf(ReadWhole(dir / "counts.txt").c_str(), "%u %u", &run.nodes, &run.edges);
    std::filesystem::remove_all(dir);
    return run;
}

TEST(SCMWorkflow, EveryDiagramParsesWithGraphviz)
{
    ASSERT_EQ(std::system("command -v dot > /dev/null"), 0) << "Graphviz dot is not installed (scripts/install-deps.sh)";
    // The names try to break out of a quoted DOT string or upset its text: a final backslash would
    // swallow the closing quote, and percent signs would matter to a formatting call.
    const std::vector<std::string> names = {
        "Work in progress", "Say \"hi\"", "C:\\dir\\", "Bob's state", "Awaiting Release Review",
        "two\r\nlines", "one\nline feed", "lone\rreturn", "Prüfung läuft", "Café", "", "  padded  ",
        "100% done %s %n", "{braces}; -> [x]", "tab\there", "\\", "\"", "A rather long state name with many blanks"};

    // One workflow per name, using it and the next three names as states with
    // a chain of transitions between them, and the empty General Workflow.
    for (size_t w = 0; w <= names.size(); ++w)
    {
        // The names wrap round, so the last of the 18, w = 17, is used with names 0, 1 and 2. At w
        // = 18 the list stays empty, which is the General Workflow.
        std::vector<std::string> used;
        for (size_t k = 0; k < 4 && w < names.size(); ++k)
            used.push_back(names[(w + k) % names.size()]);
        auto states = States(used);
        CSCMWorkflow workflow(states.get());
        workflow.m_strName = CKRString(CKRString::kConstructUTF8, w < names.size() ? names[w].c_str() : "General Workflow");
        workflow.m_nStartStateID = 2;
        size_t edges = 0;
        // Written as id + 1 so that an empty list gives no round; size() - 1 would wrap to a huge
        // number. Four states give the three edges 1-2, 2-3 and 3-4.
        for (uint32_t id = 1; id + 1 <= used.size(); ++id, ++edges)
            workflow.m_transitions.SetGridKnotValue(id, id + 1, true);

        const std::string diagram = Dot(workflow, *states);
        const DotRun run = RunDot(diagram);
        EXPECT_EQ(run.status, 0) << diagram << "\n" << run.messages;
        EXPECT_EQ(run.messages, "") << diagram;
        // A badly quoted name would split into several nodes or merge with another, and the count
        // would differ.
        EXPECT_EQ(run.nodes, used.size()) << diagram;
        EXPECT_EQ(run.edges, edges) << diagram;
    }
}

TEST(SCMWorkflow, BuiltFromAStateList)
{
    auto states = States({"A", "B", "C"});
    states->FetchStateAtNonConst(2)->m_bMarkedForDeletion = 1;
    CSCMWorkflow workflow(states.get());
    EXPECT_EQ(workflow.m_transitions.GetRecordIDCount(), 3u);
    ASSERT_EQ(workflow.m_states.GetCount(), 2u);
    // The grid keeps a row for the state marked for deletion, but no reference is made to it, so
    // the second reference is already state 3.
    EXPECT_EQ(workflow.m_states.FetchWorkflowStateAt(2)->m_nStateID, 3u);
    EXPECT_EQ(workflow.m_nStartStateID, 1u);

    workflow.m_nDBRecordID = 4;
    workflow.m_strName = "W";
    workflow.m_nFlag = 3;
    workflow.m_transitions.SetGridKnotValue(3, 1, true);
    CKRReqBuffer buffer;
    workflow.WriteMembersToReqBuffer(buffer);
    const ByteImage image = ByteImage::BodyOf(buffer);
    // The grid is stored as item size 4, count 3 and the ids, then item size 1, count 9 and the
    // cells row by row. The transition from 3 to 1 is cell (3 - 1) * 3 + 1 = 7, the single 1 among
    // the nine bytes. The two state references come last.
    EXPECT_EQ(image, ByteImage()
                         .base(4).str("W").str("").u32(1).u8(3)
                         .u32(4).u32(3).u32(1).u32(2).u32(3).u32(1).u32(9).raw({0, 0, 0, 0, 0, 0, 1, 0, 0})
                         .u32(2).u32(1).u32(3));
    std::unique_ptr<CSCMWorkflow> clone(workflow.Clone());
    CKRReqBuffer again;
    clone->WriteMembersToReqBuffer(again);
    EXPECT_EQ(ByteImage::BodyOf(again), image);
}

TEST(SCMWorkflow, StateIDs)
{
    struct Case
    {
        std::vector<uint32_t> ids;
        uint32_t next;
    };
    // The next id is one above the highest in use, whatever the order, and gaps are not filled: 1,
    // 2, 7 gives 8. The id of a new, unsaved state does not count as the highest.
    const Case cases[] = {
        {{}, 1},
        {{1, 2, 7}, 8},
        {{7, 2}, 8},
        {{kNewDBRecordID}, 1},              // a new state never wraps the count
        {{3, kNewDBRecordID}, 4},
        {{0xFFFFFFFE}, kNewDBRecordID},     // none left
    };
    for (const Case& c : cases)
    {
        CSCMStateList list;
        for (uint32_t id : c.ids)
        {
            auto* state = new CSCMState("s", "");
            state->m_nDBRecordID = id;
            list.AddState(state);
        }
        EXPECT_EQ(list.GetNextStateID(), c.next);
        auto* state = new CSCMState("n", "");
        if (c.next == kNewDBRecordID)
        {
            // A refused state stays with the caller, with its id unchanged, so it is deleted here;
            // an accepted one belongs to the list.
            EXPECT_FALSE(list.AddStateAndSetRecordID(state));
            EXPECT_EQ(state->GetDBRecordID(), kNewDBRecordID);
            delete state;
        }
        else
        {
            EXPECT_TRUE(list.AddStateAndSetRecordID(state));
            EXPECT_EQ(state->GetDBRecordID(), c.next);
        }
    }
}

TEST(SCMWorkflow, StateListLookupsAndForm)
{
    auto states = States({"Open", "Closed"});
    EXPECT_EQ(states->FindStateWithStateName("closed"), states->FetchStateAt(2));
    unsigned int index = 9;
    EXPECT_EQ(states->FindStateWithStateID(5, &index), nullptr);
    // A miss sets the index to 0, which is no position, as these count from 1.
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(states->FindStateWithStateID(2, &index), states->FetchStateAt(2));
    EXPECT_EQ(index, 2u);
    states->FetchStateAtNonConst(1)->m_bMarkedForDeletion = 1;
    CSCMStateList deleted;
    states->GetDeletedStates(deleted);
    ASSERT_EQ(deleted.GetCount(), 1u);
    EXPECT_EQ(Text(deleted.FetchStateAt(1)->m_strName), "Open");

    const ByteImage image = Written(*states);
    EXPECT_EQ(image, ByteImage().u32(2).base(1, 0, 1).str("Open").str("").base(2).str("Closed").str(""));
    CSCMStateList read;
    CKRReqBuffer buffer;
    image.FillBuffer(buffer);
    ASSERT_TRUE(read.ReadFromReqBuffer(buffer));
    EXPECT_EQ(Written(read), image);
    ByteImage().absent().FillBuffer(buffer);
    EXPECT_FALSE(read.ReadFromReqBuffer(buffer));
    // The failed read has also dropped the two states read before it.
    EXPECT_EQ(read.GetCount(), 0u);
}

TEST(SCMWorkflow, WorkflowIDs)
{
    CSCMWorkflowList list;
    list.m_nNextWorkflowID = 3;
    auto* first = new CSCMWorkflow;
    ASSERT_TRUE(list.AddWorkflowAndSetRecordID(first));
    EXPECT_EQ(first->GetDBRecordID(), 3u);
    EXPECT_EQ(list.m_nNextWorkflowID, 4u);

    // Refused when the id is taken; the counter moves on all the same.
    list.m_nNextWorkflowID = 3;
    auto* second = new CSCMWorkflow;
    // Id 3 belongs to the first workflow already. The second stays with the test, which offers it
    // again further down.
    EXPECT_FALSE(list.AddWorkflowAndSetRecordID(second));
    EXPECT_EQ(list.m_nNextWorkflowID, 4u);
    EXPECT_FALSE(list.AddWorkflowAndSetRecordID(nullptr));
    EXPECT_EQ(list.m_nNextWorkflowID, 5u);

    // The counter never hands out the default-workflow alias or the new id.
    for (uint32_t next : {0xFFFFFFFBu, 0xFFFFFFFFu})
    {
        list.m_nNextWorkflowID = next;
        EXPECT_FALSE(list.AddWorkflowAndSetRecordID(second));
        EXPECT_EQ(list.m_nNextWorkflowID, next);
    }
    list.m_nNextWorkflowID = 0xFFFFFFFA;
    // 0xFFFFFFFA is the last id that can be given. The counter then stands on the alias, so the
    // next call is refused.
    EXPECT_TRUE(list.AddWorkflowAndSetRecordID(second));
    EXPECT_FALSE(list.AddWorkflowAndSetRecordID(nullptr));

    list.m_nDefaultWorkflowID = 3;
    unsigned int index = 0;
    // The alias is looked up as the default id, 3, and so finds the first workflow.
    EXPECT_EQ(list.FindWorkflowWithID(0xFFFFFFFB, &index), first);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(list.FindWorkflowWithID(0xFFFFFFFA, &index), second);
    EXPECT_EQ(list.FindWorkflowWithID(4, &index), nullptr);
    EXPECT_EQ(index, 0u);
}

TEST(SCMWorkflow, WorkflowsUsingAState)
{
    auto states = States({"A", "B"});
    CSCMWorkflowList list;
    for (const char* name : {"beta", "Alpha", "gamma"})
    {
        auto* workflow = new CSCMWorkflow(states.get());
        workflow->m_strName = name;
        ASSERT_TRUE(list.AddWorkflowAndSetRecordID(workflow));
    }
    // Only the third workflow, "gamma", loses its reference to state 2. The removal also sets the
    // pointer passed to it to null.
    CSCMWorkflowState* reference = list.FetchWorkflowAtNonConst(3)->m_states.FindWorkflowStateByReferenceID(2);
    ASSERT_TRUE(list.FetchWorkflowAtNonConst(3)->m_states.RemoveAndDeleteWorkflowState(reference));
    EXPECT_EQ(reference, nullptr);

    const CSCMState* b = states->FetchStateAt(2);
    // The names come sorted without regard to case, not in list order, where "beta" is first. The
    // second argument is a workflow id to leave out: 2 drops "Alpha", and 0 drops none.
    EXPECT_EQ(Text(list.GetWorkflowsUsingStateString(b, 0)), "Alpha, beta");
    EXPECT_EQ(Text(list.GetWorkflowsUsingStateString(b, 2)), "beta");
    EXPECT_EQ(Text(list.GetWorkflowsUsingStateString(nullptr, 0)), "");
    EXPECT_EQ(list.FindWorkflowWithName("ALPHA"), list.FetchWorkflowAt(2));

    list.RemoveReferencesToState(b);
    EXPECT_EQ(Text(list.GetWorkflowsUsingStateString(b, 0)), "");
    EXPECT_EQ(list.FetchWorkflowAt(1)->m_states.GetCount(), 1u);
    EXPECT_EQ(list.FetchWorkflowAt(1)->m_transitions.GetRecordIDCount(), 2u);  // grids stay
}

TEST(SCMWorkflow, WorkflowListFormAndDamage)
{
    auto states = States({"A", "B"});
    CSCMWorkflowList list;
    list.m_nDefaultWorkflowID = 2;
    for (const char* name : {"one", "two"})
    {
        auto* workflow = new CSCMWorkflow(states.get());
        workflow->m_strName = name;
        workflow->m_transitions.SetGridKnotValue(1, 2, true);
        list.AddWorkflowAndSetRecordID(workflow);
    }
    const ByteImage image = Written(list);
    EXPECT_EQ(image.Prefix(4), ByteImage().u32(2));
    // The last eight bytes are the default workflow id and the next id to give out, in that order.
    ByteImage ids;
    for (size_t i = image.size() - 8; i < image.size(); ++i)
        ids.u8(image.Bytes()[i]);
    EXPECT_EQ(ids, ByteImage().u32(2).u32(3));

    CSCMWorkflowList copy;
    copy.CopyFrom(list);
    EXPECT_EQ(Written(copy), image);
    EXPECT_EQ(copy.m_nNextWorkflowID, 3u);

    // A negative count reads nothing more, not the two ids either.
    CKRReqBuffer buffer;
    ByteImage().absent().u32(7).u32(8).FillBuffer(buffer);
    EXPECT_FALSE(copy.ReadFromReqBuffer(buffer));
    EXPECT_EQ(copy.GetCount(), 0u);
    EXPECT_EQ(copy.m_nNextWorkflowID, 3u);

    // Each damaged list is also drawn, because the drawing walks the references and grids just
    // read, whose sizes may no longer agree. The empty state list means that no id finds a name.
    auto read = [](CKRReqBuffer& b) {
        CSCMWorkflowList damaged;
        damaged.ReadFromReqBuffer(b);
        CKRString dot;
        CSCMStateList none;
        for (unsigned int i = 1; i <= damaged.GetCount(); ++i)
            damaged.FetchWorkflowAt(i)->GetDOTSyntax(dot, none);
    };
    ReadEveryTruncation(image, read);
    ReadEveryFlippedByte(image, read);
}

} // namespace
