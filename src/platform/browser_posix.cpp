/*
 * Lists browsers by fixed path without checking that they exist, and hands an address to xdg-open
 * through startDetached.
 */
#include "platform/browser.h"

#include "platform/process.h"

namespace mercavo::platform {

std::vector<std::string> appBrowserCandidates() {
    return {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome", "/usr/bin/microsoft-edge"};
}

void openInDefaultBrowser(const std::string& address) { startDetached("/usr/bin/xdg-open", {address}, "/"); }

}  // namespace mercavo::platform
