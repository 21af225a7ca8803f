// The custom field and workflow files: defaults for a missing file,
// restoring a missing file from its savepoint, version-1 files, the round
// trip of every field type, and the table-file writers.
#include "ServerFileFixtures.h"

#include "SCMCustomField.h"
#include "SCMCustomFieldList.h"
#include "SCMServerDatabase.h"
#include "SCMState.h"
#include "SCMWorkflow.h"

#include "KRFileFaults.h"
#include "KRLogFront.h"
#include "KRMemFile.h"

#include <cerrno>
#include <string>
#include <vector>

using namespace serverdbtest;

namespace {

// Two lists are compared through the bytes they would store, so a difference in any member the
// list serializes shows up without naming that member. The length is passed to the string
// explicitly because the bytes contain zeros.
std::string RecordForm(const CSCMCustomFieldList& list)
{
    CKRReqBuffer buffer;
    list.WriteToReqBuffer(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetLength());
}

// Gives one entry per field as "id name code type order", with " default" added only when a
// default value is set, for example "1007 Priority PRIO Integer 1 default;". The list counts from
// 1, so the loop runs up to and including GetCount().
std::string DescribeFields(const CSCMCustomFieldList& list)
{
    std::string text;
    for (unsigned int i = 1; i <= list.GetCount(); ++i) {
        const CSCMCustomField* f = list.FetchCustomFieldAt(i);
        text += std::to_string(f->GetDBRecordID()) + " " + f->GetName().GetSafeStringPtr() + " " +
                f->GetFieldCode().GetSafeStringPtr() + " " + f->GetCustomFieldFormatNameForType() + " " +
                std::to_string(f->GetOrderNumber()) + (f->IsDefaultValueSet() ? " default" : "") + ";";
    }
    return text;
}

// The grid as rows of 0 and 1 in the order of its ids.
std::string Grid(const CVKBooleanGrid& grid)
{
    std::string rows;
    for (unsigned int row = 1; row <= grid.GetRecordIDCount(); ++row) {
        for (unsigned int column = 1; column <= grid.GetRecordIDCount(); ++column) {
            // Starts as false, so a knot that the call leaves untouched prints as 0.
            bool value = false;
            grid.GetGridKnotValueByIndex(row, column, value);
            rows += value ? '1' : '0';
        }
        rows += '\n';
    }
    return rows;
}

// Joins the ids of the states a workflow refers to, in list order, which may be fewer than the
// states in the file: "1,3" when state 2 is left out.
std::string References(const CSCMWorkflow& workflow)
{
    std::string ids;
    for (unsigned int i = 1; i <= workflow.m_states.GetCount(); ++i)
        ids += (i > 1 ? "," : "") + std::to_string(workflow.m_states.FetchWorkflowStateAt(i)->m_nStateID);
    return ids;
}

// One field of a hand-built custom field file, before its type data.
void FieldHead(CKRReqBuffer& b, uint32_t id, uint8_t flags, int type, int order, const char* name, const char* code)
{
    // The type of each operand picks the width that is appended: the id takes four bytes, the
    // flags one. Changing a type here shifts everything behind it, and the reader would then be
    // out of step.
    b += static_cast<unsigned int>(id);
    b += static_cast<unsigned char>(flags);
    b += type;
    b += order;
    b += S(name);
    b += S(code);
}

// A version-1 custom field file of three date/time fields: a set default;
// none with the flag off; none with the flag on.
std::string VersionOneCustomFields()
{
    CKRReqBuffer b;
    // The count comes first and has to match the number of FieldHead calls below.
    b += 3u;
    CVKDateTime set;
    set.SetDateTime(2007, 12, 1, 13, 45, 0);
    FieldHead(b, 1000, 0, 6, 1, "Due", "DUE");
    // In version 1 the data of a date/time field is just the date and one byte. The three fields
    // cover the combinations that the reader has to turn into a date type, a time type and a
    // default.
    b += set;
    b += static_cast<unsigned char>(0);
    FieldHead(b, 1001, 2, 6, 2, "Start", "START");
    b += CVKDateTime();
    b += static_cast<unsigned char>(0);
    FieldHead(b, 1002, 3, 6, 3, "Stop", "STOP");
    b += CVKDateTime();
    b += static_cast<unsigned char>(1);
    // The version given here becomes the first byte of the file, which is the byte the tests look
    // at to tell whether a file was rewritten.
    return serverdbtest::Framed(1, 'C', b);
}

// A version-1 workflow file: three states (the second marked for
// deletion), each with the dropped legacy value, and one workflow.
std::string VersionOneWorkflows()
{
    CKRReqBuffer b;
    b += 3u;
    for (uint32_t id : {1u, 2u, 3u}) {
        b += id;
        b += static_cast<unsigned char>(id == 2 ? 1 : 0);
        b += S("state " + std::to_string(id));
        b += S("about " + std::to_string(id));
        b += 0xABCDu;
    }
    b += 1u;
    // This object serves only to build the transition grid; its own id, name and states are never
    // written.
    CSCMWorkflow workflow(nullptr);
    // The ids give the grid its rows and columns, so they are appended before a knot is set by
    // index. With ids 1, 2 and 3 the one knot at row 1, column 3 prints as "001", "000", "000".
    for (uint32_t id : {1u, 2u, 3u})
        workflow.m_transitions.AppendRecordID(id);
    workflow.m_transitions.SetGridKnotValueByIndex(1, 3, true);
    // The workflow has id 4, the same number that is written below as the default workflow, and
    // the next free id 5 lies one above it. All differ from the state ids, so a mix-up would show
    // in the test.
    b += 4u;
    b += S("Flow");
    b += S("old flow");
    b += 3u;
    workflow.m_transitions.WriteMembersToReqBuffer(b);
    b += 4u;  // default workflow
    b += 5u;  // next workflow id
    return serverdbtest::Framed(1, 'W', b);
}

}  // namespace

// Every mode fills the list with the same three fields; what differs is the disk. Mode 1 only
// reports that the file will be created, while modes 2 and 0 create it.
TEST(CustomFieldFile, MissingFileGetsTheThreeDefaultFields)
{
    const std::string expected =
        "1000 Owner OWNER SCM User 1;1001 Assigned ASSIGNED SCM User 2;1002 Due Date DUEDATE Date/Time 3;";
    for (int mode : {1, 2, 0}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        // A new directory for each mode, since a file created in mode 2 would otherwise be found
        // in mode 0 and the defaults would not be built again.
        ScratchDir dir;
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        CSCMCustomFieldList list;
        LogCapture log;
        ASSERT_TRUE(db.ReadCustomFieldList(list, nullptr, mode));
        EXPECT_EQ(DescribeFields(list), expected);
        // The date settings exist only in the derived class, so the cast also proves that the
        // third default field was created with the right type.
        const auto* due = dynamic_cast<const CSCMCustomDateTimeField*>(list.FetchCustomFieldAt(3));
        ASSERT_NE(due, nullptr);
        EXPECT_EQ(due->GetMediator().GetDateType(), 3);
        EXPECT_EQ(due->GetMediator().GetTimeType(), 2);
        EXPECT_EQ(due->GetMediator().GetRelativeOption(), 0);
        EXPECT_EQ(due->m_nFlag, 0);
        EXPECT_EQ(dbtest::Exists(dir / "SCMCUSTF.SDB"), mode != 1);
        if (mode == 1) {
            EXPECT_TRUE(log.Has(4, (dir / "SCMCUSTF.SDB") +
                                       " is missing and will be created with the default custom fields."));
            continue;
        }
        // The second read takes the same fields from the file and writes nothing.
        const serverdbtest::Manifest written = serverdbtest::ManifestOf(dir.path());
        CSCMCustomFieldList again;
        ASSERT_TRUE(db.ReadCustomFieldList(again, nullptr, mode));
        // DescribeFields leaves out the date settings and most type data, so the stored form is
        // compared here to cover them too.
        EXPECT_EQ(RecordForm(again), RecordForm(list));
        EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), written);
    }
}

TEST(WorkflowFile, MissingFileGetsTheSevenStatesAndTheGeneralWorkflow)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMStateList states;
    CSCMWorkflowList workflows;
    ASSERT_TRUE(db.ReadStateAndWorkflowLists(states, workflows));
    const char* const names[] = {"<No State>",       "Work in Progress", "Needs Attention", "Awaiting Review",
                                 "Reviewed",         "Awaiting Release", "Released"};
    const char* const descriptions[] = {"File is not in workflow.",
                                        "Work is currently being done on the file.",
                                        "This file needs to be looked at.",
                                        "This file is pending review.",
                                        "This file has been reviewed.",
                                        "This file is pending release.",
                                        "This file has been released."};
    ASSERT_EQ(states.GetCount(), 7u);
    // Ids and list positions count from 1 and agree in the default set, while the two expected
    // arrays count from 0.
    for (unsigned int i = 1; i <= 7; ++i) {
        EXPECT_EQ(states.FetchStateAt(i)->GetDBRecordID(), i);
        EXPECT_STREQ(states.FetchStateAt(i)->m_strName.GetSafeStringPtr(), names[i - 1]);
        EXPECT_STREQ(states.FetchStateAt(i)->m_strDescription.GetSafeStringPtr(), descriptions[i - 1]);
    }
    ASSERT_EQ(workflows.GetCount(), 1u);
    const CSCMWorkflow& general = *workflows.FetchWorkflowAt(1);
    EXPECT_STREQ(general.m_strName.GetSafeStringPtr(), "General Workflow");
    EXPECT_STREQ(general.m_strDescription.GetSafeStringPtr(), "A general workflow for coding projects.");
    EXPECT_EQ(general.GetDBRecordID(), 1u);
    EXPECT_EQ(general.m_nStartStateID, 1u);
    EXPECT_EQ(general.m_nFlag, 0);
    EXPECT_EQ(References(general), "1,2,3,4,5,6,7");
    // Rows and columns follow the state ids: row 6, "1000001", has knots only for states 1 and 7.
    // The diagonal is 0 throughout, so no state leads to itself. The grid is not symmetric (row 7,
    // column 2 is set but row 2, column 7 is not), so a swap of rows and columns would fail here.
    EXPECT_EQ(Grid(general.m_transitions), "0111111\n"
                                           "1011000\n"
                                           "1101000\n"
                                           "1110100\n"
                                           "1110010\n"
                                           "1000001\n"
                                           "1110010\n");
    EXPECT_EQ(workflows.m_nDefaultWorkflowID, 1u);
    EXPECT_EQ(workflows.m_nNextWorkflowID, 2u);

    // What was written reads back the same.
    CSCMStateList statesAgain;
    CSCMWorkflowList workflowsAgain;
    unsigned int crc = 0;
    // Reads by path in mode 1, so the check does not change the file it looks at, and uses fresh
    // lists so that nothing left from the first read can satisfy it.
    ASSERT_TRUE(CSCMServerDatabase::ReadWorkflowListFile(S(dir / "SCMWKFLW.SDB"), statesAgain, workflowsAgain, crc,
                                                         false, 1));
    EXPECT_EQ(Grid(workflowsAgain.FetchWorkflowAt(1)->m_transitions), Grid(general.m_transitions));
    EXPECT_EQ(References(*workflowsAgain.FetchWorkflowAt(1)), "1,2,3,4,5,6,7");
    EXPECT_EQ(workflowsAgain.m_nNextWorkflowID, 2u);
}

// A missing file whose savepoint reads is restored from it, not replaced
// by the defaults; analysis only reports it.
TEST(TableFiles, MissingFileIsRestoredFromItsSavepoint)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ScratchDir dir;
        CSCMServerDatabase db;
        db.SetServerDatabaseDir(S(dir.path()));
        CSCMCustomFieldList fields;
        fields.AddCustomField(new CSCMCustomIntField("Priority", "PRIO", 1, 3, 1, 5, 0));
        // The default fields use ids 1000 to 1002. With 1007, a read that fell back on the
        // defaults would be visible at once in the description.
        fields.FetchCustomFieldAtNonConst(1)->m_nDBRecordID = 1007;
        unsigned int crc = 0;
        // Writing straight to the name with the tilde gives a savepoint without a main file, which
        // is the state under test.
        ASSERT_TRUE(CSCMServerDatabase::WriteCustomFieldListFile(S(dir / "SCMCUSTF.SDB~"), fields, crc, false));
        // The workflow savepoint is deliberately in the version-1 format, so restoring it has to
        // convert it as well. The custom field savepoint is already current and is expected to
        // come back byte for byte.
        WriteWhole(dir / "SCMWKFLW.SDB~", VersionOneWorkflows());
        const serverdbtest::Manifest before = serverdbtest::ManifestOf(dir.path());

        LogCapture log;
        CSCMCustomFieldList readFields;
        ASSERT_TRUE(db.ReadCustomFieldList(readFields, nullptr, mode));
        EXPECT_EQ(DescribeFields(readFields), "1007 Priority PRIO Integer 1 default;");
        CSCMStateList states;
        CSCMWorkflowList workflows;
        ASSERT_TRUE(db.ReadStateAndWorkflowLists(states, workflows, nullptr, mode));
        EXPECT_STREQ(workflows.FetchWorkflowAt(1)->m_strName.GetSafeStringPtr(), "Flow");
        // The message has two spaces before "had", and they are part of the compared text.
        for (const char* name : {"SCMCUSTF.SDB", "SCMWKFLW.SDB"})
            EXPECT_TRUE(log.Has(5, (dir / name) + "  had a problem.")) << log.Dump();
        EXPECT_TRUE(log.Has(1, mode == 1 ? "Data will be recovered from last internal savepoint."
                                         : "Data recovered from last internal savepoint."));
        // The manifest was taken before both reads, so this covers the custom field file and the
        // workflow file together.
        if (mode == 1) {
            EXPECT_EQ(serverdbtest::ManifestOf(dir.path()), before);
        } else {
            EXPECT_EQ(ReadWhole(dir / "SCMCUSTF.SDB"), ReadWhole(dir / "SCMCUSTF.SDB~"));
            EXPECT_EQ(ReadWhole(dir / "SCMWKFLW.SDB")[0], 2) << "restored as the current version";
        }
    }
}

// A restore from the savepoint that cannot be written is not reported as
// done: the file stays missing, a problem left unresolved, and its
// savepoint stays as it was.
TEST(TableFiles, ARestoreThatCannotBeWrittenIsUnresolved)
{
    ScratchDir dir;
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMCustomFieldList fields;
    fields.AddCustomField(new CSCMCustomIntField("Priority", "PRIO", 1, 3, 1, 5, 0));
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteCustomFieldListFile(S(dir / "SCMCUSTF.SDB~"), fields, crc, false));
    // Kept in memory, so that the savepoint can be compared after the failed restore even if the
    // file had been changed.
    const std::string savepoint = ReadWhole(dir / "SCMCUSTF.SDB~");

    LogCapture log;
    CKRFileFaultsScope faults;
    // Every write under this directory now fails with "no space left on device". This has to come
    // after the savepoint is written, because that write would fail as well.
    CKRFileFaults::FailAlways(CKRFileFaults::kWrite, ENOSPC, dir.path());
    CSCMCustomFieldList readFields;
    // The result is not checked; the outcome is judged by the log and by what is on disk.
    db.ReadCustomFieldList(readFields, nullptr, 2);
    // The fault is lifted before the checks, so that they run on ordinary file access.
    CKRFileFaults::Reset();
    EXPECT_TRUE(log.Has(kLogLevelUnresolvedProblem, (dir / "SCMCUSTF.SDB") + "  had a problem.")) << log.Dump();
    EXPECT_FALSE(log.Has(1, "Data recovered from last internal savepoint.")) << log.Dump();
    EXPECT_FALSE(dbtest::Exists(dir / "SCMCUSTF.SDB"));
    EXPECT_EQ(ReadWhole(dir / "SCMCUSTF.SDB~"), savepoint);
}

TEST(CustomFieldFile, VersionOneDateFieldsAndTheRewrite)
{
    struct Expected
    {
        int dateType, timeType;
        bool defaultSet;
    };
    // A stored date gives types 0 and 0 and counts as a default. An empty date gives date type 3
    // and no default, and its trailing byte then decides the time type: 0 gives 2, and 1 gives 0.
    const Expected expected[] = {{0, 0, true}, {3, 2, false}, {3, 0, false}};
    for (int mode : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ScratchDir dir;
        const std::string file = dir / "SCMCUSTF.SDB";
        WriteWhole(file, VersionOneCustomFields());
        CSCMCustomFieldList list;
        unsigned int crc = 0;
        LogCapture log;
        ASSERT_TRUE(CSCMServerDatabase::ReadCustomFieldListFile(S(file), list, crc, true, mode));
        ASSERT_EQ(list.GetCount(), 3u);
        for (unsigned int i = 1; i <= 3; ++i) {
            const auto* field = dynamic_cast<const CSCMCustomDateTimeField*>(list.FetchCustomFieldAt(i));
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->GetMediator().GetDateType(), expected[i - 1].dateType) << i;
            EXPECT_EQ(field->GetMediator().GetTimeType(), expected[i - 1].timeType) << i;
            EXPECT_EQ(field->IsDefaultValueSet(), expected[i - 1].defaultSet) << i;
        }
        // "Stop" was written with flags 3, and the deletion mark has to come through the upgrade.
        EXPECT_EQ(list.FetchCustomFieldAt(3)->m_bMarkedForDeletion, 1);
        // Mode 1 leaves the version-1 file in place and logs the coming upgrade. Mode 0 replaces
        // it with a version-2 file and does not log that text.
        EXPECT_EQ(ReadWhole(file)[0], mode == 1 ? 1 : 2);
        EXPECT_EQ(log.Has(4, file + " will be upgraded to the current file format."), mode == 1);
    }

    // The server's own reader does not take a version-1 file; its is-old
    // flag tells that apart from damage.
    ScratchDir dir;
    WriteWhole(dir / "SCMCUSTF.SDB", VersionOneCustomFields());
    CSCMServerDatabase db;
    db.SetServerDatabaseDir(S(dir.path()));
    CSCMCustomFieldList list;
    unsigned char isOld = 0;
    LogCapture log;
    EXPECT_FALSE(db.ReadCustomFieldList(list, &isOld, 1));
    EXPECT_EQ(isOld, 1);
    EXPECT_TRUE(log.Has(2, "Old DB file format - SCMCUSTF.SDB")) << log.Dump();
    // The literal is split because C is a hexadecimal digit: "\x02C" would be the single character
    // 0x2C. The file has the current version and the right letter but is far too short, so it
    // counts as damaged and not as old.
    WriteWhole(dir / "SCMCUSTF.SDB", "\x02" "C" + std::string(5, '\0'));
    // Set to a value the reader does not produce in this test, so that the 0 below proves the
    // reader stores the flag itself on this path.
    isOld = 7;
    EXPECT_FALSE(db.ReadCustomFieldList(list, &isOld, 1));
    EXPECT_EQ(isOld, 0);
}

// Version 1 stores no list of states per workflow, so the reader builds one from the states that
// are not marked for deletion. State 2 carries the mark, which leaves "1,3".
TEST(WorkflowFile, VersionOneWorkflowUsesEveryStateNotDeleted)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        ScratchDir dir;
        const std::string file = dir / "SCMWKFLW.SDB";
        WriteWhole(file, VersionOneWorkflows());
        CSCMStateList states;
        CSCMWorkflowList workflows;
        unsigned int crc = 0;
        ASSERT_TRUE(CSCMServerDatabase::ReadWorkflowListFile(S(file), states, workflows, crc, true, mode));
        ASSERT_EQ(states.GetCount(), 3u);
        EXPECT_EQ(states.FetchStateAt(2)->m_bMarkedForDeletion, 1);
        const CSCMWorkflow& flow = *workflows.FetchWorkflowAt(1);
        EXPECT_EQ(References(flow), "1,3");
        EXPECT_EQ(flow.m_nFlag, 0);
        // The grid keeps all three ids; only the list of references drops state 2. The knot from
        // the file therefore stays at row 1, column 3 and does not move to column 2.
        EXPECT_EQ(Grid(flow.m_transitions), "001\n000\n000\n");
        EXPECT_EQ(workflows.m_nDefaultWorkflowID, 4u);
        EXPECT_EQ(workflows.m_nNextWorkflowID, 5u);
        EXPECT_EQ(ReadWhole(file)[0], mode == 1 ? 1 : 2);
        if (mode == 1)
            continue;
        // The rewritten file keeps the references it was given.
        CSCMStateList statesAgain;
        CSCMWorkflowList workflowsAgain;
        ASSERT_TRUE(CSCMServerDatabase::ReadWorkflowListFile(S(file), statesAgain, workflowsAgain, crc, false, 1));
        EXPECT_EQ(References(*workflowsAgain.FetchWorkflowAt(1)), "1,3");
        // The rewrite keeps the old file under the savepoint name, so the version-1 bytes can
        // still be found there unchanged.
        EXPECT_EQ(ReadWhole(file + "~"), VersionOneWorkflows()) << "the version-1 file is the savepoint";
    }
}

TEST(CustomFieldFile, EveryFieldTypeRoundTripsAndTheTableWriterGivesTheSameBytes)
{
    CSCMCustomFieldList list;
    CKRStringList items;
    items.AddStringToList("low");
    items.AddStringToList("high");
    CVKDateTime when;
    when.SetDateTime(2010, 5, 6, 7, 8, 9);
    // Order numbers run from 4 to 10 and so differ from the list positions 1 to 7; a reader that
    // numbered the fields by position would be caught.
    list.AddCustomField(new CSCMCustomTextField("Note", "NOTE", 4, "none", 80, 0));
    list.AddCustomField(new CSCMCustomIntField("Count", "COUNT", 5, -3, -10, 10, 0));
    list.AddCustomField(new CSCMCustomFloatField("Weight", "WEIGHT", 6, 2.5, -1.0, 1e9, 1));
    list.AddCustomField(new CSCMCustomListField("Level", "LEVEL", items, 7, "high", 0));
    list.AddCustomField(new CSCMCustomSCMUserField("Reviewer", "REVIEWER", 8, "ann", 0));
    list.AddCustomField(new CSCMCustomDateTimeField("When", "WHEN", when, kSCMDTMediatorDateRelative,
                                                    kSCMDTMediatorTimeRelative, kSCMDTMediatorWeeks, 2, 30, 9, 1, 0));
    list.AddCustomField(new CSCMCustomCheckBoxField("Done", "DONE", 10, true, 0));
    // Ids are assigned after the fields are added, 1001 for the first up to 1007 for the last, so
    // the expected bytes do not depend on any id given earlier.
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        list.FetchCustomFieldAtNonConst(i)->m_nDBRecordID = 1000 + i;
    // One marked field in the middle makes the round trip cover the flag byte as well as the type
    // data.
    list.FetchCustomFieldAtNonConst(2)->m_bMarkedForDeletion = 1;

    ScratchDir dir;
    unsigned int crc = 0;
    ASSERT_TRUE(CSCMServerDatabase::WriteCustomFieldListFile(S(dir / "SCMCUSTF.SDB"), list, crc, false));
    CSCMCustomFieldList read;
    ASSERT_TRUE(CSCMServerDatabase::ReadCustomFieldListFile(S(dir / "SCMCUSTF.SDB"), read, crc, false, 1));
    // Compares stored forms, so the type data of all seven field types is included, such as the
    // items of the list field and the relative settings of the date field.
    EXPECT_EQ(RecordForm(read), RecordForm(list));

    CKRMemFile memory;
    ASSERT_TRUE(CSCMServerDatabase::WriteCustomFieldsToTableFile(list, memory));
    std::string inMemory(memory.GetLength(), '\0');
    // Writing leaves the position at the end of the data; without going back to the start, the
    // read would get nothing.
    memory.SeekToBegin();
    memory.Read(inMemory.data(), static_cast<unsigned int>(inMemory.size()));
    EXPECT_EQ(inMemory, ReadWhole(dir / "SCMCUSTF.SDB"));

    CKRFile onDisk(S(dir / "copy.SDB"));
    ASSERT_TRUE(CSCMServerDatabase::WriteCustomFieldsToTableFile(list, onDisk));
    // The memory copy already equals the file from the list writer, so this ties all three outputs
    // together: the bytes do not depend on the writer used or on the kind of file behind it.
    EXPECT_EQ(ReadWhole(dir / "copy.SDB"), inMemory);
}

// A field type outside 1..7 has type data of unknown length: the file is
// damaged from there on, and the read fails instead of reading on out of
// step.
TEST(CustomFieldFile, UnknownFieldTypeIsDamage)
{
    ScratchDir dir;
    CKRReqBuffer b;
    // Announces two fields, so a reader has a reason to go on after the first one.
    b += 2u;
    FieldHead(b, 1000, 0, 8, 1, "Future", "FUT");
    // Four zero bytes act as the data of the unknown type 8. A reader that skipped the type
    // without knowing this length would take them for the start of the next field.
    b += 0u;
    // This field is valid in itself. It is there so that going on after the unknown type would
    // have something to misread, instead of simply reaching the end of the file.
    FieldHead(b, 1001, 0, 7, 2, "Box", "BOX");
    b += static_cast<unsigned char>(1);
    // The frame has the current version and letter, so the read has to fail because of the field
    // type and not because of the header.
    WriteWhole(dir / "SCMCUSTF.SDB", serverdbtest::Framed(2, 'C', b));
    CSCMCustomFieldList list;
    unsigned int crc = 0;
    LogCapture log;
    EXPECT_FALSE(CSCMServerDatabase::ReadCustomFieldListFile(S(dir / "SCMCUSTF.SDB"), list, crc, false, 1));
    EXPECT_TRUE(log.Has(2, "An unexpected error occurred in CSCMServerDatabase::ReadCustomFieldListFile"))
        << log.Dump();
}
