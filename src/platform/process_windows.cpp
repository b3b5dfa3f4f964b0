// The Windows side of platform/process.h: CreateProcessW with a quoted command line.
#include "platform/process.h"

#include <stdexcept>

#include "platform/windows_text.h"

namespace mercavo::platform {
namespace {

// Starts the program; the caller owns both handles of `pi`. Without a folder in `path` Windows
// looks for it (and its ".exe") in the system folders and PATH, as for "rundll32".
bool start(const std::string& path, const std::vector<std::string>& args, const std::string& workDir, DWORD flags,
           WORD show, PROCESS_INFORMATION& pi) {
    std::wstring commandLine = widen(windowsCommandLine(path, args));
    std::wstring dir = widen(workDir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    // No handle is inherited: the instance lock and the listeners stay this process's alone.
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi);
}

}  // namespace

void startDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   bool showWindow) {
    PROCESS_INFORMATION pi{};
    // No console of its own or of ours, its own Ctrl+C group: nothing this process does or
    // suffers reaches it.
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    if (!start(path, args, workDir, flags, showWindow ? SW_SHOWNORMAL : SW_HIDE, pi))
        throw systemError("CreateProcess", path);
    // Released at once: never waited for.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

ProcessHandle startWatched(const std::string& path, const std::vector<std::string>& args) {
    PROCESS_INFORMATION pi{};
    if (!start(path, args, "", CREATE_NEW_PROCESS_GROUP, SW_SHOWNORMAL, pi)) return kNoProcess;
    CloseHandle(pi.hThread);
    return reinterpret_cast<ProcessHandle>(pi.hProcess);
}

void waitFor(ProcessHandle process) {
    if (process != kNoProcess) WaitForSingleObject(reinterpret_cast<HANDLE>(process), INFINITE);
}

void kill(ProcessHandle process) {
    if (process != kNoProcess) TerminateProcess(reinterpret_cast<HANDLE>(process), 1);
}

}  // namespace mercavo::platform
