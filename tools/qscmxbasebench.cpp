// Driver of the xBase kit benchmark (bench/run_xbase_bench.sh): runs one
// operation per process on the table DIR/B.KRT (or DIR/U.KRT), so that it
// can be timed as a whole process beside the sqlite3 command line doing the
// same.
//
//   qscmxbasebench DIR append N   create B and append N rows in one transaction
//   qscmxbasebench DIR scan       read every row in file order
//   qscmxbasebench DIR seek N     N seeks of random ids through the id tag
//   qscmxbasebench DIR tx N       N transactions of ten appended rows each
//   qscmxbasebench DIR appends N  N rows appended to B, each on its own
//                                 (outside a transaction)
//   qscmxbasebench DIR users N    create U, a table with memo columns like
//                                 the user table, with N rows in one transaction
//   qscmxbasebench DIR open       open U as the user directory opens its
//                                 tables at start (index, pack, memo compress)
//                                 and count its rows
//
// Prints a checksum of what it read so that the work cannot be skipped.
#include "XBase.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const FIELD4INFO kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Name", 'C', 30, 0, 0}, {"Amount", 'N', 10, 0, 0},
    {"Stamp", 'T', 8, 0, 0},     {nullptr, 0, 0, 0, 0},
};
const TAG4INFO kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {nullptr, nullptr, nullptr, 0, 0},
};
const FIELD4INFO kUserColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Name", 'C', 30, 0, 0}, {"Login", 'M', 10, 0, 0},
    {"Notes", 'M', 10, 0, 0},    {nullptr, 0, 0, 0, 0},
};

int Fail(const char* what, CODE4& code)
{
    std::fprintf(stderr, "%s failed: %d\n", what, code.errorCode);
    return 1;
}

// The columns, bound once as the table layer binds its field wrappers.
struct Columns
{
    explicit Columns(DATA4* data)
        : id(d4field(data, "idRecord")), name(d4field(data, "Name")), amount(d4field(data, "Amount")),
          stamp(d4field(data, "Stamp"))
    {
    }
    FIELD4* id;
    FIELD4* name;
    FIELD4* amount;
    FIELD4* stamp;
};

bool Append(DATA4* data, const Columns& columns, long id)
{
    if (d4appendStart(data, 0) != 0)
        return false;
    d4blank(data);
    f4assignLong(columns.id, id, -1, false);
    f4assign(columns.name, ("name " + std::to_string(id)).c_str());
    f4assignLong(columns.amount, id % 1000, -1, false);
    f4assignDateTime(columns.stamp, "2024030112:34:56");
    return d4append(data) == 0;
}

// The same generator as the SQL of the benchmark script.
long NextRandom(long& state)
{
    state = (state * 1103515245 + 12345) % 2147483648L;
    return state;
}

// Creates U with count rows: an id, a name and a login memo (the notes
// memo empty), in one transaction.
int CreateUsers(CODE4& code, const std::string& dir, long count)
{
    DATA4* data = d4create(&code, (dir + "/U.KRT").c_str(), kUserColumns, nullptr);
    if (data == nullptr || i4create(data, (dir + "/U.KRI").c_str(), kTags) == nullptr)
        return Fail("create", code);
    if (code4tranStart(&code) != 0)
        return Fail("code4tranStart", code);
    FIELD4* id = d4field(data, "idRecord");
    FIELD4* name = d4field(data, "Name");
    FIELD4* login = d4field(data, "Login");
    for (long i = 1; i <= count; ++i) {
        if (d4appendStart(data, 0) != 0)
            return Fail("append", code);
        d4blank(data);
        f4assignLong(id, i, -1, false);
        f4assign(name, ("user " + std::to_string(i)).c_str());
        const std::string text = "login" + std::to_string(i);
        f4memoAssignN(login, text.data(), text.size());
        if (d4append(data) != 0)
            return Fail("append", code);
    }
    if (code4tranCommit(&code) != 0)
        return Fail("code4tranCommit", code);
    std::printf("%ld\n", dfile4recCount(d4dataFile(data)));
    return d4close(data) == 0 ? 0 : Fail("close", code);
}

// Opens U as the user directory does at start: its index with the tag list,
// pack and memo compress (nothing to drop here), then the row count.
int OpenUsers(CODE4& code, const std::string& dir)
{
    DATA4* data = d4open(&code, (dir + "/U.KRT").c_str());
    if (data == nullptr || i4open(data, (dir + "/U.KRI").c_str(), kTags) == nullptr)
        return Fail("open", code);
    if (d4pack(data) != 0 || d4memoCompress(data) != 0)
        return Fail("pack", code);
    d4tagSelect(data, d4tag(data, "tRecordId"));
    if (d4bottom(data) != 0)
        return Fail("bottom", code);
    std::printf("%ld\n", dfile4recCount(d4dataFile(data)));
    return d4close(data) == 0 ? 0 : Fail("close", code);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR append|scan|seek|tx|appends|users|open [N]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string operation = argv[2];
    const long count = argc > 3 ? std::atol(argv[3]) : 0;
    const std::string dataPath = dir + "/B.KRT";
    const std::string indexPath = dir + "/B.KRI";
    CODE4 code;
    if (code4initLow(&code, nullptr, kXbKitVersion, kXbContextSize, 0) != 0)
        return Fail("code4initLow", code);

    if (operation == "users")
        return CreateUsers(code, dir, count);
    if (operation == "open")
        return OpenUsers(code, dir);
    if (operation == "append") {
        DATA4* data = d4create(&code, dataPath.c_str(), kColumns, nullptr);
        if (data == nullptr || i4create(data, indexPath.c_str(), kTags) == nullptr)
            return Fail("create", code);
        if (code4tranStart(&code) != 0)
            return Fail("code4tranStart", code);
        const Columns columns(data);
        for (long id = 1; id <= count; ++id)
            if (!Append(data, columns, id))
                return Fail("append", code);
        if (code4tranCommit(&code) != 0)
            return Fail("code4tranCommit", code);
        std::printf("%ld\n", dfile4recCount(d4dataFile(data)));
        return d4close(data) == 0 ? 0 : Fail("close", code);
    }

    DATA4* data = d4open(&code, dataPath.c_str());
    if (data == nullptr || i4open(data, indexPath.c_str()) == nullptr)
        return Fail("open", code);
    const Columns columns(data);
    FIELD4* name = columns.name;
    FIELD4* amount = columns.amount;
    long long sum = 0;
    if (operation == "scan") {
        long rows = 0;
        for (int result = d4top(data); result == 0; result = d4skip(data, 1)) {
            sum += f4long(amount);
            sum += static_cast<long long>(std::string(f4str(name)).find_last_not_of(' ') + 1);
            ++rows;
        }
        std::printf("%ld %lld\n", rows, sum);
    } else if (operation == "seek") {
        const long rows = dfile4recCount(d4dataFile(data));
        d4tagSelect(data, d4tag(data, "tRecordId"));
        long state = 42;
        long found = 0;
        for (long i = 0; i < count; ++i) {
            if (d4seekDouble(data, static_cast<double>(NextRandom(state) % rows + 1)) == 0) {
                ++found;
                sum += f4long(amount);
            }
        }
        std::printf("%ld %lld\n", found, sum);
    } else if (operation == "appends") {
        long id = dfile4recCount(d4dataFile(data));
        for (long row = 0; row < count; ++row)
            if (!Append(data, columns, ++id))
                return Fail("append", code);
        std::printf("%ld\n", dfile4recCount(d4dataFile(data)));
    } else if (operation == "tx") {
        long id = dfile4recCount(d4dataFile(data));
        for (long t = 0; t < count; ++t) {
            if (code4tranStart(&code) != 0)
                return Fail("code4tranStart", code);
            for (int row = 0; row < 10; ++row)
                if (!Append(data, columns, ++id))
                    return Fail("append", code);
            if (code4tranCommit(&code) != 0)
                return Fail("code4tranCommit", code);
        }
        std::printf("%ld\n", dfile4recCount(d4dataFile(data)));
    } else {
        std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
        return 2;
    }
    return d4close(data) == 0 ? 0 : Fail("close", code);
}
