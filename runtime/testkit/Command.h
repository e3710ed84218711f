#pragma once
// Running outside programs from tests: arguments as an argv vector (no shell), standard
// input from a string, standard output and error captured, a time-out that ends the
// program. Tools are looked up in PATH and the system folders; a missing tool fails
// the running test with a message naming the Debian package that brings it.
#include <string>
#include <vector>

namespace testkit {

struct CommandResult {
    bool started = false;   // the program could be started
    int exitCode = -1;      // exit status; -1 when it did not exit normally
    bool timedOut = false;  // ended by the time-out
    std::string out, err;
    std::string commandLine;  // for messages
    bool ok() const { return started && exitCode == 0; }
    // Command line, exit code and standard error, for failure messages.
    std::string describe() const;
};

struct CommandOptions {
    std::string input;             // written to the program's standard input
    std::vector<std::string> env;  // "NAME=value" entries added to (or replacing in) the environment
    unsigned timeoutMs = 60000;
};

CommandResult runCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Full path of a program in PATH, /usr/sbin, /sbin, /usr/bin or /bin; empty when missing.
std::string findTool(const std::string& name);
// The Debian package that provides a tool the tests use (empty when unknown).
std::string toolPackage(const std::string& name);
// True when the tool is there; otherwise fails the current test (ADD_FAILURE) naming
// the package to install.
bool requireTool(const std::string& name);
// runCommand with argv[0] resolved by requireTool; started is false when it is missing.
CommandResult runTool(std::vector<std::string> argv, const CommandOptions& options = {});

}  // namespace testkit
