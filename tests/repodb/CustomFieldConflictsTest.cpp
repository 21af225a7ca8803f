// The mainline's custom-field table and its reconciliation with the
// server's fields: the conflict check and the resolutions on a generated
// mainline with a second and a destroyed branch, checked in the object
// files and the custom-field-changed events of every branch; the guards of
// a resolution; a branch that cannot be read; a write failing part of the
// way.
#include "MainlineTablesFixture.h"

#include "KRFileFaults.h"
#include "SCMServerDatabase.h"

#include <cerrno>
#include <functional>

using namespace repodbtest;
using namespace tablefixture;

namespace
{
// The unchanged mainline as FieldIds prints it for branches 0 and 1: first the field values now
// set, then a custom-field event as old>new. In both branches Owner (1000) went from bob to ann
// and Priority (1001) became 3, so an id that changes in one branch and not in the other shows up
// in a plain string comparison.
const char* const kStored = "0:{1000=ann,1001=3}{1000=bob>1000=ann,1001=3} 1:{1000=ann,1001=3}{1000=bob>1000=ann,1001=3}";

struct Mainline : TableMainline
{
    std::string Fields() const { return FieldIds(dir.Path(), archives); }
    // The file exists while a reconciliation is open: the check leaves it behind when a conflict
    // remains, and the last resolution removes it.
    bool ConversionExists() const { return Exists(dir.Path("SCMCUSTF.SDB_converted")); }
    // The conversion file's fields as "name=id,...", "-" without one.
    std::string Conversion() const
    {
        if (!ConversionExists())
            return "-";
        CSCMCustomFieldList list;
        unsigned int crc = 0;
        // A file that is there but cannot be read gets its own text, so that it cannot pass for an
        // absent one, which is a valid outcome.
        if (!CSCMServerDatabase::ReadCustomFieldListFile(dir.File("SCMCUSTF.SDB_converted"), list, crc, false, 1))
            return "<unreadable>";
        return Names(list, true);
    }
    static std::string Names(const CSCMCustomFieldList& list, bool withIds)
    {
        std::string text;
        for (unsigned int i = 1; i <= list.GetCount(); ++i) {
            const CSCMCustomField* field = list.FetchCustomFieldAt(i);
            text += std::string(i > 1 ? "," : "") + field->GetName().GetSafeStringPtr() +
                    (withIds ? "=" + Id(field->GetDBRecordID()) : "");
        }
        return text;
    }
};

// Runs the check and returns the conflicting names, joined by commas in list order. ok carries the
// call's own result, because an empty string alone does not tell a run without conflicts from a
// failed one.
std::string Check(Mainline& m, const std::vector<CSCMCustomField*>& server, bool& ok)
{
    CSCMCustomFieldList list;
    Fill(list, server);
    CSCMCustomFieldList* conflicts = nullptr;
    ok = m.db.CheckConflictingCustomFields(list, conflicts);
    // The check hands its list to the caller. The returned text is built before owned frees the
    // list.
    std::unique_ptr<CSCMCustomFieldList> owned(conflicts);
    return conflicts != nullptr ? Mainline::Names(*conflicts, false) : "";
}

// One resolution step and what it must answer.
struct Step
{
    bool add;        // add under newID, else delete
    uint32_t id;     // the mainline's field
    uint32_t newID;  // for add
    bool ok;
    bool finished;
};
}  // namespace

TEST(CustomFieldConflicts, CheckAndResolveThroughEveryBranch)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<CSCMCustomField*>()> server;
        const char* conflicts;   // after the check, "" for none
        std::vector<Step> steps;
        const char* conversion;  // after the steps, "-" for none
        const char* stored;      // FieldIds after the steps
    };
    // In the case that deletes the last conflict, 1001 leaves the current values, but the stored
    // event keeps its value under id -1, and Owner moves from 1000 to 2000 in the same final step.
    // In the case of a field resolved twice, deleting Owner turns its conversion entry into
    // "Owner=-1"; the second delete and the add are refused, and since Priority is still open
    // nothing in the branches changes.
    const Case cases[] = {
        {"same fields under the same ids: nothing is written",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", kOwner), IntField("Priority", "PRIORITY", kPriority)}; },
         "", {}, "-", kStored},
        {"names in other letter case under other ids take the server's ids",
         [] { return std::vector<CSCMCustomField*>{UserField("owner", "OWNER", 2000), IntField("PRIORITY", "PRIORITY", 2001)}; },
         "", {}, "-",
         "0:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3} 1:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3}"},
        {"another type is a conflict; the conversion file holds the matched fields",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", kOwner), TextField("Priority", "PRIORITY", 2001)}; },
         "Priority", {}, "Owner=1000", kStored},
        {"another code is a conflict, and ids wait for the last resolution",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", 2000), IntField("Priority", "PRIO", 2001)}; },
         "Priority", {}, "Owner=2000", kStored},
        {"deleting the last conflict removes its values and renumbers the rest",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", 2000), IntField("Priority", "PRIO", 2001)}; },
         "Priority", {{false, kPriority, 0, true, true}}, "-",
         "0:{2000=ann}{2000=bob>2000=ann,-1=3} 1:{2000=ann}{2000=bob>2000=ann,-1=3}"},
        {"adding the last conflict under a new id",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", kOwner)}; },
         "Priority", {{true, kPriority, 3001, true, true}}, "-",
         "0:{1000=ann,3001=3}{1000=bob>1000=ann,3001=3} 1:{1000=ann,3001=3}{1000=bob>1000=ann,3001=3}"},
        {"a field resolved twice does not complete the reconciliation",
         [] { return std::vector<CSCMCustomField*>{TextField("Ticket", "TICKET", 1000)}; },
         "Owner,Priority",
         {{false, kOwner, 0, true, false}, {false, kOwner, 0, false, false}, {true, kOwner, 5, false, false}},
         "Owner=-1", kStored},
        {"an id that is no field of the table is refused",
         [] { return std::vector<CSCMCustomField*>{UserField("Owner", "OWNER", kOwner)}; },
         "Priority", {{false, 4242, 0, false, false}}, "Owner=1000", kStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture quiet;
        Mainline m;
        bool ok = false;
        EXPECT_EQ(Check(m, c.server(), ok), c.conflicts);
        EXPECT_TRUE(ok);
        for (const Step& step : c.steps) {
            // Starts as the opposite of the expected answer, so a call that leaves the flag unset
            // fails the test.
            bool finished = !step.finished;
            const bool resolved = step.add ? m.db.AddConflictingCustomField(step.id, finished, step.newID)
                                           : m.db.DeleteConflictingCustomField(step.id, finished);
            EXPECT_EQ(resolved, step.ok) << step.id;
            EXPECT_EQ(finished, step.finished) << step.id;
        }
        EXPECT_EQ(m.Conversion(), c.conversion);
        EXPECT_EQ(m.Fields(), c.stored);
        // True for the first case alone: the others either change the stored ids or leave a
        // conversion file behind. The std::string around the literals makes this a comparison of
        // characters, not of pointers.
        m.ExpectUntouched(std::string(c.stored) == kStored && std::string(c.conversion) == "-");
    }
}

TEST(CustomFieldConflicts, UnresolvedFieldsAreListedByName)
{
    LogCapture quiet;
    Mainline m;
    bool ok = false;
    // Ticket carries id 1000, the same as Owner, yet Owner is still a conflict: fields are matched
    // by name, not by id.
    ASSERT_EQ(Check(m, {TextField("Ticket", "TICKET", 1000)}, ok), "Owner,Priority");
    bool finished = false;
    ASSERT_TRUE(m.db.DeleteConflictingCustomField(kOwner, finished));
    CSCMCustomFieldList* open = nullptr;
    ASSERT_TRUE(m.db.GetConflictingCustomFields(open));
    std::unique_ptr<CSCMCustomFieldList> owned(open);
    ASSERT_NE(open, nullptr);
    // Owner is settled and drops out. Priority is listed under its mainline id, the one a
    // resolution takes.
    EXPECT_EQ(Mainline::Names(*open, true), "Priority=1001");

    // The caller owns the returned field. An id the table does not hold gives null, as the last
    // line shows.
    std::unique_ptr<CSCMCustomField> field(m.db.GetCustomField(kPriority));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::string(field->GetName().GetSafeStringPtr()), "Priority");
    EXPECT_EQ(m.db.GetCustomField(4242), nullptr);
}

TEST(CustomFieldConflicts, StrayResolutionChangesNothing)
{
    LogCapture log;
    Mainline m;
    // No check has run, so there is nothing to resolve. finished starts true to show that the
    // refused call clears it.
    bool finished = true;
    EXPECT_FALSE(m.db.DeleteConflictingCustomField(kPriority, finished));
    EXPECT_FALSE(finished);
    EXPECT_FALSE(m.db.AddConflictingCustomField(kPriority, finished, 3001));
    CSCMCustomFieldList converted;
    EXPECT_FALSE(m.db.ReadConvertedCustomFieldList(converted));
    // A pointer that is not null and is not dereferenced: the call has to overwrite it with null,
    // and without an open reconciliation that counts as success.
    CSCMCustomFieldList* open = reinterpret_cast<CSCMCustomFieldList*>(1);
    EXPECT_TRUE(m.db.GetConflictingCustomFields(open));
    EXPECT_EQ(open, nullptr);
    EXPECT_FALSE(m.ConversionExists());
    m.ExpectUntouched(true);
    EXPECT_TRUE(log.Has(2, "CRepositoryDatabase::DeleteConflictingCustomField - no custom field conflict is being resolved."));
}

TEST(CustomFieldConflicts, UnreadableBranchLeavesEveryFileByteIdentical)
{
    struct Damage
    {
        const char* name;
        std::function<void(const Mainline&)> apply;
    };
    // The damage sits in branch 1 while branch 0 stays readable, so a replacement that wrote one
    // branch before reading the next would leave the two with different ids.
    const Damage damages[] = {
        {"object file of the second branch cut short",
         [](const Mainline& m) {
             const std::string path = ObjectPath(m.dir.Path(), m.archives.lib, 1);
             Bytes bytes = ReadAll(path);
             bytes.resize(bytes.size() / 2);
             WriteAll(path, bytes);
         }},
        {"event file of the second branch with a record past its end",
         [](const Mainline& m) { m.DamageSecondBranchEvents(); }},
        {"base file names a branch without object files",
         [](const Mainline& m) {
             fs::remove(ObjectPath(m.dir.Path(), m.archives.src, 1));
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        LogCapture quiet;
        Mainline m;
        damage.apply(m);
        // Taken after the damage, so the comparison covers the damaged file too.
        const auto before = m.Files();
        bool ok = true;
        // Both fields match the server's by name, type and code and differ in id alone, so there
        // is no conflict and the call goes on to renumbering, the step that has to read the
        // branches.
        Check(m, {UserField("Owner", "OWNER", 2000), IntField("Priority", "PRIORITY", 2001)}, ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(m.Files() == before);
        EXPECT_TRUE(quiet.HasPrefix(2, "CRepositoryDatabase::ReplaceIDs - branch could not be read, no file was changed: "));
    }
}

TEST(CustomFieldConflicts, FailedWriteLeavesEveryEventFileWholeAndARetryFinishes)
{
    const auto server = [] {
        return std::vector<CSCMCustomField*>{UserField("owner", "OWNER", 2000), IntField("Priority", "PRIORITY", 2001)};
    };
    const std::string renumbered =
        "0:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3} 1:{2000=ann,2001=3}{2000=bob>2000=ann,2001=3}";
    // What a run without faults leaves. After a failed run an event file has to equal either this
    // or its starting bytes; a mixture would mean that ids changed halfway through a file.
    std::map<std::string, Bytes> after;
    {
        LogCapture quiet;
        Mainline clean;
        bool ok = false;
        Check(clean, server(), ok);
        ASSERT_TRUE(ok);
        after = clean.Files();
    }
    for (const CKRFileFaults::Operation operation : {CKRFileFaults::kWrite, CKRFileFaults::kRename}) {
        // n moves the fault one call further per round until a run gets through without hitting
        // it. If that happens at n = 6, calls 1 to 5 have each failed once. The bound of 40 ends
        // the loop should no run get through.
        for (unsigned int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "operation " << operation << " fails at call " << n);
            ASSERT_LT(n, 40u);
            LogCapture quiet;
            Mainline m;
            bool ok = false;
            {
                CKRFileFaultsScope scope;
                CKRFileFaults::FailNth(operation, n, ENOSPC, m.dir.Path());
                Check(m, server(), ok);
            }
            for (const std::string& file : EventFiles(m.dir.Path())) {
                const Bytes bytes = ReadAll(m.dir.Path(file));
                EXPECT_TRUE(bytes == m.filesAtStart.at(file) || bytes == after.at(file)) << file;
                CSCMEventList events;
                CKRStringList owners;
                EXPECT_TRUE(ReadEvents(m.dir.Path(file), events, owners)) << file;
            }
            // Kept before the retry overwrites ok: the loop may end only when the first run itself
            // got through.
            const bool ranThrough = ok;
            if (!ok) {
                // Run again: the replacement completes and keeps what the
                // failed run already renumbered.
                Check(m, server(), ok);
                EXPECT_TRUE(ok);
            }
            EXPECT_EQ(m.Fields(), renumbered);
            if (ranThrough)
                break;  // no call failed: every call was tried
        }
    }
}

TEST(CustomFieldConflicts, UninitialisedDatabase)
{
    LogCapture log;
    CRepositoryDatabase db;
    CSCMCustomFieldList list;
    // The list is filled first, so that a read which cleared it would be noticed. Without a
    // database the read succeeds and leaves the list alone, while both writes and the time stamp
    // query fail.
    Fill(list, {UserField("Owner", "OWNER", kOwner)});
    EXPECT_TRUE(db.ReadCustomFieldList(list));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_FALSE(db.WriteCustomFieldList(list));
    EXPECT_FALSE(db.WriteConvertedCustomFieldList(list));
    CVKDateTime when;
    EXPECT_FALSE(db.GetCustomFieldTableFileTimestamp(when));
    EXPECT_TRUE(log.Has(2, "Repository database not initialized. "));
}
