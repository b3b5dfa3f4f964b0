#pragma once
// Pieces of the start-up and shutdown sequence that main wires together.
#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "db/database.h"
#include "http/server.h"

namespace mercavo {

// Writes ultimo-error.txt in the data folder: "YYYY-MM-DD HH:MM:SS: <error>\n", owner-only.
// Does nothing for an empty error; a failure to write is ignored.
void writeStartupError(const std::string& dataDir, const std::string& error);

// Migrates the database and marks the start-up status ready (true), or records the failure (false).
bool prepareDatabase(App& app, db::Database& db, const std::string& dataDir);

// Asks every server to shut down gracefully within one shared 5-second deadline.
void shutdownServers(const std::vector<http::Server*>& servers,
                     std::chrono::steady_clock::duration grace = std::chrono::seconds(5));

// Returns as soon as the local server answers anything, or after 40 tries 150 ms apart.
void waitForServer(const std::string& url);

}  // namespace mercavo
