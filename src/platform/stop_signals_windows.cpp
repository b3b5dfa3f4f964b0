#include "platform/stop_signals.h"

#include <windows.h>

namespace mercavo::platform {
namespace {

std::function<void()>& stopRequest() {
    static std::function<void()> stop;
    return stop;
}

BOOL WINAPI consoleEvent(DWORD event) {
    if (stopRequest()) stopRequest()();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Closed console, log-off, shutdown: the process ends when this returns, so it does not
    // return; main's orderly stop ends the process (within the time Windows allows).
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void prepareServerProcess() {}

void onConsoleStop(std::function<void()> stop) {
    stopRequest() = std::move(stop);
    SetConsoleCtrlHandler(consoleEvent, TRUE);
}

}  // namespace mercavo::platform
