// The mainline's state and workflow table and its reconciliation with the
// server's: the conflict check and the resolutions on a generated mainline
// with a second and a destroyed branch, checked in the version and file
// states, the repositories' workflow ids and the state-changed events of
// every branch; the rebuilding of a workflow on the server's states; the
// guards shared with the custom fields.
#include "MainlineTablesFixture.h"

#include "SCMServerDatabase.h"

#include <functional>

using namespace repodbtest;
using namespace tablefixture;

namespace
{
const char* const kStored = "0:[2,3,0][3]{2>3,0>2}(1,2,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(2,-1)";

template <class List, class Item>
std::string Names(const List& list, const Item* (List::*at)(unsigned int) const)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const Item* item = (list.*at)(i);
        text += std::string(i > 1 ? "," : "") + item->m_strName.GetSafeStringPtr() + "=" + Id(item->GetDBRecordID());
    }
    return text;
}

std::string Names(const CSCMStateList* states, const CSCMWorkflowList* workflows)
{
    return (states != nullptr ? Names(*states, &CSCMStateList::FetchStateAt) : std::string()) + "|" +
           (workflows != nullptr ? Names(*workflows, &CSCMWorkflowList::FetchWorkflowAt) : std::string());
}

struct Mainline : TableMainline
{
    std::string States() const { return StateIds(dir.Path(), archives); }
    // The conversion file as "states|workflows", "-" without one.
    std::string Conversion() const
    {
        if (!Exists(dir.Path("SCMWKFLW.SDB_converted")))
            return "-";
        CSCMStateList states;
        CSCMWorkflowList workflows;
        unsigned int crc = 0;
        if (!CSCMServerDatabase::ReadWorkflowListFile(dir.File("SCMWKFLW.SDB_converted"), states, workflows, crc,
                                                      false, 1))
            return "<unreadable>";
        return Names(&states, &workflows);
    }
    // Runs the check against the server's lists; the conflicts as
    // "states|workflows".
    std::string Check(const CSCMStateList& states, const CSCMWorkflowList& workflows, bool& ok)
    {
        CSCMStateList* conflictingStates = nullptr;
        CSCMWorkflowList* conflictingWorkflows = nullptr;
        ok = db.CheckConflictingStatesAndWorkflows(states, workflows, conflictingStates, conflictingWorkflows);
        std::unique_ptr<CSCMStateList> ownedStates(conflictingStates);
        std::unique_ptr<CSCMWorkflowList> ownedWorkflows(conflictingWorkflows);
        return Names(conflictingStates, conflictingWorkflows);
    }
};

// The server's lists: the mainline's, changed by edit.
struct Server
{
    CSCMStateList states;
    CSCMWorkflowList workflows;
};

using ServerEdit = std::function<void(Server&)>;

// Server lists built from scratch.
void States(Server& s, const std::vector<std::pair<const char*, uint32_t>>& states)
{
    for (const auto& [name, id] : states)
        AddState(s.states, name, id);
}

void Workflows(Server& s, const std::vector<std::pair<const char*, uint32_t>>& workflows, uint32_t defaultID)
{
    for (const auto& [name, id] : workflows)
        AddWorkflow(s.workflows, Workflow(name, id, {1}, {}));
    s.workflows.m_nDefaultWorkflowID = defaultID;
}

const ServerEdit kSameLists = [](Server& s) { MainlineStates(s.states, s.workflows); };
const ServerEdit kWithoutDocs = [](Server& s) {
    States(s, {{"<No State>", 1}, {"Work", kWork}, {"Review", kReview}});
    Workflows(s, {{"General", kGeneral}}, kGeneral);
};
}  // namespace

TEST(WorkflowConflicts, CheckAndResolveThroughEveryBranch)
{
    struct Case
    {
        const char* name;
        ServerEdit server;        // null: no check
        const char* conflicts;    // "states|workflows" after the check
        std::function<void(CRepositoryDatabase&)> resolve;  // null: nothing more
        const char* conversion;   // afterwards, "-" for none
        const char* stored;       // StateIds afterwards
    };
    // Runs one resolution that must finish the reconciliation.
    const auto finishes = [](const std::function<bool(bool&)>& resolution) {
        bool finished = false;
        EXPECT_TRUE(resolution(finished));
        EXPECT_TRUE(finished);
    };
    const Case cases[] = {
        {"same states and workflows: nothing is written", kSameLists, "|", nullptr, "-", kStored},
        {"state names in other letter case take the server's ids",
         [](Server& s) {
             States(s, {{"<no state>", 1}, {"WORK", 12}, {"review", 13}});
             Workflows(s, {{"General", kGeneral}, {"Docs", kDocs}}, kGeneral);
         },
         "|", nullptr, "-", "0:[12,13,0][13]{12>13,0>12}(1,2,-1,-5,0) 1:[12,13,0][13]{12>13,0>12}(2,-1)"},
        {"workflow ids change; 0, 0xFFFFFFFF and 0xFFFFFFFB stay",
         [](Server& s) {
             States(s, {{"<No State>", 1}, {"Work", kWork}, {"Review", kReview}});
             Workflows(s, {{"general", 5}, {"DOCS", 6}}, 5);
         },
         "|", nullptr, "-", "0:[2,3,0][3]{2>3,0>2}(5,6,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(6,-1)"},
        {"deleting the last conflicting state clears it in files, keeps 0xFFFFFFFF in events",
         [](Server& s) {
             States(s, {{"<No State>", 1}, {"Work", kWork}});
             Workflows(s, {{"General", kGeneral}, {"Docs", kDocs}}, kGeneral);
         },
         "Review=3|",
         [&](CRepositoryDatabase& db) { finishes([&](bool& f) { return db.DeleteConflictingState(kReview, f); }); },
         "-", "0:[2,0,0][0]{2>-1,0>2}(1,2,-1,-5,0) 1:[2,0,0][0]{2>-1,0>2}(2,-1)"},
        {"a workflow resolved by deletion leaves 0xFFFFFFFF in its repositories", kWithoutDocs, "|Docs=2",
         [&](CRepositoryDatabase& db) { finishes([&](bool& f) { return db.DeleteConflictingWorkflow(kDocs, f); }); },
         "-", "0:[2,3,0][3]{2>3,0>2}(1,-1,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(-1,-1)"},
        {"a workflow added from the server takes its id", kWithoutDocs, "|Docs=2",
         [&](CRepositoryDatabase& db) {
             finishes([&](bool& f) { return db.AddConflictingWorkflow(kDocs, Workflow("Docs", 7, {1}, {}), f); });
         },
         "-", "0:[2,3,0][3]{2>3,0>2}(1,7,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(7,-1)"},
        {"a server workflow named in other letter case is refused and stays the caller's", kWithoutDocs, "|Docs=2",
         [](CRepositoryDatabase& db) {
             std::unique_ptr<CSCMWorkflow> theirs(Workflow("DOCS", 7, {1}, {}));
             bool finished = true;
             EXPECT_FALSE(db.AddConflictingWorkflow(kDocs, theirs.get(), finished));
             EXPECT_FALSE(finished);
         },
         "<No State>=1,Work=2,Review=3|General=1", kStored},
        {"a state resolved twice does not complete the reconciliation",
         [](Server& s) {
             States(s, {{"<No State>", 1}});
             Workflows(s, {{"General", kGeneral}, {"Docs", kDocs}}, kGeneral);
         },
         "Work=2,Review=3|",
         [](CRepositoryDatabase& db) {
             bool finished = true;
             EXPECT_TRUE(db.DeleteConflictingState(kWork, finished));
             EXPECT_FALSE(finished);
             EXPECT_FALSE(db.DeleteConflictingState(kWork, finished));
             EXPECT_FALSE(db.AddConflictingState(kWork, finished, 9));
             EXPECT_FALSE(db.DeleteConflictingState(77, finished));
             EXPECT_FALSE(finished);
             CSCMStateList* states = nullptr;
             CSCMWorkflowList* workflows = nullptr;
             EXPECT_TRUE(db.GetConflictingStatesAndWorkflows(states, workflows));
             EXPECT_EQ(Names(states, workflows), "Review=3|");
             delete states;
             delete workflows;
         },
         "<No State>=1,Work=-1|General=1,Docs=2", kStored},
        {"an old workflow without a new one of its name takes the default", nullptr, "|",
         [](CRepositoryDatabase& db) {
             CSCMStateList states;
             CSCMWorkflowList workflows;
             MainlineStates(states, workflows);
             Server server;
             Workflows(server, {{"General", kGeneral}}, 9);
             EXPECT_TRUE(db.ReplaceStateAndWorkflowIDs(false, states, states, true, workflows, server.workflows));
         },
         "-", "0:[2,3,0][3]{2>3,0>2}(1,9,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(9,-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture quiet;
        Mainline m;
        if (c.server) {
            Server server;
            c.server(server);
            bool ok = false;
            EXPECT_EQ(m.Check(server.states, server.workflows, ok), c.conflicts);
            EXPECT_TRUE(ok);
        }
        if (c.resolve)
            c.resolve(m.db);
        EXPECT_EQ(m.Conversion(), c.conversion);
        EXPECT_EQ(m.States(), c.stored);
        m.ExpectUntouched(std::string(c.stored) == kStored && std::string(c.conversion) == "-");
    }
}

TEST(WorkflowConflicts, StrayResolutionAndUnreadableBranchChangeNothing)
{
    LogCapture log;
    Mainline m;
    bool finished = true;
    EXPECT_FALSE(m.db.DeleteConflictingState(kReview, finished));
    EXPECT_FALSE(m.db.DeleteConflictingWorkflow(kDocs, finished));
    std::unique_ptr<CSCMWorkflow> theirs(Workflow("Docs", 7, {1}, {}));
    EXPECT_FALSE(m.db.AddConflictingWorkflow(kDocs, theirs.get(), finished));
    EXPECT_FALSE(finished);
    m.ExpectUntouched(true);
    EXPECT_TRUE(log.Has(2, "CRepositoryDatabase::DeleteConflictingState - no state or workflow conflict is being resolved."));

    m.DamageSecondBranchEvents();
    const auto before = m.Files();
    Server server;
    States(server, {{"<No State>", 1}, {"Work", 12}, {"Review", 13}});
    Workflows(server, {{"General", kGeneral}, {"Docs", kDocs}}, kGeneral);
    bool ok = true;
    m.Check(server.states, server.workflows, ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(m.Files() == before);
}

TEST(WorkflowConflicts, RebuildOnTheServersStates)
{
    // "General" uses states 1..5: 4 "Old" has no transition, 5 "Retired" is
    // marked for deletion; "Bare" lists no states and starts in a state
    // the table does not have.
    LogCapture quiet;
    InitialisedMainline m;
    CSCMStateList states;
    CSCMWorkflowList workflows;
    AddState(states, "<No State>", 1);
    AddState(states, "Work", 2);
    AddState(states, "Review", 3);
    AddState(states, "Old", 4);
    AddState(states, "Retired", 5);
    states.FetchStateAtNonConst(5)->m_bMarkedForDeletion = 1;
    CSCMWorkflow* general = Workflow("General", 1, {1, 2, 3, 4, 5}, {{1, 2}, {2, 3}, {3, 1}, {5, 1}, {2, 2}});
    general->m_nStartStateID = 2;
    AddWorkflow(workflows, general);
    CSCMWorkflow* bare = Workflow("Bare", 2, {1, 2}, {{1, 2}});
    bare->m_states.EmptyListAndDeleteContents();
    bare->m_nStartStateID = 77;
    AddWorkflow(workflows, bare);
    ASSERT_TRUE(m.db.WriteStateAndWorkflowLists(states, workflows));

    const auto describe = [](const CSCMWorkflow& w) {
        std::string text = std::string(w.m_strName.GetSafeStringPtr()) + " ids";
        const CVKBooleanGrid& grid = w.m_transitions;
        for (unsigned int i = 1; i <= grid.GetRecordIDCount(); ++i) {
            unsigned int id = 0;
            grid.GetRecordIDAt(i, id);
            text += " " + std::to_string(id);
        }
        text += " refs";
        for (unsigned int i = 1; i <= w.m_states.GetCount(); ++i)
            text += " " + std::to_string(w.m_states.FetchWorkflowStateAt(i)->m_nStateID);
        text += " start " + std::to_string(w.m_nStartStateID) + " moves";
        for (unsigned int from = 1; from <= grid.GetRecordIDCount(); ++from)
            for (unsigned int to = 1; to <= grid.GetRecordIDCount(); ++to) {
                bool allowed = false;
                if (grid.GetGridKnotValueByIndex(from, to, allowed) && allowed)
                    text += " " + std::to_string(from) + ">" + std::to_string(to);
            }
        return text;
    };
    struct Case
    {
        const char* name;
        uint32_t workflow;
        std::vector<std::pair<const char*, uint32_t>> server;
        bool result;
        const char* missing;  // "" for none
        const char* rebuilt;  // "" for none
    };
    const Case cases[] = {
        {"a transition into a state the server lacks", 1, {{"<No State>", 11}, {"Work", 12}}, false, "Review=3", ""},
        {"only transitions whose both ends the server has", 1, {{"<no state>", 11}, {"WORK", 12}, {"review", 13}},
         true, "", "General ids 11 12 13 refs 11 12 13 start 12 moves 1>2 2>2 2>3 3>1"},
        {"grid ids become the states of a workflow listing none", 2, {{"<No State>", 11}, {"Work", 12}}, true, "",
         "Bare ids 11 12 refs 11 12 start 1 moves 1>2"},
        {"a workflow the table does not have", 9, {{"<No State>", 11}}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        States(server, c.server);
        CSCMStateList* missing = nullptr;
        CSCMWorkflow* rebuilt = nullptr;
        EXPECT_EQ(m.db.UpdateConflictingWorkflowStates(c.workflow, server.states, missing, rebuilt), c.result);
        std::unique_ptr<CSCMStateList> ownedMissing(missing);
        std::unique_ptr<CSCMWorkflow> ownedRebuilt(rebuilt);
        EXPECT_EQ(missing != nullptr ? Names(*missing, &CSCMStateList::FetchStateAt) : "", c.missing);
        EXPECT_EQ(rebuilt != nullptr ? describe(*rebuilt) : "", c.rebuilt);
    }
}

TEST(WorkflowConflicts, UninitialisedDatabase)
{
    LogCapture log;
    CRepositoryDatabase db;
    CSCMStateList states;
    CSCMWorkflowList workflows;
    MainlineStates(states, workflows);
    EXPECT_TRUE(db.ReadStateAndWorkflowLists(states, workflows));
    EXPECT_EQ(states.GetCount(), 3u);
    EXPECT_FALSE(db.WriteStateAndWorkflowLists(states, workflows));
    EXPECT_FALSE(db.WriteConvertedStateAndWorkflowLists(states, workflows));
    EXPECT_EQ(db.GetState(kWork), nullptr);
    EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
}
