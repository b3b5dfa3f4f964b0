/*
 * Builds the announcement of a verified update and delivers it through the given message box, or
 * as one log line when the box is absent or returns false.
 */
#include "updater/notice.h"

namespace mercavo::updater {

std::string UpdateReadyText(const std::string& version) {
  return "Mercavo descargó y verificó la versión " + version + ".\n\n" +
         "Windows solicitará permiso de administrador para instalarla. " +
         "El programa puede cerrarse durante el proceso; sus datos se conservarán.";
}

void notifyUpdateReady(const std::string& version, const MessageBox& messageBox, Log& log) {
  std::string text = UpdateReadyText(version);
  if (messageBox && messageBox(kNoticeCaption, text)) return;
  std::string oneLine;
  for (char c : text) {
    // A run of line feeds becomes one space, so ".\n\nWindows" is logged as ". Windows".
    if (c != '\n') oneLine += c;
    else if (oneLine.empty() || oneLine.back() != ' ') oneLine += ' ';
  }
  log.Line(std::string(kNoticeCaption) + ": " + oneLine);
}

}  // namespace mercavo::updater
