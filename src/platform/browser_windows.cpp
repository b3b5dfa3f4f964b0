#include "platform/browser.h"

#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "platform/windows_text.h"

namespace mercavo::platform {
namespace {

// The folder an environment variable names joined with the parts; empty when it is not set.
std::string underVariable(const wchar_t* variable, std::initializer_list<const wchar_t*> parts) {
    const wchar_t* base = _wgetenv(variable);
    if (!base || !*base) return "";
    std::filesystem::path path(base);
    for (const wchar_t* part : parts) path /= part;
    return narrow(path.native());
}

}  // namespace

std::vector<std::string> appBrowserCandidates() {
    std::vector<std::string> candidates;
    for (std::string path : {
             underVariable(L"ProgramFiles(x86)", {L"Microsoft", L"Edge", L"Application", L"msedge.exe"}),
             underVariable(L"ProgramFiles", {L"Microsoft", L"Edge", L"Application", L"msedge.exe"}),
             underVariable(L"ProgramFiles", {L"Google", L"Chrome", L"Application", L"chrome.exe"}),
             underVariable(L"ProgramFiles(x86)", {L"Google", L"Chrome", L"Application", L"chrome.exe"}),
             underVariable(L"LocalAppData", {L"Google", L"Chrome", L"Application", L"chrome.exe"}),
         })
        if (!path.empty()) candidates.push_back(std::move(path));
    return candidates;
}

void openInDefaultBrowser(const std::string& address) {
    // Shown, not hidden: rundll32 hands its show state on to the browser it opens.
    startDetached("rundll32", {"url.dll,FileProtocolHandler", address}, "", true);
}

}  // namespace mercavo::platform
