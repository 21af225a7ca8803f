/*
 * Builds and reads back the test table, and starts other processes that hold or probe file locks.
 * MakeTable writes rows through the table layer in one transaction. LayerRows and DbfreadRows then
 * turn the same folder into lines of one form, one through the layer and one through the separate
 * dbfread reader, so ExpectDbfreadAgrees can simply compare them. ChildHolder and PythonLockf each
 * keep a process waiting on a pipe, and their destructors close that pipe and wait for the process
 * to end.
 */
#include "TableTestSupport.h"


#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace tbltest {

CKRString S(const std::string& text)
{
    return CKRString::fromUTF8(text.c_str(), static_cast<unsigned int>(text.size()));
}

// Sets just these three fields; flag, stamp, short text and id keep whatever a new CTestRecord
// starts with.
CTestRecord Record(const std::string& name, long amount, const std::string& notes)
{
    CTestRecord record;
    record.name = S(name);
    record.amount = amount;
    record.notes = S(notes);
    return record;
}

// ---------------------------------------------------------------- the test table

const FIELD4INFO CTestTbl::kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Name", 'C', 10, 0, 0}, {"Amount", 'N', 10, 0, 0}, {"Flag", 'L', 1, 0, 0},
    {"Stamp", 'T', 8, 0, 0},     {"Notes", 'M', 10, 0, 0}, {"Short", 'C', 5, 0, 0},  {nullptr, 0, 0, 0, 0},
};

// Record ids must be unique, while amounts may repeat. The entry with a null name ends the list,
// as it does for the columns above.
const TAG4INFO CTestTbl::kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {"tAmount", "Amount", nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

bool CTestTbl::Initialize(CCurrentDBConnectionMgr* manager)
{
    return InitializeTblGeneric(manager, m_name, kColumns, kTags);
}

// The call stands before "&& all" on each line, so every field object is set up even after one has
// failed. The column Name gets two field objects.
bool CTestTbl::InitializeAllFieldObjects()
{
    bool all = InitializeFieldObject(m_fieldName, "Name");
    all = InitializeFieldObject(m_fieldAmount, "Amount") && all;
    all = InitializeFieldObject(m_fieldFlag, "Flag") && all;
    all = InitializeFieldObject(m_fieldStamp, "Stamp") && all;
    all = InitializeFieldObject(m_fieldNotes, "Notes") && all;
    all = InitializeFieldObject(m_fieldNameLocal, "Name") && all;
    return InitializeFieldObject(m_fieldShort, "Short") && all;
}

bool CTestTbl::WriteEachField(const CItemWithDBRecordId& item, unsigned int)
{
    // The pointer form of dynamic_cast gives null for a foreign item, so a wrong type becomes a
    // false return and not an exception. The id column is not set here.
    const auto* record = dynamic_cast<const CTestRecord*>(&item);
    if (record == nullptr)
        return false;
    bool all = m_fieldName.SetStringFieldValue(record->name);
    all = m_fieldAmount.SetLongFieldValue(record->amount) && all;
    all = m_fieldFlag.SetLogicalFieldValue(record->flag) && all;
    all = m_fieldStamp.SetDateTimeFieldValue(record->stamp) && all;
    all = m_fieldNotes.SetStringFieldValue(record->notes) && all;
    return m_fieldShort.SetStringFieldValue(record->shortText) && all;
}

bool CTestTbl::ReadEachField(CItemWithDBRecordId& item)
{
    auto* record = dynamic_cast<CTestRecord*>(&item);
    if (record == nullptr)
        return false;
    // The id comes from the row, not from the item passed in, so whatever id the caller's record
    // had is replaced.
    record->m_nDBRecordID = ReadRecordID();
    m_fieldName.GetStringFieldValue(record->name);
    // The tests append rows whose amount they never set: this table's
    // blank amount is no amount (the checked read refuses blanks, which
    // no writer of a real table leaves in a number column).
    const std::string amount(m_fieldAmount.GetRawStringFieldValue());
    record->amount = amount.find_first_not_of(' ') == std::string::npos ? 0 : m_fieldAmount.GetLongFieldValue();
    record->flag = m_fieldFlag.GetLogicalFieldValue();
    m_fieldStamp.GetDateTimeFieldValue(record->stamp);
    m_fieldNotes.GetStringFieldValue(record->notes);
    m_fieldShort.GetStringFieldValue(record->shortText);
    return true;
}

// ---------------------------------------------------------------- folders

Database::Database(const std::string& directory_, bool readOnly) : directory(directory_)
{
    // The result is kept for the caller to check, as a constructor cannot use gtest's ASSERT
    // macros.
    initialized = connection.Initialize(S(directory), readOnly);
    manager.SetCurrentDBConnection(&connection, kDbTypeXBase);
}

void Hold(CDBConnectionSmartPtr& holder, CCurrentDBConnectionMgr& manager)
{
    // The call wants a variable to refer to; its value is not used afterwards.
    unsigned char unused = 0;
    holder.GetDBConnection(&manager, kDbTypeXBase, 0, unused);
}

void MakeTable(const std::string& directory, const std::vector<CTestRecord>& rows, const char* name)
{
    Database db(directory);
    ASSERT_TRUE(db.initialized);
    CTestTbl table(name);
    ASSERT_TRUE(table.Initialize(&db.manager));
    // Creates the table or appends to one that is there, so calling this twice adds rows. A
    // failing ASSERT returns from this function only, and the calling test goes on.
    ASSERT_TRUE(table.DoesTableExist() ? table.OpenTable(false) : table.CreateTable()) << table.GetLastErrorText().GetSafeStringPtr();
    // Declared after the table, so it is released first. If a row fails and the function returns
    // early, that release rolls back the rows already written.
    CDBConnectionSmartPtr holder;
    Hold(holder, db.manager);
    ASSERT_TRUE(holder.StartTransaction());
    for (const CTestRecord& row : rows)
        ASSERT_TRUE(table.WriteRecordToDatabase(row, nullptr, 0)) << table.GetLastErrorText().GetSafeStringPtr();
    ASSERT_TRUE(holder.CommitTransaction());
}

std::vector<std::string> FolderEntries(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        names.push_back(name);
        if (name == "Log" && entry.is_directory())
            for (const auto& log : std::filesystem::directory_iterator(entry.path()))
                names.push_back("Log/" + log.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted to make them comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- two readers

namespace {

// Two digits make one byte: "6162" becomes "ab". An empty text stays empty and a single digit left
// over is ignored.
std::string Unhex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// "L|hex|hex" -> "L|text|text", keeping "-", "T" and "F".
std::string Decoded(const std::string& line)
{
    std::string out;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = line.find('|', start);
        const std::string token = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!first)
            out += "|";
        // The first token is the L or D mark and is copied as it is. "F" cannot be confused with
        // hex data, because a byte takes two digits. An empty last token still gets its bar, so
        // "L|61|" becomes "L|a|".
        out += first || token == "-" || token == "T" || token == "F" ? token : Unhex(token);
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

std::string Trimmed(const char* text)
{
    std::string value(text);
    // For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so
    // everything is erased.
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// The current row of the test table in the decoded form.
std::string LayerLine(CTestTbl& table)
{
    CTestRecord record;
    table.ReadCurrentRecord(record);
    // The raw text is needed because the record shows 0 both for a blank amount and for a real
    // zero; only the blank one is written as "-".
    const std::string amount = Trimmed(table.m_fieldAmount.GetRawStringFieldValue());
    const char flag = table.m_fieldFlag.GetRawStringFieldValue()[0];
    CKRString stamp;
    record.stamp.GetDateTime16CharFormatGMT(stamp);
    std::string line = table.IsDeleted() ? "D" : "L";
    line += "|" + std::to_string(record.m_nDBRecordID);
    line += "|" + std::string(record.name.GetSafeStringPtr());
    line += "|" + (amount.empty() ? std::string("-") : std::to_string(record.amount));
    line += std::string("|") + (std::string("TtYy").find(flag) != std::string::npos   ? "T"
                                : std::string("FfNn").find(flag) != std::string::npos ? "F"
                                                                                       : "-");
    line += "|" + (record.stamp.IsDateTimeSet() ? std::string(stamp.GetSafeStringPtr()) : std::string("-"));
    line += "|" + (table.m_fieldNotes.GetBinaryFieldLengh() == 0 ? std::string("-")
                                                                  : std::string(record.notes.GetSafeStringPtr()));
    line += "|" + std::string(record.shortText.GetSafeStringPtr());
    return line;
}

}  // namespace

std::vector<std::string> DbfreadRows(const std::string& dataPath)
{
    std::vector<std::string> rows;
    std::stringstream in(xbtest::Dbfread(dataPath));
    for (std::string line; std::getline(in, line);) {
        // FIELDS lines are dropped. Whatever else is no row is kept as it is, so an error from the
        // reader makes the comparison fail and shows its text.
        if (line.rfind("L|", 0) == 0 || line.rfind("D|", 0) == 0)
            rows.push_back(Decoded(line));
        else if (line.rfind("FIELDS", 0) != 0)
            rows.push_back(line);  // an ERROR line
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> LayerRows(const std::string& directory, const char* name)
{
    Database db(directory, true);
    CTestTbl table(name);
    std::vector<std::string> rows;
    // A failed open comes back as a row, so the comparing test fails with the reason in view and
    // cannot take it for an empty table.
    if (!table.Initialize(&db.manager) || !table.OpenTable(false))
        return {"OPEN FAILED " + std::string(table.GetLastErrorText().GetSafeStringPtr())};
    for (bool onRow = table.Top(); onRow && !table.Eof(); onRow = table.Skip(1))
        rows.push_back(LayerLine(table));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ExpectDbfreadAgrees(const std::string& directory)
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().extension() == ".KRT")
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    if (paths.empty())
        return;
    // One call reads all files and returns one text per path, in the order of the paths. Every
    // table is checked for errors, but only T is compared row by row.
    const std::vector<std::string> tables = xbtest::Dbfread(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(tables[i].find("ERROR"), std::string::npos) << paths[i] << "\n" << tables[i];
    }
    if (std::filesystem::exists(directory + "/T.KRT")) {
        EXPECT_EQ(DbfreadRows(directory + "/T.KRT"), LayerRows(directory));
    }
}

// ---------------------------------------------------------------- other processes

ChildHolder::ChildHolder(const std::function<bool()>& hold)
{
    int ready[2], release[2];
    if (pipe(ready) != 0)
        return;
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    // Output still in stdio buffers would be copied into the child by fork and could then be
    // written twice.
    fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        close(ready[0]);
        // The child must drop its own copy of the writing end, or its read below would never see
        // the pipe end.
        close(release[1]);
        const char answer = hold() ? '1' : '0';
        if (write(ready[1], &answer, 1) != 1)
            _exit(2);
        char ignored;
        while (read(release[0], &ignored, 1) > 0) {
        }
        // _exit skips the exit handlers and static destructors copied from the parent, and no
        // destructor in the child runs either.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies before answering ends the pipe; read then
    // returns 0 and m_ok becomes false, where it would otherwise wait for ever.
    close(ready[1]);
    close(release[0]);
    m_release = release[1];
    char answer = '0';
    m_ok = m_pid > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
}

ChildHolder::~ChildHolder()
{
    // Closing comes first: the child waits for this pipe to end, so waiting for the child
    // beforehand would hang.
    if (m_release >= 0)
        close(m_release);
    if (m_pid > 0)
        waitpid(m_pid, nullptr, 0);
}

namespace {

// The file is opened outside the try, so a file that cannot be opened prints neither word and
// counts as not locked. A second argument makes the script keep the lock until its input ends.
const char* const kLockScript =
    "import fcntl, os, sys\n"
    "fd = os.open(sys.argv[1], os.O_RDWR)\n"
    "try:\n"
    "    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
    "    print(\"locked\", flush=True)\n"
    "except OSError:\n"
    "    print(\"busy\", flush=True)\n"
    "if len(sys.argv) > 2:\n"
    "    sys.stdin.read()\n";

// Fits only text without a single quote, which would end the quoting early; the script above uses
// double quotes throughout.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

}  // namespace

PythonLockf::PythonLockf(const std::string& path)
{
    int input[2], output[2];
    if (pipe(input) != 0)
        return;
    if (pipe(output) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    fflush(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // Holds the lock until its standard input ends.
        dup2(input[0], 0);
        dup2(output[1], 1);
        close(input[0]);
        close(input[1]);
        close(output[0]);
        close(output[1]);
        // After -c the script sees three arguments ("-c", the path and "hold"), and the third
        // makes it stay. execl returns only when it fails, and 127 then ends the child.
        execl("/usr/bin/python3", "python3", "-c", kLockScript, path.c_str(), "hold", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    m_release = input[1];
    char line[16] = {0};
    ssize_t got = 0;
    size_t used = 0;
    // The newline is stored but not counted, so the text compared below is "locked\n". Reading
    // stops at 15 characters, which leaves the closing zero in place, or when the script ends
    // without an answer.
    while (used < sizeof line - 1 && (got = read(output[0], line + used, 1)) == 1 && line[used] != '\n')
        ++used;
    close(output[0]);
    m_ok = m_pid > 0 && std::string(line) == "locked\n";
}

PythonLockf::~PythonLockf()
{
    if (m_release >= 0)
        close(m_release);
    // The lock is certainly gone only once the process has ended, so a test may lock the file
    // itself after this.
    if (m_pid > 0)
        waitpid(m_pid, nullptr, 0);
}

bool PythonCanLock(const std::string& path)
{
    // The probe needs a process of its own, as fcntl locks never conflict within one process.
    // Without the second argument the script ends at once, and its lock goes with it.
    const std::string command = "/usr/bin/python3 -c " + Quoted(kLockScript) + " " + Quoted(path);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[16] = {0};
    const bool locked = fgets(line, sizeof line, pipe) != nullptr && std::string(line) == "locked\n";
    pclose(pipe);
    return locked;
}

}  // namespace tbltest
