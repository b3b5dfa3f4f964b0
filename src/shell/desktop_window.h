#pragma once
#include <string>

#include "config/config.h"
#include "platform/process.h"

namespace mercavo {

// The window's own browser profile: "ventana" in the data folder (0700).
std::string windowProfileDir(const Config& cfg);

// The embedded window. Returns true when it was opened and has now been closed by the user,
// false when it could not be opened.
bool runNativeWindow(const std::string& title, const std::string& address, const std::string& profileDir);

// A browser in application mode with the window's profile, or else the default browser.
// Returns the browser's process to watch, or kNoProcess when there is nothing to watch.
platform::ProcessHandle launchDesktopWindow(const std::string& address, const std::string& profileDir);

// For a second start on a data folder in use: opens, in a browser, the window of the Mercavo that
// already runs there, at the address it left in the instance lock file (waiting a few seconds for
// one that is still starting), and returns without watching it.
void openRunningInstanceWindow(const Config& cfg);

}  // namespace mercavo
