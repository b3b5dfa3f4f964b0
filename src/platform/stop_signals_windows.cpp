// Windows asks a process to end through its console (Ctrl+C, Ctrl+Break, the console closed,
// log-off and shutdown, when it has a console) and through its windows (WM_CLOSE, and
// WM_QUERYENDSESSION / WM_ENDSESSION at log-off, at shutdown, and when the installer closes
// Mercavo through the Restart Manager). Mercavo as built has no console and no window of its own
// while the browser shows its pages, so it keeps a hidden top-level window for these messages.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <thread>

namespace mercavo::platform {
namespace {

constexpr const wchar_t* kWindowClass = L"MercavoStop";

std::function<void()>& stopRequest() {
    static std::function<void()> stop;
    return stop;
}

void requestStop() {
    if (stopRequest()) stopRequest()();
}

BOOL WINAPI consoleEvent(DWORD event) {
    requestStop();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // Closed console, log-off, shutdown: the process ends when this returns, so it does not
    // return; main's orderly stop ends the process (within the time Windows allows).
    Sleep(INFINITE);
    return TRUE;
}

LRESULT CALLBACK windowEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            requestStop();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // Mercavo never holds the session up
        case WM_ENDSESSION:
            if (wParam) {
                // The session ends when this returns: stop in order meanwhile.
                requestStop();
                Sleep(INFINITE);
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void runHiddenWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowEvent;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassW(&windowClass)) return;
    // Top-level (not message-only): only those receive the session messages. Never shown.
    HWND window = CreateWindowExW(0, kWindowClass, L"Mercavo", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!window) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

void prepareServerProcess() {
    // The log goes out byte for byte as on Linux: no "\r" added before each line feed.
    _setmode(_fileno(stderr), _O_BINARY);
}

void onStopRequest(std::function<void()> stop) {
    stopRequest() = std::move(stop);
    SetConsoleCtrlHandler(consoleEvent, TRUE);
    // The window's thread lives as long as the process.
    std::thread(runHiddenWindow).detach();
}

}  // namespace mercavo::platform
