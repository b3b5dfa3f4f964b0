#pragma once
// The browsers that show Mercavo's window when the embedded one is not there.
#include <string>
#include <vector>

namespace mercavo::platform {

// Where a Chromium-family browser that can open an application window (--app) may be installed,
// in the order to try them. Linux: chromium, Chrome and Edge in /usr/bin. Windows: Edge in the
// 32-bit then the 64-bit program folder, Chrome in the 64-bit then the 32-bit program folder,
// then Chrome installed for the current user.
std::vector<std::string> appBrowserCandidates();

// Opens the address in the user's default browser (xdg-open; rundll32 url.dll,FileProtocolHandler
// on Windows) without watching it. Throws std::runtime_error when that cannot be started.
void openInDefaultBrowser(const std::string& address);

}  // namespace mercavo::platform
