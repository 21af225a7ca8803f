// A generated mainline for the tests of the mainline's own custom-field and
// state and workflow tables, and readers that show every id they store.
//
// Base branch "Main" (workflow 1) with src (workflow 2; main.c with three
// versions in states 2, 3 and 0 and the values Owner=ann, Priority=3;
// share.c, a share in state 3), src/lib (workflow 0xFFFFFFFF), doc
// (0xFFFFFFFB) and tools (0); branch 1 "dev" made from Main/src; branch 2
// "gone", destroyed, whose object and event files are left in place (copies
// of the base branch's src) and must never change. The event files of src
// in both live branches hold a custom-field-changed event (Owner bob ->
// ann, Priority 3), two state-changed events (2 -> 3, 0 -> 2) and a
// repository event. The mainline's tables: fields Owner (1000, user,
// "OWNER") and Priority (1001, integer, "PRIORITY"); states "<No State>"
// 1, "Work" 2, "Review" 3; workflows "General" 1 (1, 2, 3; 1->2, 2->3,
// 3->1) and "Docs" 2 (1, 2; 1->2), the default 1.
#pragma once

#include "RepoDbTestSupport.h"

#include "KRStringList.h"
#include "MainlineFixtureBuilder.h"
#include "RepositoryFile.h"
#include "RepositoryObj.h"
#include "SCMBranch.h"
#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMCustomFieldValue.h"
#include "SCMEvent.h"
#include "SCMEventList.h"
#include "SCMState.h"
#include "SCMVersionInfo.h"
#include "SCMWorkflow.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tablefixture
{
namespace fs = std::filesystem;

constexpr uint32_t kOwner = 1000;
constexpr uint32_t kPriority = 1001;
constexpr uint32_t kWork = 2;
constexpr uint32_t kReview = 3;
constexpr uint32_t kGeneral = 1;
constexpr uint32_t kDocs = 2;
constexpr uint32_t kGone = 0xFFFFFFFF;
constexpr uint32_t kDefaultAlias = 0xFFFFFFFB;

// Archive directories of the base branch's repositories.
struct Archives
{
    std::string root, src, lib, doc, tools;
};

inline CKRString S(const std::string& text)
{
    return CKRString(text.c_str());
}

inline std::string Id(uint32_t id)
{
    return std::to_string(static_cast<int32_t>(id));
}

// ---- definitions ----------------------------------------------------------

inline CSCMCustomField* UserField(const char* name, const char* code, uint32_t id)
{
    auto* field = new CSCMCustomSCMUserField(name, code, 1, CKRString(), 1);
    field->m_nDBRecordID = id;
    return field;
}

inline CSCMCustomField* IntField(const char* name, const char* code, uint32_t id)
{
    auto* field = new CSCMCustomIntField(name, code, 2, 0, -100, 100, 1);
    field->m_nDBRecordID = id;
    return field;
}

inline CSCMCustomField* TextField(const char* name, const char* code, uint32_t id)
{
    auto* field = new CSCMCustomTextField(name, code, 2, CKRString(), 40, 1);
    field->m_nDBRecordID = id;
    return field;
}

inline void Fill(CSCMCustomFieldList& list, const std::vector<CSCMCustomField*>& fields)
{
    for (CSCMCustomField* field : fields)
        if (!list.AddCustomField(field))
            delete field;
}

inline void AddState(CSCMStateList& list, const char* name, uint32_t id)
{
    auto* state = new CSCMState(name, "");
    state->m_nDBRecordID = id;
    if (!list.AddState(state))
        delete state;
}

// A workflow over the state ids with the given moves (from, to).
inline CSCMWorkflow* Workflow(const char* name, uint32_t id, const std::vector<uint32_t>& states,
                              const std::vector<std::pair<uint32_t, uint32_t>>& moves)
{
    auto* workflow = new CSCMWorkflow(nullptr);
    workflow->m_nDBRecordID = id;
    workflow->m_strName = name;
    for (uint32_t state : states) {
        workflow->m_transitions.AppendRecordID(state);
        workflow->m_states.AddWorkflowState(new CSCMWorkflowState(state));
    }
    for (const auto& [from, to] : moves)
        workflow->m_transitions.SetGridKnotValue(from, to, true);
    return workflow;
}

inline void AddWorkflow(CSCMWorkflowList& list, CSCMWorkflow* workflow)
{
    if (!list.AddWorkflow(workflow))
        delete workflow;
}

// The mainline's own states and workflows as built.
inline void MainlineStates(CSCMStateList& states, CSCMWorkflowList& workflows)
{
    AddState(states, "<No State>", 1);
    AddState(states, "Work", kWork);
    AddState(states, "Review", kReview);
    AddWorkflow(workflows, Workflow("General", kGeneral, {1, kWork, kReview}, {{1, kWork}, {kWork, kReview}, {kReview, 1}}));
    AddWorkflow(workflows, Workflow("Docs", kDocs, {1, kWork}, {{1, kWork}}));
    workflows.m_nDefaultWorkflowID = kGeneral;
    workflows.m_nNextWorkflowID = 3;
}

// ---- files of the mainline --------------------------------------------------

inline std::string ObjectPath(const std::string& folder, const std::string& archive, uint32_t branch,
                              const char* ending = ".rpo")
{
    std::string name = archive;
    if (branch != 0)
        name += "_" + std::to_string(branch);
    return folder + "/" + archive + "/" + name + ending;
}

inline std::unique_ptr<CSCMEvent> Event(short type, const char* owner)
{
    std::unique_ptr<CSCMEvent> event(CSCMEvent::ConstructEventOfType(type));
    event->m_date.SetDateTime(2008, 1, 6, 12, 0, 0);
    event->m_version = std::string(owner) == "src" ? "" : "3";
    return event;
}

inline CSCMCustomFieldValueList* Values(const char* owner, bool withPriority)
{
    auto* values = new CSCMCustomFieldValueList;
    values->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeUser, kOwner, CKRString(owner)));
    if (withPriority)
        values->AddCustomFieldValue(new CSCMCustomFieldValue(CSCMCustomField::eSCMCFTypeInteger, kPriority, int32_t(3)));
    return values;
}

inline bool WriteEvents(const std::string& path)
{
    auto fields = Event(SCMEventCustomFieldChanged, "main.c");
    auto& changed = static_cast<CSCMEventCustomFieldChanged&>(*fields);
    changed.SetOldValues(Values("bob", false));
    changed.SetNewValues(Values("ann", true));
    auto moved = Event(SCMEventStateChanged, "main.c");
    static_cast<CSCMEventStateChanged&>(*moved).m_nOldStateID = kWork;
    static_cast<CSCMEventStateChanged&>(*moved).m_nNewStateID = kReview;
    auto entered = Event(SCMEventStateChanged, "main.c");
    static_cast<CSCMEventStateChanged&>(*entered).m_nOldStateID = 0;
    static_cast<CSCMEventStateChanged&>(*entered).m_nNewStateID = kWork;
    CSCMEventList events;
    CKRStringList owners;
    for (auto* event : {fields.release(), moved.release(), entered.release(),
                        Event(SCMEventAddedToRepository, "src").release()}) {
        owners.AddStringToList(event->m_version.IsEmpty() ? "src" : "main.c");
        events.AddSCMEventToList(event, false);
    }
    return CRepositoryDatabase::WriteSCMEventInfosToFile(S(path), owners, events, false);
}

// Builds the mainline in folder, an existing empty directory; false when a
// step failed.
inline bool Build(const std::string& folder, Archives& archives)
{
    CVKDateTime when;
    when.SetDateTime(2008, 1, 6, 12, 0, 0);
    CMainlineFixtureBuilder builder(S(folder), "Main", when);
    if (!builder.Ok())
        return false;
    CRepositoryObj& root = builder.BaseRoot();
    CRepositoryObj* src = builder.AddRepository(root, "src");
    CRepositoryObj* lib = src != nullptr ? builder.AddRepository(*src, "lib") : nullptr;
    CRepositoryObj* doc = builder.AddRepository(root, "doc");
    CRepositoryObj* tools = builder.AddRepository(root, "tools");
    if (lib == nullptr || doc == nullptr || tools == nullptr)
        return false;
    const std::pair<CRepositoryObj*, uint32_t> workflows[] = {
        {&root, kGeneral}, {src, kDocs}, {lib, kGone}, {doc, kDefaultAlias}, {tools, 0}};
    for (const auto& [repo, id] : workflows) {
        repo->m_nWorkflowKind = 2;
        repo->m_nWorkflowID = id;
    }
    CRepositoryFile* main = builder.AddFile(*src, "main.c", 3);
    CRepositoryFile* share = builder.AddFile(*src, "share.c", 1);
    if (main == nullptr || share == nullptr)
        return false;
    const uint32_t versionStates[] = {kWork, kReview, 0};
    for (unsigned int v = 1; v <= 3; ++v)
        main->m_versions.FetchSCMVersionInfoAt(v)->m_nStateID = versionStates[v - 1];
    std::unique_ptr<CSCMCustomFieldValueList> values(Values("ann", true));
    for (unsigned int i = 1; i <= values->GetCount(); ++i)
        main->AddCustomFieldValue(values->FetchCustomFieldValueAt(i)->Clone());
    share->m_nFlags |= CRepositoryFile::kShare;
    share->m_nStateID = kReview;
    archives = {root.m_archiveBaseName.GetSafeStringPtr(), src->m_archiveBaseName.GetSafeStringPtr(),
                lib->m_archiveBaseName.GetSafeStringPtr(), doc->m_archiveBaseName.GetSafeStringPtr(),
                tools->m_archiveBaseName.GetSafeStringPtr()};
    if (builder.AddBranch({1, "dev", "Main/src", 0}) == nullptr)
        return false;
    builder.AddBranch({2, "gone", "Main/src", kSCMBranchFlagDestroyed});
    if (!builder.Save())
        return false;
    if (!WriteEvents(ObjectPath(folder, archives.src, 0, "_event.rpo")) ||
        !WriteEvents(ObjectPath(folder, archives.src, 1, "_event.rpo")))
        return false;
    // What a destroyed branch left behind, never to be touched again.
    fs::copy_file(ObjectPath(folder, archives.src, 0), ObjectPath(folder, archives.src, 2));
    fs::copy_file(ObjectPath(folder, archives.src, 0, "_event.rpo"), ObjectPath(folder, archives.src, 2, "_event.rpo"));

    CRepositoryDatabase db;
    if (!db.Initialize(S(folder), nullptr))
        return false;
    CSCMCustomFieldList fields;
    Fill(fields, {UserField("Owner", "OWNER", kOwner), IntField("Priority", "PRIORITY", kPriority)});
    CSCMStateList states;
    CSCMWorkflowList flows;
    MainlineStates(states, flows);
    return db.WriteCustomFieldList(fields) && db.WriteStateAndWorkflowLists(states, flows);
}

// ---- what the files hold --------------------------------------------------------

inline bool ReadObject(const std::string& path, CRepositoryObj& obj)
{
    return CRepositoryDatabase::ReadRepositoryObjFile(S(path), obj, false, false, false, nullptr);
}

inline bool ReadEvents(const std::string& path, CSCMEventList& events, CKRStringList& owners)
{
    return CRepositoryDatabase::ReadSCMEventListForFileFromFile(S(path), CKRString(), false, events, false, 0,
                                                                &owners, SCMEventUnknown);
}

inline std::string ValueIds(const CSCMCustomFieldValueList* values)
{
    std::string text;
    for (unsigned int i = 1; values != nullptr && i <= values->GetCount(); ++i) {
        const CSCMCustomFieldValue* value = values->FetchCustomFieldValueAt(i);
        text += std::string(i > 1 ? "," : "") + Id(value->GetFieldID()) + "=" +
                value->GetFieldValueAsCKRString().GetSafeStringPtr();
    }
    return text;
}

// Reads src's object file and event file in each live branch (0, then 1)
// and joins what show makes of them as "0:... 1:..."; "<unreadable>" when
// a file cannot be read.
inline std::string PerLiveBranch(
    const std::string& folder, const Archives& archives,
    const std::function<std::string(uint32_t, const CRepositoryObj&, const CSCMEventList&)>& show)
{
    std::string text;
    for (uint32_t branch : {0u, 1u}) {
        CRepositoryObj src;
        CSCMEventList events;
        CKRStringList owners;
        if (!ReadObject(ObjectPath(folder, archives.src, branch), src) ||
            !ReadEvents(ObjectPath(folder, archives.src, branch, "_event.rpo"), events, owners))
            return "<unreadable>";
        text += (branch > 0 ? " " : "") + std::to_string(branch) + ":" + show(branch, src, events);
    }
    return text;
}

inline const CRepositoryFile* FileOf(const CRepositoryObj& repo, const char* name)
{
    for (unsigned int i = 1; i <= repo.m_files.GetCount(); ++i)
        if (const CRepositoryFile* file = repo.m_files.FetchRepositoryFileAt(i); file->m_name.Compare(name) == 0)
            return file;
    return nullptr;
}

// Per live branch: the values of main.c and those of its custom-field-
// changed event, "0:{1000=ann,1001=3}{1000=bob>1000=ann,1001=3} 1:...".
inline std::string FieldIds(const std::string& folder, const Archives& archives)
{
    return PerLiveBranch(folder, archives, [](uint32_t, const CRepositoryObj& src, const CSCMEventList& events) {
        const CRepositoryFile* main = FileOf(src, "main.c");
        std::string text = "{" + ValueIds(main != nullptr ? main->GetCustomFieldValues() : nullptr) + "}";
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            if (auto* changed = dynamic_cast<const CSCMEventCustomFieldChanged*>(events.FetchSCMEventAt(i)))
                text += "{" + ValueIds(changed->GetOldValues()) + ">" + ValueIds(changed->GetNewValues()) + "}";
        return text;
    });
}

// Per live branch: the version states of main.c, the state of share.c, the
// states of the state-changed events and the workflow ids of the branch's
// repositories: "0:[2,3,0][3]{2>3,0>2}(1,2,-1,-5,0) 1:[2,3,0][3]{2>3,0>2}(2,-1)".
inline std::string StateIds(const std::string& folder, const Archives& archives)
{
    return PerLiveBranch(folder, archives, [&](uint32_t branch, const CRepositoryObj& src, const CSCMEventList& events) {
        std::string text = "[";
        const CRepositoryFile* main = FileOf(src, "main.c");
        for (unsigned int v = 1; main != nullptr && v <= main->m_versions.GetCount(); ++v)
            text += (v > 1 ? "," : "") + Id(main->m_versions.FetchSCMVersionInfoAt(v)->m_nStateID);
        const CRepositoryFile* share = FileOf(src, "share.c");
        text += "][" + (share != nullptr ? Id(share->GetFileState(CKRString())) : std::string("?")) + "]{";
        bool first = true;
        for (unsigned int i = 1; i <= events.GetCount(); ++i)
            if (auto* moved = dynamic_cast<const CSCMEventStateChanged*>(events.FetchSCMEventAt(i))) {
                text += (first ? "" : ",") + Id(moved->m_nOldStateID) + ">" + Id(moved->m_nNewStateID);
                first = false;
            }
        text += "}(";
        const std::vector<std::string> repositories =
            branch == 0 ? std::vector<std::string>{archives.root, archives.src, archives.lib, archives.doc, archives.tools}
                        : std::vector<std::string>{archives.src, archives.lib};
        for (size_t i = 0; i < repositories.size(); ++i) {
            CRepositoryObj obj;
            text += (i > 0 ? "," : "") +
                    (ReadObject(ObjectPath(folder, repositories[i], branch), obj) ? Id(obj.m_nWorkflowID) : "?");
        }
        return text + ")";
    });
}

// Every file under the folder with its bytes.
inline std::map<std::string, repodbtest::Bytes> Manifest(const std::string& folder)
{
    std::map<std::string, repodbtest::Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = repodbtest::ReadAll(entry.path().string());
    return files;
}

// The event files of the mainline, by path relative to the folder.
inline std::vector<std::string> EventFiles(const std::string& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 10 && name.compare(name.size() - 10, 10, "_event.rpo") == 0)
            paths.push_back(fs::relative(entry.path(), folder).string());
    }
    return paths;
}

// The generated mainline in a scratch folder, with a database over it.
struct TableMainline
{
    repodbtest::ScratchDir dir;
    Archives archives;
    CRepositoryDatabase db;
    std::map<std::string, repodbtest::Bytes> filesAtStart;  // every file as built
    repodbtest::Bytes goneAtStart;                          // the destroyed branch's files as built

    TableMainline()
    {
        EXPECT_TRUE(Build(dir.Path(), archives));
        EXPECT_TRUE(db.Initialize(dir.Dir(), nullptr));
        filesAtStart = Files();
        goneAtStart = Gone();
    }
    std::map<std::string, repodbtest::Bytes> Files() const { return Manifest(dir.Path()); }
    // The files the destroyed branch left behind.
    repodbtest::Bytes Gone() const
    {
        repodbtest::Bytes bytes = repodbtest::ReadAll(ObjectPath(dir.Path(), archives.src, 2));
        repodbtest::Append(bytes, repodbtest::ReadAll(ObjectPath(dir.Path(), archives.src, 2, "_event.rpo")));
        return bytes;
    }
    // The destroyed branch is never touched; with nothingWritten, no file
    // at all.
    void ExpectUntouched(bool nothingWritten) const
    {
        EXPECT_EQ(Gone(), goneAtStart) << "a destroyed branch is never touched";
        if (nothingWritten) {
            EXPECT_TRUE(Files() == filesAtStart) << "nothing is written";
        }
    }
    // Gives the event file of src in the second branch a record that runs
    // past its end.
    void DamageSecondBranchEvents() const
    {
        const std::string path = ObjectPath(dir.Path(), archives.src, 1, "_event.rpo");
        repodbtest::Bytes bytes = repodbtest::ReadAll(path);
        bytes.resize(bytes.size() - 4);
        repodbtest::PutU32(bytes, 4000);
        repodbtest::WriteAll(path, bytes);
    }
};
}  // namespace tablefixture
