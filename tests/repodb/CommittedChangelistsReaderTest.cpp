// The committed changelist file as an independent reader sees it:
// committed_changelists.py, written from the format tables alone, parses
// the file the moves wrote and lists every item, which must be the items
// of the changelists that were committed.
#include "ChangelistFixture.h"
#include "RepoDbTestSupport.h"

#include "RepositoryDatabase.h"
#include "SCMChangelist.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace repodbtest;
using namespace changelisttest;

namespace
{
// The "key=value" lines the reader prints, built from the records.
class Expected
{
public:
    std::string Text() const { return m_out.str(); }

    // The lines must come in the order in which the reader prints them, because the whole text is
    // compared as one string. The key names are the reader's and need not match the members:
    // "text4" is m_strGroupingText here.
    void Changelist(const std::string& key, const CSCMChangelist& c)
    {
        Line(key, "recordId", c.m_nDBRecordID);
        Line(key, "name", c.m_strName);
        Line(key, "branch", c.m_strBranchName);
        Line(key, "user", c.m_strOwner);
        Line(key, "text4", c.m_strGroupingText);
        Line(key, "pending", c.m_bPending);
        Line(key, "date", Date(c.m_dtDate));
        // The count goes ahead of the items, so a record with no events still leaves a line to
        // compare.
        Line(key, "eventCount", c.GetEventCount());
        for (unsigned int i = 1; i <= c.GetEventCount(); ++i)
            Event(key + ".event" + std::to_string(i - 1), *c.GetEventAt(i));
        Line(key, "fixCount", c.m_FixDefectActions.GetCount());
        for (unsigned int i = 1; i <= c.m_FixDefectActions.GetCount(); ++i)
            Fix(key + ".fix" + std::to_string(i - 1), *c.m_FixDefectActions.GetFixDefectAction(i));
        Attaches(key, c.m_AttachActions);
    }

private:
    // Takes the values that a stream prints as they are. The two overloads below catch the types
    // that would not stream as wanted.
    template <class T>
    void Line(const std::string& key, const char* name, const T& value)
    {
        m_out << key << "." << name << "=" << value << "\n";
    }
    void Line(const std::string& key, const char* name, const CKRString& value)
    {
        Line(key, name, std::string(value.GetSafeStringPtr()));
    }
    // A stream prints a uint8_t as a character. The conversion to int makes the value 1 appear as
    // "1" and not as the character with code 1.
    void Line(const std::string& key, const char* name, uint8_t value) { Line(key, name, int(value)); }

    // Gives the 64 bits of the number as 16 hex digits, so 1.0 becomes 3ff0000000000000. A decimal
    // text could round and hide a difference in the last bits.
    static std::string Bits(double value)
    {
        // Room for 16 digits and the terminating zero.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(value)));
        return text;
    }
    // Puts the set flag before the bits, as in "1:3ff0000000000000" for a set date of 1.0 seconds.
    // An unset date still prints its number, so both stored parts are compared.
    static std::string Date(const CVKBaseDateTime& when)
    {
        return std::to_string(when.IsDateTimeSet() ? 1 : 0) + ":" + Bits(when.GetSeconds());
    }

    // Shared by attach and fix-defect actions. The configuration's record id is not among these
    // lines, since Fix prints it itself and attach actions have none in the output.
    void Configuration(const std::string& key, const CSCMKRDatabaseConfiguration& c)
    {
        Line(key, "config", c.GetConfigurationName());
        Line(key, "address", c.GetKRServerIP());
        Line(key, "port", c.GetKRServerPort());
        Line(key, "database", c.GetKRDatabaseName());
        Line(key, "databaseId", c.GetKRDatabaseID());
    }

    // Used for a changelist and for each of its events; the key passed in keeps them apart, as in
    // cl0.attach0 and cl0.event0.attach0.
    void Attaches(const std::string& key, const CSCMAttachActionList& list)
    {
        Line(key, "attachCount", list.GetCount());
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CSCMAttachAction& a = *list.GetAttachAction(i);
            // The list counts from 1 while the reader numbers its keys from 0, so the first action
            // becomes attach0. Events, fixes and values follow the same rule.
            const std::string k = key + ".attach" + std::to_string(i - 1);
            Line(k, "file", a.m_strSCMFile);
            Line(k, "defectRecordId", a.m_nDefectRecordID);
            Line(k, "defectNumber", a.m_nDefectNumber);
            Configuration(k, a.m_KRDBConfig);
            Line(k, "text2", a.m_strText1);
            Line(k, "text3", a.m_strText2);
            Line(k, "fixedRevision", a.m_nFixedRevision);
            Line(k, "timestamp", Date(a.m_dtTimestamp));
            Line(k, "comment", a.m_strComment);
            Line(k, "changelistId", a.m_nChangelistID);
            Line(k, "text4", a.m_strActionText);
            Line(k, "flag", a.m_bInChangelist);
        }
    }

    // Prints the part that events share first and then the part of the event's own class. An event
    // of none of the four classes below ends after its attach actions.
    void Event(const std::string& key, const CSCMChangelistEvent& e)
    {
        Line(key, "type", e.GetType());
        Line(key, "textA", e.m_strBranchName);
        Line(key, "textB", e.m_strRepositoryPath);
        Line(key, "textC", e.m_strItemName);
        Line(key, "comment", e.GetComment());
        Line(key, "textD", e.m_strGroupingText);
        Line(key, "textE", e.m_strExtraText);
        Attaches(key, e.m_AttachActions);
        if (const auto* add = dynamic_cast<const CSCMChangelistAddEvent*>(&e)) {
            Line(key, "flag1", add->m_bFlag1);
            Line(key, "flag2", add->m_bFlag2);
            Line(key, "flag3", add->m_bFlag3);
            Line(key, "mode", add->m_nFirstMode);
            Line(key, "value5", add->m_nSecondMode);
            Line(key, "date", Date(add->m_dtDate));
            Line(key, "flag7", add->m_bFlag4);
            Line(key, "flag8", add->m_bFlag5);
            Line(key, "ownText", add->m_strEventText);
            const CSCMCustomFieldValueList& values = add->m_CustomFieldValues;
            Line(key, "valueCount", values.GetCount());
            for (unsigned int i = 1; i <= values.GetCount(); ++i) {
                const CSCMCustomFieldValue& v = *values.FetchCustomFieldValueAt(i);
                // Each custom value is one line of the form type/field/value. The temporary key
                // string lives until the call has returned, so passing its c_str() is valid.
                Line(key, ("value" + std::to_string(i - 1)).c_str(),
                     std::to_string(v.GetType()) + "/" + std::to_string(v.GetFieldID()) + "/" +
                         v.GetFieldValueAsCKRString().GetSafeStringPtr());
            }
            Line(key, "text9", add->m_strText);
            Line(key, "flag10", add->m_bFlag6);
            Line(key, "value11", add->m_nValue);
        } else if (const auto* remove = dynamic_cast<const CSCMChangelistRemoveEvent*>(&e)) {
            // The separate flags of the event are compared as the one number that
            // GetBitmaskFromBools packs them into.
            Line(key, "mask", remove->GetBitmaskFromBools());
            // The reader prints this item too, but no member stands behind it, so the expected
            // value is the constant 0.
            Line(key, "reserved", 0);
        } else if (const auto* rename = dynamic_cast<const CSCMChangelistRenameEvent*>(&e)) {
            Line(key, "newName", rename->m_strNewName);
            Line(key, "mask", rename->GetBitmaskFromBools());
        } else if (const auto* checkIn = dynamic_cast<const CSCMChangelistCheckInEvent*>(&e)) {
            Line(key, "flag1", checkIn->m_bFlag1);
            Line(key, "flag2", checkIn->m_bFlag2);
            Line(key, "mode", checkIn->m_nMode);
            Line(key, "text4", checkIn->m_strText1);
            Line(key, "date", Date(checkIn->m_dtDate));
            Line(key, "flag6", checkIn->m_bFlag3);
            // The array index 0 to 3 becomes flag9 to flag12, the numbers the reader uses.
            for (int i = 0; i < 4; ++i)
                Line(key, ("flag" + std::to_string(9 + i)).c_str(), checkIn->m_bFlags[i]);
            Line(key, "ownText", checkIn->m_strEventText);
            Line(key, "value13", checkIn->m_nValue);
            Line(key, "text7", checkIn->m_strText2);
            Line(key, "text8", checkIn->m_strText3);
        }
    }

    void Fix(const std::string& key, const CSCMFixDefectAction& f)
    {
        Line(key, "defectRecordId", f.m_nDefectRecordID);
        Line(key, "defectNumber", f.m_nDefectNumber);
        Line(key, "text1", f.m_strText1);
        Line(key, "text2", f.m_strText2);
        Line(key, "configRecordId", f.m_KRDBConfig.m_nDBRecordID);
        Configuration(key, f.m_KRDBConfig);
        const CKREvent* e = f.GetKREvent();
        // This line is printed in both cases, so the output tells an absent event from one with
        // empty items. Without an event the action ends here.
        Line(key, "eventPresent", e != nullptr ? 1 : 0);
        if (e == nullptr)
            return;
        const std::string k = key + ".event";
        Line(k, "recordId", e->m_nDBRecordID);
        Line(k, "id1", e->m_nFirstValue);
        Line(k, "typeId", e->m_nEventType);
        Line(k, "id3", e->m_nFirstUserID);
        Line(k, "date", Date(e->m_dtEventTime));
        Line(k, "notes", e->m_strNotes);
        Line(k, "value1", e->m_nShortValueA);
        // The number is compared by its bits, like the dates, so no rounding in the text can hide
        // a difference.
        Line(k, "timeSpent", Bits(e->m_dFirstNumber));
        Line(k, "value2", e->m_nSecondValue);
        Line(k, "id2", e->m_nTemporaryID);
        Line(k, "text2", e->m_strExtraText);
        Line(k, "value3", e->m_nShortValueB);
        Line(k, "value4", e->m_nThirdValue);
        Line(k, "flag", e->m_bFlag);
        Line(k, "value5", e->m_nSecondUserID);
        Line(k, "value6", e->m_nShortValueC);
        // Joins the ids with commas and no blanks: 3 and 5 give "3,5", and an empty list gives an
        // empty value after the equals sign.
        std::string ids;
        for (unsigned int i = 1; i <= e->m_UserIDList.GetCount(); ++i) {
            int32_t id = 0;
            // The list copies the item into id through the pointer; its index starts at 1.
            e->m_UserIDList.FetchItemAt(i, &id);
            ids += (i > 1 ? "," : "") + std::to_string(id);
        }
        Line(k, "ids", ids);
        Line(k, "customCount", e->m_CustomValues.GetCount());
        for (unsigned int i = 1; i <= e->m_CustomValues.GetCount(); ++i) {
            const CCustomValue& v = *e->m_CustomValues.FindByIndex(i);
            Line(k, ("custom" + std::to_string(i - 1)).c_str(),
                 std::to_string(v.m_nDBRecordID) + "/" + std::to_string(v.m_nCustomFieldRecordID) + "/" +
                     v.m_strValue.GetSafeStringPtr());
        }
    }

    std::ostringstream m_out;
};

std::string ReaderOutput(const std::string& path)
{
    // The error output is joined to the normal output, so a failure of the script shows up in the
    // failed comparison.
    const std::string command =
        "/usr/bin/python3 '" QSCM_TEST_SOURCE_DIR "/repodb/committed_changelists.py' '" + path + "' 2>&1";
    // pclose as the deleter closes the pipe and waits for the script when the function returns.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char chunk[4096];
    // A line longer than the chunk arrives in several pieces, which are simply joined again. If
    // the pipe could not be opened the output stays empty and the comparison fails.
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr)
        output += chunk;
    return output;
}
}  // namespace

TEST(CommittedChangelistsReader, IndependentReaderParsesWhatTheMovesWrote)
{
    ScratchDir dir;
    CRepositoryDatabase db;
    InitializeOver(dir, db);
    // The originals stay here for building the expected text. The plain record stands between two
    // rich ones, so a wrong length in one record would shift the reading of the next.
    std::vector<std::unique_ptr<CSCMChangelist>> committed;
    committed.push_back(Rich(11));
    committed.push_back(Plain(12, "plain"));
    committed.push_back(Rich(13));
    CSCMChangelistList pending;
    for (const auto& changelist : committed)
        pending.AddChangelist(changelist->Clone());
    ASSERT_TRUE(db.WritePendingChangelists(pending));
    // The changelists are written as pending first and then moved one by one. The order of these
    // moves is the order of the records in the committed file, and so of the keys cl0 to cl2.
    for (const auto& changelist : committed)
        ASSERT_TRUE(db.MarkPendingChangelistAsCommitted(*changelist, 1));

    Expected expected;
    for (size_t i = 0; i < committed.size(); ++i) {
        // The originals are still marked as pending, whereas the moved records are stored with 0,
        // so the flag is changed before the expected text is built.
        committed[i]->m_bPending = 0;
        expected.Changelist("cl" + std::to_string(i), *committed[i]);
    }
    // The last line is the reader's own count of records, which shows that it found exactly three.
    EXPECT_EQ(ReaderOutput(dir.Path("Main_commcl.rpo")), expected.Text() + "records=3\n");
}
