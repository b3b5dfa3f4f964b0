#pragma once
// How the system asks the server process to stop, and what the process must set up to serve.
#include <functional>

namespace mercavo::platform {

// Readies the process to serve many connections: a client that hangs up must not end it (SIGPIPE
// ignored) and idle keep-alive connections each hold a descriptor (the limit raised as far as the
// system lets us). Windows needs neither. Call once, first thing in main.
void prepareServerProcess();

// Calls `stop` when the console asks the process to end in a way that SIGINT and SIGTERM (asio's
// signal_set in main) do not cover: on Windows Ctrl+C, Ctrl+Break, the console window closed,
// log-off and shutdown. For the last three Windows ends the process as soon as the handler
// returns, so it waits there while main shuts down in order. Nothing to do elsewhere.
void onConsoleStop(std::function<void()> stop);

}  // namespace mercavo::platform
