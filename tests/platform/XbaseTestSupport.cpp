/*
 * Builds small tables with one fixed set of columns and tags, and turns tables into text that
 * tests can compare. Rows go in through AppendRow. They come back either through Canonical, which
 * reads them with the same d4 and f4 calls, or through Dbfread, which has a Python script read the
 * file on its own. Token keeps to the script's notation, so the two texts can be matched.
 * LogCapture is separate: while it lives, it gathers log records through one file-wide pointer.
 */
#include "XbaseTestSupport.h"

#include "KRLogSink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace xbtest {

namespace {

std::string Hex(const std::string& bytes)
{
    // Hex keeps the '|' and newline that Canonical uses as separators out of the values: "a|"
    // becomes "617c". Taking the bytes as unsigned char keeps both digit indexes within 0 to 15,
    // even for bytes from 0x80 up.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RightTrimmed(const char* text, size_t length)
{
    // Only the tail is cut, so leading blanks stay. The explicit length bounds the read, so the
    // text needs no terminator.
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0'))
        --length;
    return std::string(text, length);
}

// One value as dbf_dump.py writes it.
std::string Token(FIELD4* field)
{
    const char* bytes = f4ptr(field);
    const size_t width = f4len(field);
    switch (f4type(field)) {
    case 'C':
        return Hex(RightTrimmed(bytes, width));
    case 'N': {
        const std::string text = RightTrimmed(bytes, width);
        // A blank number trims to an empty string and gives "-", which keeps it apart from a
        // stored 0, written as "30". Going through f4long drops the padding: 12 right-aligned in
        // ten places gives "3132".
        if (text.find_first_not_of(' ') == std::string::npos)
            return "-";
        return Hex(std::to_string(f4long(field)));
    }
    case 'L':
        if (strchr("TtYy", bytes[0]) != nullptr)
            return "T";
        if (strchr("FfNn", bytes[0]) != nullptr)
            return "F";
        return "-";
    case 'T':
        return f4null(field) ? "-" : Hex(f4str(field));
    case 'M':
        return f4memoLen(field) == 0 ? "-" : Hex(std::string(f4memoPtr(field), f4memoLen(field)));
    default:
        return "?";
    }
}

}  // namespace

// A memory file system where there is one: the tests sync thousands of
// times, and what they show does not depend on the disk.
ScratchDir::ScratchDir() : m_dir("xbase-test", ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "") {}

std::string ReadFile(const std::string& path)
{
    // A file that can't be opened yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

Kit::Kit(bool readOnly)
{
    // A failed expectation is recorded but does not stop the constructor, so the settings below
    // are made either way.
    EXPECT_EQ(code4initLow(&code, nullptr, kXbKitVersion, kXbContextSize, 0), 0);
    code.safety = 1;
    code.autoOpen = 0;
    code.errOff = 1;
    code.readOnly = readOnly ? 1 : 0;
}

// The entry with a null name ends the list; Canonical's loop relies on it. The order here is also
// the column order of Canonical's text.
const FIELD4INFO kColumns[] = {
    {"idRecord", 'N', 10, 0, 0}, {"Name", 'C', 20, 0, 0}, {"Amount", 'N', 10, 0, 0},
    {"Flag", 'L', 1, 0, 0},      {"Stamp", 'T', 8, 0, 0}, {"Notes", 'M', 10, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

const TAG4INFO kTags[] = {
    {"tRecordId", "idRecord", nullptr, static_cast<short>(kXbErrUnique), 0},
    {"tAmount", "Amount", nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

DATA4* CreateTable(CODE4& code, const std::string& dir, const std::string& name)
{
    DATA4* data = d4create(&code, (dir + "/" + name + ".KRT").c_str(), kColumns, nullptr);
    if (data == nullptr)
        return nullptr;
    // The caller gets a table with its index or nullptr, never an open table without one. The data
    // file already created stays on disk.
    if (i4create(data, (dir + "/" + name + ".KRI").c_str(), kTags) == nullptr) {
        d4close(data);
        return nullptr;
    }
    return data;
}

DATA4* OpenTable(CODE4& code, const std::string& dir, const std::string& name)
{
    DATA4* data = d4open(&code, (dir + "/" + name + ".KRT").c_str());
    if (data == nullptr)
        return nullptr;
    if (i4open(data, (dir + "/" + name + ".KRI").c_str(), kTags) == nullptr) {
        d4close(data);
        return nullptr;
    }
    return data;
}

DATA4* CreateFixture(CODE4& code, const std::string& dir, const std::string& name)
{
    DATA4* data = CreateTable(code, dir, name);
    if (data == nullptr)
        return nullptr;
    // Ids 2, 3 and 4 share the amount 20, giving tAmount repeated keys, while the ids stay
    // distinct for the unique tRecordId.
    const long amounts[] = {10, 20, 20, 20, 30, 5};
    for (long id = 1; id <= 6; ++id)
        EXPECT_EQ(AppendRow(data, Row{id, "row" + std::to_string(id), amounts[id - 1], 'Y', "", "memo"}), 0);
    // The seek looks up an id, so tRecordId has to be selected first. Row 3 ends up deleted, and
    // the tag is deselected at the end so that the caller starts without an index order.
    d4tagSelect(data, d4tag(data, "tRecordId"));
    EXPECT_EQ(d4seekDouble(data, 3), 0);
    d4delete(data);
    EXPECT_EQ(d4top(data), 0);
    d4tagSelect(data, nullptr);
    return data;
}

void CopyTable(const std::string& fromDir, const std::string& name, const std::string& toDir,
               const std::string& newName)
{
    // Copies what is on disk at this moment. An extension missing at the source is skipped, and a
    // file of that name already at the target is left alone.
    for (const char* extension : {".KRT", ".FPT", ".KRI"})
        if (Exists(fromDir + "/" + name + extension))
            WriteFile(toDir + "/" + newName + extension, ReadFile(fromDir + "/" + name + extension));
}

void AssignRow(DATA4* data, const Row& row)
{
    f4assignLong(d4field(data, "idRecord"), row.id, -1, false);
    f4assign(d4field(data, "Name"), row.name.c_str());
    f4assignLong(d4field(data, "Amount"), row.amount, -1, false);
    // f4assign takes a terminated string, hence the second byte. Notes are passed with their
    // length instead, so they may hold zero bytes.
    const char flag[2] = {row.flag, 0};
    f4assign(d4field(data, "Flag"), flag);
    f4assignDateTime(d4field(data, "Stamp"), row.stamp.c_str());
    f4memoAssignN(d4field(data, "Notes"), row.notes.data(), row.notes.size());
}

int AppendRow(DATA4* data, const Row& row)
{
    int result = d4appendStart(data, 0);
    if (result != 0)
        return result;
    // Blanking comes between starting the record and filling it, so that nothing left in the
    // record buffer carries over into the new row.
    d4blank(data);
    AssignRow(data, row);
    return d4append(data);
}

std::string Canonical(DATA4* data)
{
    std::string fields = "FIELDS ";
    std::vector<FIELD4*> columns;
    // A column the table lacks is left out of both the header and the rows, so tables with fewer
    // columns can still be rendered.
    for (const FIELD4INFO* info = kColumns; info->name != nullptr; ++info) {
        FIELD4* field = d4field(data, info->name);
        if (field == nullptr)
            continue;
        fields += std::string(columns.empty() ? "" : ",") + f4name(field);
        columns.push_back(field);
    }
    std::string live, deleted;
    // Live rows come first and deleted ones last, each group in the order of the selected tag. The
    // fixture's third row therefore ends the text, as a line starting "D|33|726f7733|3230|T". The
    // walk moves the table's current record.
    for (int result = d4top(data); result == 0; result = d4skip(data, 1)) {
        std::string line = d4deleted(data) ? "D" : "L";
        for (FIELD4* field : columns)
            line += "|" + Token(field);
        (d4deleted(data) ? deleted : live) += line + "\n";
    }
    return fields + "\n" + live + deleted;
}

std::string CanonicalOf(const std::string& dir, const std::string& name)
{
    Kit kit;
    DATA4* data = d4open(&kit.code, (dir + "/" + name + ".KRT").c_str());
    // The error code becomes part of the text, so a failed open shows up in the comparison itself.
    if (data == nullptr)
        return "OPEN FAILED " + std::to_string(kit.code.errorCode);
    std::string text = Canonical(data);
    d4close(data);
    return text;
}

std::vector<std::string> Dbfread(const std::vector<std::string>& dataPaths)
{
    // The literals are joined at compile time, so QSCM_TEST_SOURCE_DIR must expand to a quoted
    // string.
    std::string command = "/usr/bin/python3 " QSCM_TEST_SOURCE_DIR "/platform/dbf_dump.py";
    for (const std::string& path : dataPaths)
        command += " '" + path + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, got);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    std::vector<std::string> tables;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A "TABLE " line starts the next entry and is itself dropped, as is anything printed
        // before the first one.
        if (line.rfind("TABLE ", 0) == 0)
            tables.emplace_back();
        else if (!tables.empty())
            tables.back() += line + "\n";
    }
    EXPECT_EQ(tables.size(), dataPaths.size()) << output;
    // Gives one entry per path even if the script failed or printed too little, so the single-path
    // overload can take element 0.
    tables.resize(dataPaths.size());
    return tables;
}

std::string Dbfread(const std::string& dataPath)
{
    return Dbfread(std::vector<std::string>{dataPath})[0];
}

std::string TableBytes(const std::string& dir, const std::string& name)
{
    std::string bytes;
    // The extension labels show which file differs. A missing file reads as an empty one here.
    for (const char* extension : {".KRT", ".FPT", ".KRI"})
        bytes += std::string(extension) + ":" + ReadFile(dir + "/" + name + extension) + "\n";
    return bytes;
}

namespace {

// The sink lambda captures nothing and finds its target here, so one LogCapture can be active at a
// time: a second takes over the lines, and its end stops capture altogether.
std::vector<std::string>* g_capture = nullptr;

}  // namespace

LogCapture::LogCapture()
{
    // The target is set before the sink is installed, and the destructor removes the sink before
    // clearing it. Each line is the level, a space and the text, such as "2 opened".
    g_capture = &m_lines;
    SetLogSink([](const KRLogRecord& record) {
        if (g_capture != nullptr)
            g_capture->push_back(std::to_string(record.level) + " " + record.text);
    });
}

LogCapture::~LogCapture()
{
    SetLogSink(KRLogSink());
    g_capture = nullptr;
}

}  // namespace xbtest
