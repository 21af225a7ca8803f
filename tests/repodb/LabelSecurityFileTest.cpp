/*
 * Checks how the label list and the security overrides of a repository are stored, and how much of
 * them survives a damaged file. The tests write through CRepositoryDatabase or lay down raw bytes,
 * damage the result where needed, and read it back with mode 0 for a plain load, 1 to analyze or 2
 * to repair. A successful write moves the former content to the ".rp~" savepoint, so the order of
 * two writes decides which data recovery can fall back on. Analyzing must leave the files as they
 * are, while repairing rewrites the current file and keeps the damaged one under a name ending in
 * "~~". Captured log lines show which way a read took.
 */
#include "RepoDbTestSupport.h"

#include "BaseRepositorySecurity.h"
#include "CommandOutput.h"
#include "KRFile.h"
#include "KRReqBuffer.h"
#include "RepositoryDatabase.h"
#include "SCMLabel.h"

#include <algorithm>
#include <functional>

using namespace repodbtest;

namespace
{
// A fresh repository for one test, with its database already initialized.
struct Mainline
{
    // Declared before db, so the directory is made first and is still there when db is destroyed.
    ScratchDir dir;
    CRepositoryDatabase db;
    Mainline() { InitializeOver(dir, db); }
};

// Comment and date are the same for each label, so labels made here differ only in id and name.
CSCMLabel* MakeLabel(uint32_t id, const char* name)
{
    auto* label = new CSCMLabel;
    label->m_nDBRecordID = id;
    label->m_strName = name;
    label->m_strComment = "note";
    label->m_dtDate.SetDateTime(2008, 1, 6, 9, 0, 0);
    return label;
}

// Ids follow the order of the names from 1: {"Beta", "Alpha"} gives Beta 1 and Alpha 2. The list
// is filled through a reference because ASSERT_TRUE needs a function returning void; a failure
// ends this helper but not its caller.
void FillLabels(CSCMLabelList& list, std::initializer_list<const char*> names)
{
    uint32_t id = 1;
    for (const char* name : names)
        ASSERT_TRUE(list.AddSCMLabelToList(MakeLabel(id++, name), false));
}

// Joins the names in list order, each closed by a semicolon, so one comparison covers content,
// order and count. An empty list gives an empty string.
std::string LabelNames(const CSCMLabelList& list)
{
    std::string names;
    for (unsigned int i = 1; i <= list.GetCount(); ++i)
        names += std::string(list.FetchSCMLabelAt(i)->m_strName.GetSafeStringPtr()) + ";";
    return names;
}

// SHA-256 of a file through an independent tool.
std::string Hash(const std::string& path)
{
    // The path goes in as an argument and not as part of the Python text, and the quotes keep a
    // path with spaces in one piece.
    std::string command = "/usr/bin/python3 -c \"import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb')"
                          ".read()).hexdigest())\" '" + path + "'";
    return CommandOutput(command);
}

// Expected from a repair when the savepoint supplied at least one label the damaged file no longer
// held whole.
const char* const kLabelFromSavepointRepair =
    "Data recovered from last internal savepoint. Some label information may have been lost, but all labeled files "
    "remain labeled.";
// The analyze wording announces what a repair would do; the repair wording below reports it as
// being done.
const char* const kLabelReinitAnalyze =
    "File will be reintialized with any data recovered from corrupt file. Some label information may have been "
    "lost, but all labeled files remain labeled.";
const char* const kLabelReinitRepair =
    "Reintializing with any data recovered from corrupt file. Some label information may have been lost, but all "
    "labeled files remain labeled.";
}  // namespace

// Labels keep the order in which they were added: Beta stays ahead of Alpha after the round trip.
// The second write also shows the savepoint being made from the first.
TEST(LabelFile, WriteReadRoundTripAndEmptyFileBytes)
{
    Mainline m;
    CSCMLabelList empty;
    ASSERT_TRUE(m.db.WriteLabelList(empty));
    // Six bytes make an empty file: the format version 2, the letter l (0x6C) and a four-byte
    // label count of zero.
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rpo")), (Bytes{0x02, 0x6C, 0, 0, 0, 0}));

    CSCMLabelList labels;
    FillLabels(labels, {"Beta", "Alpha"});
    ASSERT_TRUE(m.db.WriteLabelList(labels));
    // The previous content is the savepoint.
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rp~")), (Bytes{0x02, 0x6C, 0, 0, 0, 0}));
    EXPECT_FALSE(Exists(m.dir.Path("Main_lbls.~po")));

    CSCMLabelList read;
    ASSERT_TRUE(m.db.ReadLabelList(read, 0));
    EXPECT_EQ(LabelNames(read), "Beta;Alpha;");
    EXPECT_EQ(read.FetchSCMLabelAt(1)->m_nDBRecordID, 1u);
    EXPECT_STREQ(read.FetchSCMLabelAt(2)->m_strComment.GetSafeStringPtr(), "note");
}

// A database object may only replace the label file it last knew. If the content on disk has
// another CRC by then, the write fails and leaves both the file and its savepoint alone.
TEST(LabelFile, ChangedOnDiskRefusesTheWrite)
{
    Mainline m;
    CSCMLabelList labels;
    FillLabels(labels, {"One"});
    ASSERT_TRUE(m.db.WriteLabelList(labels));
    CSCMLabelList read;
    ASSERT_TRUE(m.db.ReadLabelList(read, 0));

    CSCMLabelList other;
    FillLabels(other, {"Other"});
    unsigned int crc = 0;
    // The static function writes the file without going through m.db, which therefore still
    // expects the CRC of the list with "One".
    ASSERT_TRUE(CRepositoryDatabase::WriteRepositoryLabelFile(m.dir.File("Main_lbls.rpo"), other, crc, false));
    const Bytes onDisk = ReadAll(m.dir.Path("Main_lbls.rpo"));
    const Bytes savepoint = ReadAll(m.dir.Path("Main_lbls.rp~"));

    LogCapture log;
    EXPECT_FALSE(m.db.WriteLabelList(read));
    EXPECT_TRUE(log.Has(1, "Repository Database file error: CRC has changed. - " + m.dir.Path("Main_lbls.rpo")));
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rpo")), onDisk);
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rp~")), savepoint);
}

// An old file is refused until old formats are allowed. After that, reading it converts the names
// to UTF-8 and at once stores the file in version 2, with the old bytes as savepoint.
TEST(LabelFile, Version1Latin1IsReadWithOldFormatsAndRewritten)
{
    Mainline m;
    // Built by hand: version 1, the letter l, a count of 1, then one label with id 7, a zero byte,
    // its name, an empty comment and its date.
    Bytes v1{1, 'l'};
    PutU32(v1, 1);
    PutU32(v1, 7);
    v1.push_back(0);
    // 0xFC is the Latin-1 u with diaeresis; after the read it must appear as the UTF-8 pair C3 BC.
    PutString(v1, "Fr\xFChling");
    PutString(v1, "");
    CKRReqBuffer date;
    CVKDateTime when;
    when.SetDateTime(2006, 5, 1, 0, 0, 0);
    date += when;
    // The request buffer begins with a header of its own, so the copy starts after it and takes
    // only the date bytes.
    v1.insert(v1.end(), date.GetBufferPtr() + CKRReqBuffer::kHeaderSize, date.GetBufferPtr() + date.GetLength());
    WriteAll(m.dir.Path("Main_lbls.rpo"), v1);

    CSCMLabelList refused;
    {
        LogCapture log;
        EXPECT_FALSE(m.db.ReadLabelList(refused, 0));
        EXPECT_TRUE(log.Has(1, "Old DB file format - " + m.dir.Path("Main_lbls.rpo")));
    }
    m.db.SetOldFormatAllowed(true);
    CSCMLabelList read;
    ASSERT_TRUE(m.db.ReadLabelList(read, 0));
    EXPECT_EQ(LabelNames(read), "Fr\xC3\xBChling;");
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rpo"))[0], 2);
    EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rp~")), v1);
}

// One refused label does not fail the load: it is logged at level 2 and the labels already added
// remain.
TEST(LabelFile, ALabelTheListRefusesIsReportedAndDropped)
{
    Mainline m;
    Bytes bytes{2, 'l'};
    PutU32(bytes, 2);
    // Both records carry id 1 and names that differ only in case. The first one read wins, so
    // "BETA" is dropped.
    for (const char* name : {"Beta", "BETA"}) {
        PutU32(bytes, 1);
        bytes.push_back(0);
        PutString(bytes, name);
        PutString(bytes, "");
        CKRReqBuffer date;
        date += CVKDateTime();
        bytes.insert(bytes.end(), date.GetBufferPtr() + CKRReqBuffer::kHeaderSize,
                     date.GetBufferPtr() + date.GetLength());
    }
    WriteAll(m.dir.Path("Main_lbls.rpo"), bytes);
    LogCapture log;
    CSCMLabelList list;
    ASSERT_TRUE(m.db.ReadLabelList(list, 0));
    EXPECT_EQ(LabelNames(list), "Beta;");
    EXPECT_TRUE(log.Has(2, "Error adding label to list.  - BETA"));
}

// Damage: a savepoint (labels A, B, or only A when older) and a current
// file (A, B, C) cut inside its last label, or (inSecond) with the name
// length of B damaged, so that only A reads whole from the file.
struct DamagedLabels : Mainline
{
    // The exact bytes left on disk, kept so a test can compare them with the copy a repair sets
    // aside.
    Bytes damaged;
    // The smaller list must be written first, because the second write turns it into the
    // savepoint. EXPECT is used throughout, as the fatal ASSERT macros cannot be used in a
    // constructor.
    explicit DamagedLabels(bool older = false, bool inSecond = false)
    {
        CSCMLabelList saved;
        if (older)
            FillLabels(saved, {"A"});
        else
            FillLabels(saved, {"A", "B"});
        EXPECT_TRUE(db.WriteLabelList(saved));
        CSCMLabelList three;
        FillLabels(three, {"A", "B", "C"});
        EXPECT_TRUE(db.WriteLabelList(three));
        damaged = ReadAll(dir.Path("Main_lbls.rpo"));
        if (inSecond) {
            // The name B as stored: a four-byte length of 1, low byte first, then the letter.
            // Searching for all five bytes finds the name without counting offsets.
            const Bytes name{1, 0, 0, 0, 'B'};
            const auto at = std::search(damaged.begin(), damaged.end(), name.begin(), name.end());
            EXPECT_NE(at, damaged.end());
            // Changes the high byte of the length, turning 1 into 0x7F000001, far more than the
            // file holds. Reading fails inside B and never gets to C.
            at[3] = 0x7F;
        } else {
            // Five bytes less leaves C incomplete, while A and B before it stay whole.
            damaged.resize(damaged.size() - 5);
        }
        WriteAll(dir.Path("Main_lbls.rpo"), damaged);
    }
};

// Analyzing a damaged file returns false yet still fills the list with what could be read, so a
// caller must not take false to mean an empty list.
TEST(LabelFile, AnalyzeKeepsEveryWholeLabelWithoutWriting)
{
    DamagedLabels m;
    const std::string fileHash = Hash(m.dir.Path("Main_lbls.rpo"));
    const std::string savepointHash = Hash(m.dir.Path("Main_lbls.rp~"));
    // Without this check, a hash tool that failed and printed nothing would make the comparisons
    // below pass on two empty strings.
    ASSERT_FALSE(fileHash.empty());

    LogCapture log;
    CSCMLabelList list;
    EXPECT_FALSE(m.db.ReadLabelList(list, 1));
    EXPECT_EQ(LabelNames(list), "A;B;");
    EXPECT_TRUE(log.Has(5, m.dir.Path("Main_lbls.rpo") + "  had a problem."));
    EXPECT_TRUE(log.Has(1, kLabelReinitAnalyze));
    EXPECT_TRUE(log.Has(1, "  - The damaged file will be kept as " + m.dir.Path("Main_lbls.rpo") + "~~."));
    EXPECT_EQ(Hash(m.dir.Path("Main_lbls.rpo")), fileHash);
    EXPECT_EQ(Hash(m.dir.Path("Main_lbls.rp~")), savepointHash);
}

TEST(LabelFile, RepairKeepsEveryLabelEitherCopyHoldsWhole)
{
    // The labels the damaged file still holds whole, and those only the
    // savepoint holds after the last label the two share. The damaged file
    // is kept aside under the reported name; the savepoint stays.
    struct Case
    {
        const char* name;
        bool older;
        bool inSecond;
        // How many labels the result owes to the savepoint alone; above 0 it also selects the
        // other repair message.
        unsigned int fromSavepoint;
    };
    // The result is A and B each time, and C is lost. In the first case the file gives both,
    // though the savepoint has only A. In the second both copies hold A and B, so nothing is
    // added. In the third the file gives only A and the savepoint adds B, hence 1.
    const Case cases[] = {
        {"an older savepoint, the last label cut", true, false, 0},
        {"the last label cut", false, false, 0},
        {"the second label damaged", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DamagedLabels m(c.older, c.inSecond);
        const Bytes savepoint = ReadAll(m.dir.Path("Main_lbls.rp~"));
        const std::string path = m.dir.Path("Main_lbls.rpo");
        LogCapture log;
        CSCMLabelList list;
        EXPECT_TRUE(m.db.ReadLabelList(list, 2));
        EXPECT_EQ(LabelNames(list), "A;B;");
        EXPECT_TRUE(log.Has(1, c.fromSavepoint > 0 ? kLabelFromSavepointRepair : kLabelReinitRepair));
        // Compares two truth values: the line about added labels must be logged when the savepoint
        // gave one, and must be absent otherwise.
        EXPECT_EQ(log.Has(1, "  - 1 labels that the savepoint " + m.dir.Path("Main_lbls.rp~") +
                                 " holds whole were added to those the file still held."),
                  c.fromSavepoint > 0);
        EXPECT_TRUE(log.Has(1, "  - The damaged file was kept as " + path + "~~."));
        EXPECT_EQ(ReadAll(path + "~~"), m.damaged);
        EXPECT_EQ(ReadAll(m.dir.Path("Main_lbls.rp~")), savepoint);
        // A plain load into a new list shows that the repaired labels are on disk and not just in
        // memory.
        CSCMLabelList again;
        ASSERT_TRUE(m.db.ReadLabelList(again, 0));
        EXPECT_EQ(LabelNames(again), "A;B;");
    }
}

// With the savepoint gone, the damaged file is the only source, and A and B still come through.
// The analyze pass runs first because it must leave the damage in place for the repair.
TEST(LabelFile, WithoutSavepointAnalyzeKeepsWhatWasReadAndRepairRewritesIt)
{
    DamagedLabels m;
    std::remove(m.dir.Path("Main_lbls.rp~").c_str());
    const std::string fileHash = Hash(m.dir.Path("Main_lbls.rpo"));
    {
        LogCapture log;
        CSCMLabelList list;
        EXPECT_FALSE(m.db.ReadLabelList(list, 1));
        EXPECT_EQ(LabelNames(list), "A;B;");
        EXPECT_TRUE(log.Has(1, kLabelReinitAnalyze));
        EXPECT_EQ(Hash(m.dir.Path("Main_lbls.rpo")), fileHash);
        // Analyzing must not create a savepoint either.
        EXPECT_FALSE(Exists(m.dir.Path("Main_lbls.rp~")));
    }
    {
        LogCapture log;
        CSCMLabelList list;
        EXPECT_TRUE(m.db.ReadLabelList(list, 2));
        EXPECT_TRUE(log.Has(1, kLabelReinitRepair));
        CSCMLabelList again;
        ASSERT_TRUE(m.db.ReadLabelList(again, 0));
        EXPECT_EQ(LabelNames(again), "A;B;");
    }
}

// Mode 0 reports the read error and stops. The level 5 line that opens a recovery must not appear.
TEST(LabelFile, PlainLoadOfADamagedFileFailsWithoutRecovery)
{
    DamagedLabels m;
    LogCapture log;
    CSCMLabelList list;
    EXPECT_FALSE(m.db.ReadLabelList(list, 0));
    EXPECT_TRUE(log.HasPrefix(1, "An unexpected error occurred in CRepositoryDatabase::ReadRepositoryLabelFile - "));
    EXPECT_FALSE(log.HasPrefix(5, m.dir.Path("Main_lbls.rpo")));
}

namespace
{
// Puts branch 0 on the defaults and gives branch 3 a list of its own with one path. Branch 9 is
// the marker that tells two stored versions apart.
void FillSecurity(CBaseRepositorySecurity& security, bool withSecondBranch)
{
    security.AddBranchUsingDefaults(0);
    CBranchOverrideList* branch = nullptr;
    security.AddEmptySecurityOverrideForBranch(3);
    branch = security.GetBranchOverrideListNonConst(3);
    ASSERT_NE(branch, nullptr);
    CRepositoryPermissionList* path = branch->FindOrAddPathList(CKRString("Main/src"));
    ASSERT_NE(path, nullptr);
    path->AddGroupPermissions(5, 0x3);
    if (withSecondBranch)
        security.AddBranchUsingDefaults(9);
}
}  // namespace

// The savepoint lacks branch 9 and the current file has it, so after the damage
// IsBranchUsingDefaults(9) tells which copy was used: false means the savepoint.
TEST(SecurityFile, RoundTripAndRecoveryInBothModes)
{
    Mainline m;
    CBaseRepositorySecurity first;
    FillSecurity(first, false);
    ASSERT_TRUE(m.db.WriteSecurityOverrides(first));
    CBaseRepositorySecurity second;
    FillSecurity(second, true);
    ASSERT_TRUE(m.db.WriteSecurityOverrides(second));

    CBaseRepositorySecurity read;
    ASSERT_TRUE(m.db.ReadSecurityOverrides(read, 0));
    EXPECT_TRUE(read.IsBranchUsingDefaults(9));
    ASSERT_NE(read.GetBranchOverrideList(3), nullptr);

    Bytes damaged = ReadAll(m.dir.Path("Main_security.rpo"));
    damaged.resize(damaged.size() - 2);
    WriteAll(m.dir.Path("Main_security.rpo"), damaged);
    const std::string fileHash = Hash(m.dir.Path("Main_security.rpo"));
    const std::string savepointHash = Hash(m.dir.Path("Main_security.rp~"));
    {
        LogCapture log;
        CBaseRepositorySecurity analyzed;
        // Analyzing succeeds here, unlike for the labels, because the overrides are taken from the
        // intact savepoint.
        EXPECT_TRUE(m.db.ReadSecurityOverrides(analyzed, 1));
        EXPECT_FALSE(analyzed.IsBranchUsingDefaults(9));
        EXPECT_TRUE(analyzed.IsBranchUsingDefaults(0));
        EXPECT_TRUE(log.Has(5, m.dir.Path("Main_security.rpo") + "  had a problem."));
        EXPECT_TRUE(log.Has(1, "Data will be recovered from last internal savepoint. Some repository security "
                               "configuration info may have been lost."));
        EXPECT_EQ(Hash(m.dir.Path("Main_security.rpo")), fileHash);
        EXPECT_EQ(Hash(m.dir.Path("Main_security.rp~")), savepointHash);
    }
    {
        LogCapture log;
        CBaseRepositorySecurity repaired;
        EXPECT_TRUE(m.db.ReadSecurityOverrides(repaired, 2));
        EXPECT_TRUE(log.Has(1, "Data recovered from last internal savepoint. Some repository security "
                               "configuration info may have been lost."));
        CBaseRepositorySecurity again;
        ASSERT_TRUE(m.db.ReadSecurityOverrides(again, 0));
        EXPECT_TRUE(again.IsBranchUsingDefaults(0));
        EXPECT_FALSE(again.IsBranchUsingDefaults(9));
        // The damaged file is kept aside; the savepoint stays as it was.
        EXPECT_TRUE(log.Has(1, "  - The damaged file was kept as " + m.dir.Path("Main_security.rpo") + "~~."));
        EXPECT_EQ(ReadAll(m.dir.Path("Main_security.rpo~~")), damaged);
        EXPECT_EQ(Hash(m.dir.Path("Main_security.rp~")), savepointHash);
    }
}

TEST(SecurityFile, WithoutSavepointTheReinitialiseTextsAreReported)
{
    Mainline m;
    // The count reads 0x7FFFFFFF, low byte first, and no branch list follows, so nothing can be
    // recovered. No savepoint exists, as this test never writes through the database.
    WriteAll(m.dir.Path("Main_security.rpo"), Bytes{2, 's', 0xFF, 0xFF, 0xFF, 0x7F});
    {
        LogCapture log;
        CBaseRepositorySecurity security;
        EXPECT_FALSE(m.db.ReadSecurityOverrides(security, 1));
        EXPECT_TRUE(log.Has(1, "File will be reintialized with any data recovered from corrupt file. Some "
                               "repository security configuration info may have been lost."));
    }
    {
        LogCapture log;
        CBaseRepositorySecurity security;
        EXPECT_TRUE(m.db.ReadSecurityOverrides(security, 2));
        EXPECT_TRUE(log.Has(1, "Reintializing with any data recovered from corrupt file. Some repository security "
                               "configuration info may have been lost."));
        // Nothing was readable, so branch 0 gets the default security
        // rather than being left without any.
        EXPECT_EQ(ReadAll(m.dir.Path("Main_security.rpo")), (Bytes{2, 's', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(security.IsBranchUsingDefaults(0));
    }
}

// A repair that reinitialises a damaged security file from what it could
// read never leaves branch 0 without a security state.
TEST(SecurityFile, RepairGivesBranchZeroTheDefaultsWhenItHasNoState)
{
    struct Case
    {
        const char* name;
        Bytes readable;  // the branch lists before the damage
        // Whether the repair has to put branch 0 on the defaults because no list for it was read.
        bool defaultsAdded;
    };
    Bytes branch0{0, 0, 0, 0, 0, 0, 0, 0};  // branch 0, no path lists
    Bytes branch3{3, 0, 0, 0, 0, 0, 0, 0};  // branch 3, no path lists
    const Case cases[] = {
        {"branch 0 has its own list", branch0, false},
        {"only another branch was read", branch3, true},
        {"only a cut-short list of another branch", Bytes{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mainline m;
        Bytes file{2, 's'};
        // The count includes the damaged list: 2 when a readable one precedes it, 1 when it stands
        // alone.
        PutU32(file, c.readable.empty() ? 1 : 2);  // the last branch list is cut short
        repodbtest::Append(file, c.readable);
        // Branch 7 with one path list whose name claims 10 bytes, of which only "Ma" is present,
        // so the read runs out inside the name.
        repodbtest::Append(file, Bytes{7, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 'M', 'a'});
        WriteAll(m.dir.Path("Main_security.rpo"), file);
        LogCapture log;
        CBaseRepositorySecurity security;
        EXPECT_TRUE(m.db.ReadSecurityOverrides(security, 2));
        EXPECT_EQ(security.IsBranchUsingDefaults(0), c.defaultsAdded);
        CBaseRepositorySecurity stored;
        ASSERT_TRUE(m.db.ReadSecurityOverrides(stored, 0));
        EXPECT_EQ(stored.IsBranchUsingDefaults(0), c.defaultsAdded);
        // Branch 0 must end up with exactly one of the two states, its own list or the defaults.
        EXPECT_EQ(stored.GetBranchOverrideList(0) != nullptr, !c.defaultsAdded);
    }
}
