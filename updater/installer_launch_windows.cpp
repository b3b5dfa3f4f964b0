#include "updater/installer_launch.h"

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "updater/errors.h"

namespace mercavo::updater {
namespace {

std::string lastErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n) {
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), size, nullptr, nullptr);
  }
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// The `pkexec` argument has no meaning here: Windows asks for the administrator's permission
// itself (the "runas" verb).
void launchInstaller(const std::filesystem::path& installer, const std::string&) {
  std::wstring parameters;
  for (const char* s : kInstallerSwitches) {
    if (!parameters.empty()) parameters += L' ';
    parameters += std::wstring(s, s + std::char_traits<char>::length(s));
  }
  HINSTANCE result =
      ShellExecuteW(nullptr, L"runas", installer.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  auto code = reinterpret_cast<INT_PTR>(result);
  // More than 32 means started; the installer goes on alone and is never waited for.
  if (code <= 32) {
    DWORD lastError = GetLastError();
    throw UpdateError(fmt::format("Windows no pudo iniciar el instalador elevado: codigo {} ({})", code,
                                  lastErrorText(lastError)));
  }
}

}  // namespace mercavo::updater
