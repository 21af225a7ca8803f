// What a shell command prints on its standard output, for tests that
// cross-check against an independent tool (Python's hashlib, ...).
#pragma once

#include <cstdio>
#include <string>

// The command's standard output (empty when it cannot be started).
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            out += line;
        ::pclose(pipe);
    }
    return out;
}
