/*
 * Holds the steps that bring the database and servers up and down. prepareDatabase runs its steps
 * in order and publishes the outcome through the app's start-up status, with failures also written
 * to the error file and the log. waitForServer polls until HTTP answers, and shutdownServers stops
 * the servers one after another against a common deadline.
 */
#include "shell/startup.h"

#include <curl/curl.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "config/time_zone.h"
#include "db/migrations.h"
#include "log.h"
#include "util/files.h"

namespace mercavo {

void writeStartupError(const std::string& dataDir, const std::string& error) {
    if (error.empty()) return;
    std::string line = formatLocal(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S") + ": " + error + "\n";
    try {
        writeFile((std::filesystem::path(dataDir) / "ultimo-error.txt").string(), line, 0600, true);
    } catch (const std::exception&) {
        // Nothing else can be done: the log line beside it still tells.
    }
}

bool prepareDatabase(App& app, db::Database& db, const std::string& dataDir) {
    // A failed step leaves the status failed (the start-up page shows why) and the servers up.
    auto step = [&](const char* failureLog, const std::function<void()>& run) {
        try {
            run();
            return true;
        } catch (const std::exception& e) {
            writeStartupError(dataDir, e.what());
            app.startup().MarkError(e.what());
            logLine(std::string(failureLog) + e.what());
            return false;
        }
    };
    logLine("Verificando base de datos...");
    // Migration comes first because the later steps need the current schema; the first failure
    // ends the sequence before MarkReady.
    if (!step("Error verificando base de datos: ", [&] { db::Migrate(db); })) return false;
    if (!step("Error preparando usuario inicial: ", [&] { app.auth().EnsureSeedAdmin(); })) return false;
    try {
        app.auth().EnforceDefaultPasswordChange();
    } catch (const std::exception& e) {
        // Unlike the steps above, a failure here is only a warning and the database still becomes
        // ready.
        logf("Aviso: no se pudo marcar el cambio de clave obligatorio: {}", e.what());
    }
    app.startup().MarkReady();
    logLine("Base de datos lista.");
    return true;
}

void shutdownServers(const std::vector<http::Server*>& servers, std::chrono::steady_clock::duration grace) {
    // Fixed once, before the loop: if the first server takes 3 of 5 seconds, the next has 2 left.
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (auto* server : servers) {
        if (!server) continue;
        std::string error = server->shutdown(deadline);
        if (!error.empty()) logf("Apagado forzado: {}", error);
    }
}

void waitForServer(const std::string& url) {
    // Refused connections fail quickly, so the wait is about 6 seconds; if each try used its full
    // 500 ms timeout, it would be about 26.
    for (int attempt = 0; attempt < 40; ++attempt) {
        CURL* curl = curl_easy_init();
        if (!curl) return;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 500L);
        // Keeps curl from using signals for timeouts, which is unsafe in a process with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Discards the body. Returning less than the full size would make curl report a write
        // error.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // Any HTTP status counts, even 404 or 500: the question is whether the server answers, not
        // what it says.
        if (rc == CURLE_OK && status > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

}  // namespace mercavo
