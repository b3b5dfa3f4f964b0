// The Windows side of the test Process: CreateProcessW with the child's standard error in a
// temporary file, its own console group (so a Ctrl+Break reaches it alone), and its handle.
#include "process.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/process.h"
#include "platform/windows_text.h"

namespace mercavo::test {
namespace {

using platform::narrow;
using platform::widen;

// process_ is a plain integer in the header, which therefore needs no windows.h; this turns it
// back into the handle.
HANDLE handleOf(std::intptr_t process) { return reinterpret_cast<HANDLE>(process); }

// This process's environment with `extra` added or replacing, as a CreateProcessW block, sorted
// by name as Windows keeps it.
std::wstring environmentBlock(const std::map<std::string, std::string>& extra) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings closed by an empty one, so the step is the
        // length plus one.
        for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
            std::string entry = narrow(e);
            // Names such as "=C:" (a drive's folder) start with '='.
            auto eq = entry.find('=', 1);
            // Because the search began at index 1, "=C:=C:\dir" yields the name "=C:" rather than
            // an empty one.
            if (!extra.count(entry.substr(0, eq))) entries.push_back(e);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [k, v] : extra) entries.push_back(widen(k + "=" + v));
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) < 0;
    });
    std::wstring out;
    // Each entry brings its own NUL and the last line adds the closing one: "A=1" and "B=2" become
    // "A=1\0B=2\0\0".
    for (const auto& e : entries) out += e + L'\0';
    return out + L'\0';
}

}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extraEnv) {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    // With 0 as the unique number, GetTempFileNameW picks a free name and also creates the file,
    // so the log is opened below with OPEN_EXISTING.
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"mcv", 0, name))
        throw std::runtime_error("GetTempFileName");
    logPath_ = narrow(name);

    // TRUE makes the handles opened with this structure inheritable. The child gets them only
    // because CreateProcessW is also told to pass handles on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The sharing flags matter while the child still holds the log: output() must be able to open
    // it for reading at the same time.
    platform::ScopedHandle log(CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // One handle serves as both standard input, which reads as empty, and standard output, which
    // is discarded.
    platform::ScopedHandle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &inherit, OPEN_EXISTING, 0, nullptr));
    if (!log.valid() || !null.valid()) throw std::runtime_error("CreateFile for the child's streams");

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null.get();
    si.hStdOutput = null.get();
    si.hStdError = log.get();
    // CreateProcessW may write into its command line, so it gets a modifiable string of its own
    // instead of a constant.
    std::wstring commandLine = widen(platform::windowsCommandLine(path, args));
    // The block holds wide characters, which CREATE_UNICODE_ENVIRONMENT announces below; without
    // that flag Windows would read it as ANSI text.
    std::wstring env = environmentBlock(extraEnv);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(widen(path).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        throw std::runtime_error("CreateProcess " + path + ": " + platform::systemErrorText(GetLastError()));
    // The thread handle has no further use. The process handle stays open until the destructor,
    // which keeps the process id and exit code available after the child has ended.
    CloseHandle(pi.hThread);
    process_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
}

long Process::pid() const { return static_cast<long>(GetProcessId(handleOf(process_))); }

Process::~Process() {
    if (!done_) {
        // TerminateProcess merely starts the termination, so the wait must follow; the child's own
        // handle to the log is gone before the file is deleted. 137 is the value the POSIX side
        // reports for SIGKILL, 128 + 9.
        TerminateProcess(handleOf(process_), 137);
        WaitForSingleObject(handleOf(process_), INFINITE);
    }
    CloseHandle(handleOf(process_));
    DeleteFileW(widen(logPath_).c_str());
}

std::string Process::output() const { return readAll(logPath_); }

bool Process::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (output().find(text) != std::string::npos) return true;
        if (!done_) {
            // A time-out of 0 makes this a poll. The exit code is read only after the handle is
            // signalled, since a running process would report STILL_ACTIVE (259).
            if (WaitForSingleObject(handleOf(process_), 0) == WAIT_OBJECT_0) {
                DWORD code = 0;
                GetExitCodeProcess(handleOf(process_), &code);
                // The loop goes round once more after this, so text written just before the exit
                // is still found.
                done_ = true;
                status_ = static_cast<int>(code);
            }
        } else {
            return output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Process::signal(int sig) {
    if (done_) return;
    if (sig == 9) {  // SIGKILL, which Windows headers do not name
        TerminateProcess(handleOf(process_), 137);
        return;
    }
    // Mercavo's hidden window (platform/stop_signals) takes WM_CLOSE as a stop request, as it
    // takes the installer's or the session's; a child without it gets a Ctrl+Break, which reaches
    // it alone since it leads its own console group.
    struct Search {
        DWORD pid;
        HWND window;
    } search{GetProcessId(handleOf(process_)), nullptr};
    // The callback must convert to a plain function pointer, so it captures nothing and reaches
    // search through the LPARAM. Returning FALSE ends the enumeration early. The owner check
    // leaves alone a window of the same class that belongs to another process.
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[32] = {};
            GetClassNameW(window, name, 32);
            if (owner != s->pid || std::wstring_view(name) != L"MercavoStop") return TRUE;
            s->window = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    // Neither branch waits for the child to react; callers follow up with wait.
    if (search.window)
        PostMessageW(search.window, WM_CLOSE, 0, 0);
    else
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, search.pid);
}

int Process::wait(std::chrono::milliseconds timeout) {
    if (!done_) {
        // Blocks on the handle instead of polling, so it returns as soon as the child ends. On
        // time-out status_ stays -1, and later calls return -1 too.
        if (WaitForSingleObject(handleOf(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
            TerminateProcess(handleOf(process_), 137);
            WaitForSingleObject(handleOf(process_), INFINITE);
            done_ = true;
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(handleOf(process_), &code);
        done_ = true;
        // Codes above the int range turn negative: 0xC0000005, an access violation, becomes
        // -1073741819.
        status_ = static_cast<int>(code);
    }
    return status_;
}

}  // namespace mercavo::test
