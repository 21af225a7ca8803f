// Runs a Python script under /usr/bin/python3 (where Debian's modules
// load) over lines of input, for tests that hold a coder against an
// independent one. The script reads the file named by sys.argv[1] and
// prints one line per answer.
#pragma once

#include "FileTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> RunPythonOverLines(const char* script, const std::vector<std::string>& lines)
{
    ScratchDir dir;
    std::vector<std::string> answers;
    if (!dir.ok())
        return answers;
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    WriteBytes(dir / "input.txt", input);
    WriteBytes(dir / "check.py", script);
    const std::string command = "/usr/bin/python3 -W ignore " + (dir / "check.py") + " " + (dir / "input.txt");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return answers;
    std::string output;
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0)
        output.append(block, got);
    ::pclose(pipe);
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        answers.push_back(output.substr(start, end - start));
    return answers;
}

// Lower-case hex of bytes, the form the scripts read and print.
inline std::string HexOf(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
