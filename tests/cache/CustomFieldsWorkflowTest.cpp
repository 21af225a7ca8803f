// Custom field values and workflow states: the definition tables, values
// of one file and in bulk (with shares, removed files, the bulk options
// and a pass paused by the clock while another thread renames and removes
// files), state changes checked against a stored workflow (allowed,
// forbidden, unknown state, no workflow), the repository state pass, and a
// failed write that leaves the cache equal to its files.
#include "CacheTestSupport.h"

#include "RepositoryCacheCustomFields.h"

#include "KRClock.h"
#include "KRFileFaults.h"
#include "RepositoryCacheLock.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBulkCustomFieldValue.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMState.h"
#include "SCMUserSession.h"
#include "SCMWorkflow.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

using namespace cachetest;

namespace
{
constexpr unsigned int kNew = 1, kReview = 2, kDone = 3, kUnknown = 9;
constexpr unsigned int kOwnerField = 1001, kNoteField = 1002;

CSCMCustomFieldValue* Text(unsigned int field, const char* text)
{
    return new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, field, CSCMCustomFieldValue::Value(CKRString(text)));
}
CSCMCustomFieldValue* Empty(unsigned int field)
{
    return new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeText, field, CSCMCustomFieldValue::Value());
}

// The text of field in the file's values, "-" when it has none.
std::string ValueOf(const CRepositoryFile* file, unsigned int field)
{
    const CSCMCustomFieldValueList* values = file->GetCustomFieldValues();
    const CSCMCustomFieldValue* value = values != nullptr ? values->FindCustomFieldValueWithFieldID(field) : nullptr;
    return value != nullptr && value->GetTextValue() != nullptr ? value->GetTextValue()->GetSafeStringPtr() : "-";
}

// Main/src (workflow 1: New -> Review -> Done) with a.txt, b.txt and the
// share pair base.txt / doc/base.txt, s2.txt a second share of base.txt in
// src; Main/doc without workflow holds c.txt.
struct Workflow : Mainline
{
    CSCMUserSession session;

    Workflow() : Mainline(false, MemoryBackedTemp())
    {
        for (const char* name : {"src", "doc"})
            EXPECT_TRUE(scenario.AddRepository("Main", name));
        for (const char* name : {"a.txt", "b.txt", "base.txt", "s2.txt"})
            EXPECT_TRUE(scenario.AddFile("Main/src", name, std::string(name) + "\n"));
        for (const char* name : {"c.txt", "base.txt"})
            EXPECT_TRUE(scenario.AddFile("Main/doc", name, std::string(name) + "\n"));
        CRepositoryFile* base = File("Main/src/base.txt");
        base->m_nFlags |= CRepositoryFile::kShareBase;
        for (const char* link : {"Main/doc/base.txt", "Main/src/s2.txt"}) {
            base->AddToSharedFileList(link);
            File(link)->m_nFlags |= CRepositoryFile::kShare;
            File(link)->AddToSharedFileList("Main/src/base.txt");
            File(link)->UpdateSharedDataFromBaseFile(*base);
            EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*File(link)));
        }
        EXPECT_TRUE(Cache().m_database.WriteRepositoryFile(*base));

        CSCMStateList states;
        for (const char* name : {"New", "Review", "Done"})
            states.AddStateAndSetRecordID(new CSCMState(name, ""));
        CSCMWorkflowList workflows;
        auto* flow = new CSCMWorkflow(&states);
        flow->m_strName = "Review";
        flow->m_transitions.SetGridKnotValue(kNew, kReview, true);
        flow->m_transitions.SetGridKnotValue(kReview, kDone, true);
        flow->m_transitions.SetGridKnotValue(kReview, kNew, true);
        EXPECT_TRUE(workflows.AddWorkflowAndSetRecordID(flow));
        EXPECT_EQ(Cache().SaveStatesAndWorkflows(states, workflows, nullptr), 0);
        SetWorkflow("Main/src", 2, flow->GetDBRecordID());
        SetWorkflow("Main/doc", 0, 0);
    }
    void SetWorkflow(const char* path, uint8_t kind, uint32_t id)
    {
        CRepositoryObj settings;
        settings.CopyFrom(*Repo(path));
        settings.m_nWorkflowKind = kind;
        settings.m_nWorkflowID = id;
        EXPECT_EQ(Cache().UpdateRepositoryObjProperties(path, 0, settings, ""), 0);
    }
    int State(const char* path, unsigned int state, CSCMUserSession* s, const char* version = "",
              bool recursive = false, uint32_t branch = 0)
    {
        return Cache().UpdateFileState(path, branch, version, state, "moved", recursive, "ann", false, nullptr, s);
    }
    unsigned int StateOf(const char* path) { return File(path)->GetFileState(""); }
    // The events of type of the file at path.
    unsigned int Events(const char* path, SCMEventType type)
    {
        CSCMEventList events;
        Cache().GetFileEventList(events, File(path), false, true);
        unsigned int count = 0;
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            count += events.FetchSCMEventAt(i)->GetEventType() == type ? 1 : 0;
        return count;
    }
    int SetValues(const char* path, CSCMCustomFieldValueList* values, const char* version = "")
    {
        return Cache().UpdateFileCustomFieldValues(path, 0, version, values, "ann", false, nullptr, nullptr);
    }
    int Bulk(const char* path, CSCMBulkCustomFieldValueList& changes, bool recursive, bool skipRemoved,
             unsigned int* done = nullptr, CVKDateTime* nextPause = nullptr)
    {
        CSCMCustomFieldList fields;
        for (const unsigned int id : {kOwnerField, kNoteField}) {
            auto* field = new CSCMCustomTextField(id == kOwnerField ? "Owner" : "Note", "", 2, CKRString(), 40, 1);
            field->m_nDBRecordID = id;
            fields.AddCustomField(field);
        }
        CVKDateTime later = OperationDate(nullptr);
        later.SetDateTimeFromSeconds(later.GetSecondsSince1970GMT() + 3600);
        unsigned int counted = 0, total = 0;
        const int status = Cache().UpdateFileCustomFieldValuesBulk(path, 0, "ann", nullptr, recursive, skipRemoved,
                                                                    &fields, &changes,
                                                                    nextPause != nullptr ? *nextPause : later,
                                                                    done != nullptr ? *done : counted, total);
        return status;
    }
};
}  // namespace

// State changes of single files on the stored workflow, and what each
// refusal leaves.
TEST(CacheWorkflow, FileStateChangesOnTheStoredWorkflow)
{
    Workflow w;
    EXPECT_EQ(w.StateOf("Main/src/a.txt"), kNew);
    const struct
    {
        const char* path;
        unsigned int state;
        bool session;
        int expected;
        unsigned int after;  // state of the file afterwards
    } rows[] = {
        {"Main/src/a.txt", kReview, true, 0, kReview},     // allowed
        {"Main/src/b.txt", kDone, true, 5, kNew},          // forbidden transition
        {"Main/src/b.txt", kUnknown, true, 11, kNew},      // not a state of the workflow
        {"Main/doc/c.txt", kReview, true, 237, kNew},      // no workflow in force
        {"Main/src/b.txt", kNew, false, 0, kNew},          // already there: no session needed
        {"Main/src/b.txt", kReview, false, 12, kNew},      // no session
        {"Main/src/a.txt", 0xFFFFFFFF, true, 0, kNew},     // back to the start state
        {"Main/src/none.txt", kReview, true, 6, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(w.State(row.path, row.state, row.session ? &w.session : nullptr), row.expected) << row.path;
        if (row.after != 0) {
            EXPECT_EQ(w.StateOf(row.path), row.after) << row.path;
        }
    }
    EXPECT_EQ(w.Events("Main/src/a.txt", SCMEventStateChanged), 2u);
    EXPECT_EQ(w.Events("Main/src/b.txt", SCMEventStateChanged), 0u);
    EXPECT_EQ(w.Cache().UpdateFileState("Main/src/a.txt", 99, "", kDone, "", false, "ann", false, nullptr, &w.session),
              45);

    // A workflow id the table does not hold is no workflow.
    w.SetWorkflow("Main/src", 2, 7);
    EXPECT_EQ(w.State("Main/src/b.txt", kReview, &w.session), 237);
    w.SetWorkflow("Main/src", 2, 1);
    unsigned int id = 0;
    EXPECT_EQ(w.Cache().GetRepositoryWorkflowID("Main/src", 0, id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(w.Cache().GetRepositoryWorkflowID("Main/nowhere", 0, id), 6);

    // Changed through a share: the base changes, every share shows it.
    EXPECT_EQ(w.State("Main/doc/base.txt", kReview, &w.session), 0);
    for (const char* path : {"Main/src/base.txt", "Main/doc/base.txt", "Main/src/s2.txt"})
        EXPECT_EQ(w.StateOf(path), kReview) << path;
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}

// The file form of the check, cell by cell.
TEST(CacheWorkflow, PermissionCheckOfOneFile)
{
    Workflow w;
    CSCMStateList states;
    CSCMWorkflowList workflows;
    ASSERT_TRUE(w.Cache().m_database.ReadStateAndWorkflowLists(states, workflows));
    const CSCMWorkflow* flow = workflows.FindWorkflowWithID(1);
    ASSERT_NE(flow, nullptr);
    const CRepositoryFile* file = w.File("Main/src/a.txt");
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(file, "", kReview, *flow), 0);
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(file, "", kDone, *flow), 5);
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(file, "", kUnknown, *flow), 11);
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(file, "7", kReview, *flow), 11);  // no such version
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(static_cast<const CRepositoryFile*>(nullptr), "", kReview, *flow), 11);
    CSCMWorkflow copy;
    copy.CopyFrom(*flow);
    short passed = 0;
    EXPECT_EQ(w.Cache().CheckPermissionForStateChange(w.Repo("Main/src"), kReview, false, &w.session, copy, passed), 0);
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(w.Cache().CheckNormalPermissionForStateChange(w.Repo("Main/src"), kReview, false, nullptr, copy), 11);
    EXPECT_EQ(w.Cache().CheckNormalPermissionForStateChange(w.Repo("Main/doc"), kReview, false, &w.session, copy), 237);
}

// A state pass over a repository tree: one event per file that changes, a
// base and its share in one repository change once.
TEST(CacheWorkflow, RepositoryStatePass)
{
    Workflow w;
    EXPECT_TRUE(w.scenario.AddRepository("Main/src", "deep"));
    EXPECT_TRUE(w.scenario.AddFile("Main/src/deep", "d.txt", "d\n"));
    EXPECT_EQ(w.State("Main/src/b.txt", kReview, &w.session), 0);
    EXPECT_EQ(w.State("Main/src", kDone, &w.session, "", true), 5);  // a.txt may not skip Review
    EXPECT_EQ(w.State("Main/src", kReview, &w.session, "", true), 0);
    for (const char* path : {"Main/src/a.txt", "Main/src/b.txt", "Main/src/base.txt", "Main/src/s2.txt",
                             "Main/doc/base.txt", "Main/src/deep/d.txt"})
        EXPECT_EQ(w.StateOf(path), kReview) << path;
    EXPECT_EQ(w.StateOf("Main/doc/c.txt"), kNew);
    EXPECT_EQ(w.Events("Main/src/b.txt", SCMEventStateChanged), 1u);  // already there: none more
    EXPECT_EQ(w.Events("Main/src/base.txt", SCMEventStateChanged), 1u);
    EXPECT_EQ(w.Events("Main/src/deep/d.txt", SCMEventStateChanged), 1u);
    EXPECT_EQ(w.State("Main/doc", kReview, &w.session, "", true), 237);
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}

// Values of one file: nothing to do, a wrong version, values without
// content, a share's values.
TEST(CacheCustomFields, ValuesOfOneFile)
{
    Workflow w;
    CSCMCustomFieldValueList* none = nullptr;
    EXPECT_EQ(w.SetValues("Main/src/a.txt", none), 0);
    EXPECT_EQ(w.Events("Main/src/a.txt", SCMEventCustomFieldChanged), 0u);

    auto values = std::make_unique<CSCMCustomFieldValueList>();
    values->AddCustomFieldValue(Text(kOwnerField, "ann"));
    values->AddCustomFieldValue(Empty(kNoteField));
    CSCMCustomFieldValueList* list = values.get();
    EXPECT_EQ(w.SetValues("Main/src/a.txt", list, "5"), 56);
    EXPECT_EQ(w.File("Main/src/a.txt")->GetCustomFieldValues(), nullptr);
    EXPECT_EQ(values->GetCount(), 2u);
    EXPECT_EQ(w.SetValues("Main/src/a.txt", list, "1"), 0);
    EXPECT_EQ(values->GetCount(), 1u);  // the value without content is gone
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kOwnerField), "ann");
    EXPECT_EQ(w.File("Main/src/a.txt")->GetCustomFieldValues()->GetCount(), 1u);
    EXPECT_EQ(w.SetValues("Main/src/a.txt", list), 0);  // equal: no event
    EXPECT_EQ(w.Events("Main/src/a.txt", SCMEventCustomFieldChanged), 1u);

    EXPECT_EQ(w.SetValues("Main/src/s2.txt", list), 0);
    for (const char* path : {"Main/src/base.txt", "Main/doc/base.txt", "Main/src/s2.txt"})
        EXPECT_EQ(ValueOf(w.File(path), kOwnerField), "ann") << path;
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}

// The bulk options on files, removed files with and without skipping.
TEST(CacheCustomFields, BulkChanges)
{
    Workflow w;
    auto values = std::make_unique<CSCMCustomFieldValueList>();
    values->AddCustomFieldValue(Text(kOwnerField, "ann"));
    values->AddCustomFieldValue(Text(kNoteField, "keep"));
    CSCMCustomFieldValueList* list = values.get();
    EXPECT_EQ(w.SetValues("Main/src/a.txt", list), 0);

    CSCMBulkCustomFieldValueList clear;
    clear.AddBulkCustomFieldValue(new CSCMBulkCustomFieldValue(CSCMCustomField::eSCMCFTypeText, kOwnerField, nullptr,
                                                               CSCMBulkCustomFieldValue::eSCMBulkChangeSetValue));
    EXPECT_EQ(w.Bulk("Main/src/a.txt", clear, false, false), 0);
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kOwnerField), "-");
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kNoteField), "keep");
    // Again: nothing changes, yet the file is written with an event.
    EXPECT_EQ(w.Bulk("Main/src/a.txt", clear, false, false), 0);
    EXPECT_EQ(w.Events("Main/src/a.txt", SCMEventCustomFieldChanged), 3u);

    CSCMBulkCustomFieldValueList append;
    append.AddBulkCustomFieldValue(new CSCMBulkCustomFieldValue(CSCMCustomField::eSCMCFTypeText, kNoteField,
                                                                new CKRString(" more"),
                                                                CSCMBulkCustomFieldValue::eSCMBulkChangeAppend));
    w.File("Main/src/b.txt")->m_bMarkedForDeletion = 1;
    unsigned int done = 0;
    EXPECT_EQ(w.Bulk("Main/src", append, false, false, &done), 6);  // stops at the removed b.txt
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kNoteField), "keep more");
    done = 0;
    EXPECT_EQ(w.Bulk("Main/src", append, true, true, &done), 0);
    EXPECT_EQ(done, 3u);  // a, base, s2, and not the removed b
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kNoteField), "keep more more");
    EXPECT_EQ(ValueOf(w.File("Main/doc/base.txt"), kNoteField), ValueOf(w.File("Main/src/base.txt"), kNoteField));
    EXPECT_EQ(w.Bulk("Main/nowhere", append, false, true), 6);

    // A removed sub-repository met before any live file is passed over and
    // the pass goes on with the next one; named itself it is refused.
    w.Repo("Main/doc")->m_bMarkedForDeletion = 1;
    done = 0;
    EXPECT_EQ(w.Bulk("Main", append, true, true, &done), 0);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(ValueOf(w.File("Main/src/a.txt"), kNoteField), "keep more more more");
    done = 0;
    EXPECT_EQ(w.Bulk("Main/doc", append, true, true, &done), 6);
}

// The tables are written unless the stored one is at least as new.
TEST(CacheCustomFields, SavedTablesFollowTheirDates)
{
    Workflow w;
    CSCMCustomFieldList fields;
    EXPECT_EQ(w.Cache().SaveCustomFields(fields, nullptr), 0);
    CVKDateTime stored;
    ASSERT_TRUE(w.Cache().m_database.GetCustomFieldTableFileTimestamp(stored));
    const std::string path = w.dir.Path("SCMCUSTF.SDB");
    const auto before = std::filesystem::last_write_time(path);
    fields.AddCustomFieldAndSetRecordID(new CSCMCustomTextField("Note", "NOTE", 2, CKRString(), 40, 1));
    EXPECT_EQ(w.Cache().SaveCustomFields(fields, &stored), 0);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    CSCMCustomFieldList read;
    ASSERT_TRUE(w.Cache().m_database.ReadCustomFieldList(read));
    EXPECT_EQ(read.GetCount(), 0u);
    CVKDateTime newer;
    newer.SetDateTimeFromSeconds(stored.GetSecondsSince1970GMT() + 10);
    EXPECT_EQ(w.Cache().SaveCustomFields(fields, &newer), 0);
    ASSERT_TRUE(w.Cache().m_database.ReadCustomFieldList(read));
    EXPECT_EQ(read.GetCount(), 1u);
}

// A write that fails leaves the file and the cache as they were.
TEST(CacheCustomFields, FailedWriteLeavesTheFileAsItWas)
{
    Workflow w;
    const std::string before = w.scenario.Dump();
    auto values = std::make_unique<CSCMCustomFieldValueList>();
    values->AddCustomFieldValue(Text(kOwnerField, "ann"));
    CSCMCustomFieldValueList* list = values.get();
    {
        CKRFileFaultsScope faults;
        CKRFileFaults::FailAlways(CKRFileFaults::kRename, EIO, w.dir.Path());
        EXPECT_EQ(w.SetValues("Main/src/a.txt", list), 12);
        EXPECT_EQ(w.State("Main/src/a.txt", kReview, &w.session), 12);
        EXPECT_EQ(w.State("Main/src", kReview, &w.session), 12);
    }
    EXPECT_EQ(w.scenario.Dump(), before);
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}

// The bulk pass pauses before every file (the clock runs 10 seconds a
// reading); at its fourth pause another thread renames c.txt, which the
// pass has visited, to zz.txt, so that the files behind it move up, and
// removes f5.txt, which it has not reached: the pass goes on with the file
// after the one it visited last (f2.txt), and meets zz.txt once more at
// the end.
TEST(CacheCustomFields, BulkPassPausedWhileAnotherThreadRenamesAndRemoves)
{
    Workflow w;
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt", "f6.txt"})
        EXPECT_TRUE(w.scenario.AddFile("Main/doc", name, "x\n"));
    std::atomic<int64_t> now{int64_t(OperationDate(nullptr).GetSecondsSince1970GMT()) * 1000000};
    const KRClockSource previous = KRSetClockSource([&]() { return now += 10000000; });
    int pauses = 0;
    SetBulkCustomFieldPauseHook([&]() {
        if (++pauses != 4)  // before the 4th file: base.txt, c.txt and f1.txt visited
            return;
        std::thread other([&]() {
            CKRString reason;
            EXPECT_EQ(w.Cache().RenameFileOrRepository(0, "Main/doc", "c.txt", "zz.txt", false, "bob", "", &reason,
                                                       nullptr, false, nullptr, nullptr),
                      0);
            CRepositoryCacheLock lock(&w.Cache());
            ASSERT_TRUE(lock.GetBranchWriteLock(0));
            EXPECT_TRUE(w.Repo("Main/doc")->RemoveRepositoryFile("f5.txt"));
            EXPECT_TRUE(w.Cache().m_database.WriteRepositoryObj(*w.Repo("Main/doc"), false, false));
        });
        other.join();
    });
    CSCMBulkCustomFieldValueList set;
    set.AddBulkCustomFieldValue(new CSCMBulkCustomFieldValue(CSCMCustomField::eSCMCFTypeText, kOwnerField,
                                                             new CKRString("bulk"),
                                                             CSCMBulkCustomFieldValue::eSCMBulkChangeSetValue));
    CVKDateTime past = OperationDate(nullptr);
    past.SetDateTimeFromSeconds(past.GetSecondsSince1970GMT() - 60);
    unsigned int done = 0;
    const int status = w.Bulk("Main/doc", set, false, false, &done, &past);
    SetBulkCustomFieldPauseHook(nullptr);
    KRSetClockSource(previous);
    EXPECT_EQ(status, 0);
    EXPECT_GE(pauses, 4);
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f6.txt", "zz.txt"}) {
        const std::string path = std::string("Main/doc/") + name;
        EXPECT_EQ(ValueOf(w.File(path.c_str()), kOwnerField), "bulk") << path;
        EXPECT_EQ(w.Events(path.c_str(), SCMEventCustomFieldChanged), name[0] == 'z' ? 2u : 1u) << path;
    }
    EXPECT_EQ(w.File("Main/doc/f5.txt"), nullptr);
    EXPECT_TRUE(w.scenario.ReloadAndCompare()) << w.scenario.FailureText();
}
