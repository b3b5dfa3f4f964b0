#pragma once

#include <string>

namespace mercavo::updater {

// A GTK information dialog with one OK button; returns after the user closes it. False, with
// nothing shown, when there is no display to show it on.
bool ShowGtkMessage(const std::string& caption, const std::string& text);

}  // namespace mercavo::updater
