#pragma once
// How the system asks the server process to stop, and what the process must set up to serve.
#include <functional>

namespace mercavo::platform {

// Readies the process to serve many connections: a client that hangs up must not end it (SIGPIPE
// ignored) and idle keep-alive connections each hold a descriptor (the limit raised as far as the
// system lets us). On Windows the log's stream is put in binary mode (lines end in "\n" alone).
// Call once, first thing in main.
void prepareServerProcess();

// Calls `stop` when the system asks the process to end in a way that SIGINT and SIGTERM (asio's
// signal_set in main) do not cover. On Windows: Ctrl+C, Ctrl+Break and the console closed (when
// there is a console), WM_CLOSE to Mercavo's hidden window (class "MercavoStop"), log-off and
// shutdown, and the installer closing Mercavo. Where Windows ends the process as soon as the
// handler returns, the handler waits while main shuts down in order. Nothing to do elsewhere.
void onStopRequest(std::function<void()> stop);

}  // namespace mercavo::platform
