#pragma once
#include <string>
#include <vector>

namespace mercavo {

struct CommandLine {
    std::string host = "0.0.0.0";
    long long port = 49321;
    long long tlsPort = 0;
    std::string data;
    bool desktop = true;
    std::string restore;  // -restaurar: a database copy to put in place before starting
};

// Thrown for -h (exitStatus 0) and for a bad command line (exitStatus 2). `message` is what goes
// to standard error before the usage text (empty for -h).
struct CommandLineExit {
    int exitStatus;
    std::string message;
};

// Options take one or two dashes, as name=value or name followed by its value; the boolean
// `desktop` only as -desktop or -desktop=true|false. Parsing stops at the first non-option.
CommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

}  // namespace mercavo
