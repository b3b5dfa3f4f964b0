#pragma once

#include <functional>
#include <string>

#include "updater/log.h"

namespace mercavo::updater {

inline constexpr const char* kNoticeCaption = "Actualización de Mercavo";

// The text of the message that announces a verified update.
std::string UpdateReadyText(const std::string& version);

// Shows an information message with a single OK button and returns once the user closed it;
// false when no message can be shown (no display).
using MessageBox = std::function<bool(const std::string& caption, const std::string& text)>;

// Tells the user that the installer of `version` is about to start; the log gets the message
// when there is no display to show it on.
void notifyUpdateReady(const std::string& version, const MessageBox& messageBox, Log& log);

}  // namespace mercavo::updater
