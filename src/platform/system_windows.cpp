#include "platform/system.h"

#include <cstdlib>
#include <filesystem>

#include "platform/windows_text.h"

namespace mercavo::platform {

const char* const kUpdaterFileName = "Mercavo-Actualizador.exe";

std::string executableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);  // cut short: try a longer buffer
    }
    // Through links and junctions to the real file, like /proc/self/exe on Linux.
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
    return narrow((ec ? std::filesystem::path(path) : resolved).parent_path().native());
}

std::string hostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) return "";
    return narrow(std::wstring_view(name, size));
}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
    // The C runtime's copy (getenv) and the process's (GetEnvironmentVariableW, inherited by the
    // programs started with CreateProcessW) are two tables on Windows; _wputenv_s sets both.
    _wputenv_s(widen(name).c_str(), widen(value).c_str());
}

}  // namespace mercavo::platform
