#pragma once
// Starting other programs: detached (the updater, the default browser) or watched (a browser
// window).
#include <cstdint>
#include <string>
#include <vector>

namespace mercavo::platform {

// A watched program: its process id on POSIX, its process handle on Windows (kept open until this
// process ends, so that waiting and killing never meet a reused id).
using ProcessHandle = std::intptr_t;
inline constexpr ProcessHandle kNoProcess = -1;

// Starts a program with no console or terminal (its window hidden, unless showWindow) and lets it
// go: it is never waited for and outlives this process. Throws std::runtime_error with the
// system's reason when it cannot be started.
void startDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   bool showWindow = false);

// Starts a program to be watched; returns its process, or kNoProcess when it could not be started.
ProcessHandle startWatched(const std::string& path, const std::vector<std::string>& args);
// Waits for a watched program to end.
void waitFor(ProcessHandle process);
void kill(ProcessHandle process);

// The command line that a Windows program splits back into exactly `program` and `args`
// (CommandLineToArgvW and the C runtime's rules: quotes around arguments with spaces, tabs or
// quotes, or empty ones; backslashes doubled only before a quote). Pure text, so it is tested on
// every system.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace mercavo::platform
