#include "updater/message_box.h"

#include <windows.h>

namespace mercavo::updater {
namespace {

std::wstring widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

}  // namespace

bool ShowMessage(const std::string& caption, const std::string& text) {
  // No owner window; style 64: the information icon and one OK button. Returns when it is closed.
  MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace mercavo::updater
