// The table layer over the xBase kit: 100,000 records written by
// WriteRecordToDatabase in 100 transactions of 1,000 (through a scoped
// holder, as the user directory saves), and 100,000 random records read by
// SeekByRecordID and ReadCurrentRecord; each beside the same work done
// with the kit's calls directly, as tools/qscmxbasebench does it (its
// append and seek loops), so that the pair gives the layer's cost.
//
//   build/rel/bench/TableLayerBench [--benchmark_filter=...]
//
// The tables live in a fresh folder under TMPDIR (or /tmp).
#include "CbDbTblGeneric.h"
#include "CodeBaseUtils.h"
#include "CurrentDBConnectionMgr.h"
#include "DbConnection.h"
#include "ItemWithDBRecordId.h"
#include "VKDateTime.h"
#include "XBase.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Must divide evenly by kTransactions: each transaction writes kRows / kTransactions = 1,000 rows,
// and both write functions finally compare the record count with kRows.
constexpr long kRows = 100000;
constexpr long kTransactions = 100;

// The entry with a null name ends the array, as the kit gets no count. The layer and the direct
// kit calls share these columns, so both sides write the same record layout.
const FIELD4INFO kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Name", 'C', 30, 0, 0}, {"Amount", 'N', 10, 0, 0},
    {"Stamp", 'T', 8, 0, 0},     {nullptr, 0, 0, 0, 0},
};
const TAG4INFO kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

struct CBenchRecord : public CItemWithDBRecordId
{
    CKRString name;
    long amount = 0;
    CVKDateTime stamp;
};

// Connects the benchmark's three columns to the generic table: the field objects are bound by
// column name, then each record is written and read through them. The record id has no field
// object here; reading takes it from GetRecordID.
class CBenchTbl : public CCbDbTblGeneric
{
public:
    bool Initialize(CCurrentDBConnectionMgr* manager) override
    {
        return InitializeTblGeneric(manager, "B", kColumns, kTags);
    }
    bool MemoFileUsed() override { return false; }
    bool InitializeAllFieldObjects() override
    {
        // Name and Amount are kept in variables so that all three bindings are tried even when one
        // fails; joining the calls with && would stop at the first failure.
        const bool name = InitializeFieldObject(m_name, "Name");
        const bool amount = InitializeFieldObject(m_amount, "Amount");
        return InitializeFieldObject(m_stamp, "Stamp") && name && amount;
    }
    using CCbDbTblGeneric::WriteEachField;
    bool WriteEachField(const CItemWithDBRecordId& item, unsigned int) override
    {
        // The cast is unchecked, so this table must only be given CBenchRecord objects; the same
        // holds for ReadEachField.
        const auto& record = static_cast<const CBenchRecord&>(item);
        return m_name.SetStringFieldValue(record.name) && m_amount.SetLongFieldValue(record.amount) &&
               m_stamp.SetDateTimeFieldValue(record.stamp);
    }
    bool ReadEachField(CItemWithDBRecordId& item) override
    {
        auto& record = static_cast<CBenchRecord&>(item);
        record.m_nDBRecordID = GetRecordID();
        m_name.GetStringFieldValue(record.name);
        record.amount = m_amount.GetLongFieldValue();
        m_stamp.GetDateTimeFieldValue(record.stamp);
        return true;
    }

private:
    CKRField4 m_name, m_amount, m_stamp;
};

// A fresh folder, removed afterwards.
class Folder
{
public:
    Folder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qscm-tablebench-XXXXXX";
        // mkdtemp replaces the X's in the string itself, so the path is taken only after it
        // succeeds; on failure it stays empty.
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The same generator as tools/qscmxbasebench.
long NextRandom(long& state)
{
    // Needs a 64-bit long: the state is below 2^31, but the product can reach about 2^61. From 42
    // the next state is 1250496027, which the seek loops turn into record id 96028.
    state = (state * 1103515245 + 12345) % 2147483648L;
    return state;
}

// The layer's side: a connection, its manager and the table.
struct Layer
{
    // The manager gets a pointer to the connection and the table one to the manager. The members
    // are declared in that order, so the table is destroyed first and the connection last.
    explicit Layer(const std::string& directory)
    {
        connection.Initialize(CKRString(directory.c_str()), false);
        manager.SetCurrentDBConnection(&connection, kDbTypeXBase);
        table.Initialize(&manager);
    }
    CCbDbConnection connection;
    CCurrentDBConnectionMgr manager;
    CBenchTbl table;
};

bool LayerWrite(const std::string& directory)
{
    Layer layer(directory);
    if (!layer.table.CreateTable())
        return false;
    CBenchRecord record;
    record.stamp = CVKDateTime(2024, 3, 1, 12, 34, 56);
    long id = 0;
    for (long t = 0; t < kTransactions; ++t) {
        // A new holder for each transaction; it goes out of scope at the end of the pass, after
        // the commit, or on an early return.
        CDBConnectionSmartPtr holder;
        unsigned char unused = 0;
        holder.GetDBConnection(&layer.manager, kDbTypeXBase, 0, unused);
        if (!holder.StartTransaction())
            return false;
        for (long row = 0; row < kRows / kTransactions; ++row) {
            // Raised before use, so the numbers run from 1 to 100,000 across all transactions.
            // Here it only shapes the name and the amount; the record's own id is not set in this
            // loop.
            ++id;
            record.name = CKRString(("name " + std::to_string(id)).c_str());
            record.amount = id % 1000;
            if (!layer.table.WriteRecordToDatabase(record, nullptr, 0))
                return false;
        }
        if (!holder.CommitTransaction())
            return false;
    }
    return layer.table.RecordCount() == kRows;
}

// qscmxbasebench's append, in the same transactions.
bool KitWrite(const std::string& directory)
{
    CODE4 code;
    code4initLow(&code, nullptr, kXbKitVersion, kXbContextSize, 0);
    DATA4* data = d4create(&code, (directory + "/B.KRT").c_str(), kColumns, nullptr);
    // The order of the test matters: the index is created only when the table exists.
    if (data == nullptr || i4create(data, (directory + "/B.KRI").c_str(), kTags) == nullptr)
        return false;
    FIELD4* idField = d4field(data, "idRecord");
    FIELD4* name = d4field(data, "Name");
    FIELD4* amount = d4field(data, "Amount");
    FIELD4* stamp = d4field(data, "Stamp");
    long id = 0;
    for (long t = 0; t < kTransactions; ++t) {
        if (code4tranStart(&code) != 0)
            return false;
        for (long row = 0; row < kRows / kTransactions; ++row) {
            ++id;
            // The kit's append has a fixed order: start it, blank the record, assign the fields,
            // then append, which writes the record and its index key.
            if (d4appendStart(data, 0) != 0)
                return false;
            d4blank(data);
            f4assignLong(idField, id, -1, false);
            f4assign(name, ("name " + std::to_string(id)).c_str());
            f4assignLong(amount, id % 1000, -1, false);
            // The same moment that LayerWrite stores, 1 March 2024 12:34:56, in the kit's text
            // form.
            f4assignDateTime(stamp, "2024030112:34:56");
            if (d4append(data) != 0)
                return false;
        }
        if (code4tranCommit(&code) != 0)
            return false;
    }
    // Counted before d4close, since data must not be used after it.
    const bool all = dfile4recCount(d4dataFile(data)) == kRows;
    return d4close(data) == 0 && all;
}

// The table both seek benchmarks read, written once.
const std::string& SeekTable()
{
    // The folder has to come before made, whose initializer writes the table into it. Both statics
    // are set up once, and the folder is removed when the process ends.
    static Folder folder;
    static const bool made = LayerWrite(folder.path());
    (void)made;
    return folder.path();
}

long long LayerSeek(const std::string& directory)
{
    Layer layer(directory);
    if (!layer.table.OpenTable(false))
        return -1;
    CBenchRecord record;
    // KitSeek starts from the same seed, so both sides look up the same ids in the same order.
    long state = 42;
    long long sum = 0;
    bool found = false;
    for (long i = 0; i < kRows; ++i) {
        const unsigned int id = static_cast<unsigned int>(NextRandom(state) % kRows + 1);
        // The sum gives the reads a result that is used: id 96028 adds 28 for the amount and 10
        // for "name 96028". It cannot be negative, which leaves -1 free to mean that the open
        // failed.
        if (layer.table.SeekByRecordID(id, &found) && found && layer.table.ReadCurrentRecord(record))
            sum += record.amount + record.name.GetLength();
    }
    return sum;
}

long long KitSeek(const std::string& directory)
{
    CODE4 code;
    code4initLow(&code, nullptr, kXbKitVersion, kXbContextSize, 0);
    DATA4* data = d4open(&code, (directory + "/B.KRT").c_str());
    if (data == nullptr || i4open(data, (directory + "/B.KRI").c_str(), kTags) == nullptr)
        return -1;
    // d4seekDouble searches the selected tag, so the record id tag must be selected first.
    d4tagSelect(data, d4tag(data, "tRecordId"));
    FIELD4* name = d4field(data, "Name");
    FIELD4* amount = d4field(data, "Amount");
    FIELD4* stamp = d4field(data, "Stamp");
    long state = 42;
    long long sum = 0;
    for (long i = 0; i < kRows; ++i) {
        if (d4seekDouble(data, static_cast<double>(NextRandom(state) % kRows + 1)) == 0) {
            std::string text = f4str(name);
            // The kit returns the field padded with blanks to its width of 30, so they are cut off
            // before counting. For an all-blank name find_last_not_of gives npos, npos + 1 is 0,
            // and the whole text is erased.
            text.erase(text.find_last_not_of(' ') + 1);
            sum += f4long(amount) + static_cast<long long>(text.size());
            // The stamp is fetched although the sum does not need it, because the layer's
            // ReadEachField reads it for each record too.
            benchmark::DoNotOptimize(f4str(stamp));
        }
    }
    d4close(data);
    return sum;
}

// The function is a template argument, so both sides run through the same loop and differ only in
// the call.
template <bool (*Write)(const std::string&)>
void BM_Write(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets a new, empty folder, so the table is always created from nothing;
        // making the folder is not timed.
        Folder folder;
        state.ResumeTiming();
        if (!Write(folder.path()))
            state.SkipWithError("the write failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

template <long long (*Seek)(const std::string&)>
void BM_Seek(benchmark::State& state)
{
    // Fetched before the loop, so that writing the table on first use is not timed.
    const std::string& directory = SeekTable();
    for (auto _ : state) {
        const long long sum = Seek(directory);
        if (sum < 0)
            state.SkipWithError("the open failed");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_Write<LayerWrite>)->Name("LayerWriteRecordToDatabase_100x1000")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Write<KitWrite>)->Name("KitAppend_100x1000")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seek<LayerSeek>)->Name("LayerSeekByRecordID_100000")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Seek<KitSeek>)->Name("KitSeekDouble_100000")->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
