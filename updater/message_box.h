#pragma once

#include <string>

namespace mercavo::updater {

// An information box with one OK button (MessageBoxW on Windows, a GTK dialog elsewhere); returns
// after the user closes it. False, with nothing shown, when there is no display to show it on.
bool ShowMessage(const std::string& caption, const std::string& text);

}  // namespace mercavo::updater
