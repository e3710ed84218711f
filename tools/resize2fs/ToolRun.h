#pragma once
// Running one of the host's e2fsprogs tools by its argument vector (never through a
// shell), with its output handed over line by line and its progress characters one by
// one.
#include <functional>
#include <string>
#include <vector>

// Full path of a host tool in the system folders; empty when it is missing.
std::string hostToolPath(const std::string& name);

struct ToolOutput {
    std::function<void(const std::string& line)> line;  // each output line
    std::function<void(char c)> character;               // every character as it comes
};

// Runs argv (argv[0] a full path) with standard output and error joined; the exit code,
// or -1 when it could not be run or did not end normally.
int runHostTool(const std::vector<std::string>& argv, const ToolOutput& output);
