// Mercavo's entry point: the start-up sequence, serving, and the orderly stop.
#include <boost/asio/signal_set.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <thread>

#include "app/app.h"
#include "config/config.h"
#include "config/tls_cert.h"
#include "db/database.h"
#include "db/time_functions.h"
#include "http/server.h"
#include "log.h"
#include "platform/memory.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "shell/desktop_window.h"
#include "shell/startup.h"
#include "shell/updater_launch.h"

using namespace mercavo;

namespace {

// What ends serving: a stop request (signal, closed window) or a server that failed.
class StopEvents {
public:
    // Can come from an I/O thread, the platform's stop callback or the browser watcher. The flag
    // stays set, so a request made before wait() is not lost.
    void requestStop() {
        std::lock_guard lock(mu_);
        stop_ = true;
        cv_.notify_all();
    }
    void reportError(const std::string& error) {
        std::lock_guard lock(mu_);
        // Room for one error from each of the two servers; wait() returns the first.
        if (errors_.size() < 2) errors_.push_back(error);
        cv_.notify_all();
    }
    // Waits for either; returns the server error, or empty for a stop request.
    std::string wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !errors_.empty(); });
        // An error wins over a stop request when both are present, so main then ends through
        // fatal.
        return errors_.empty() ? std::string() : errors_.front();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::deque<std::string> errors_;
};

[[noreturn]] void fatal(const std::string& message) {
    logLine(message);
    std::fflush(stderr);
    // Ends at once, without destructors: unwinding main while its threads are still joinable would
    // call std::terminate.
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    platform::limitAllocatorArenas();
    platform::prepareServerProcess();
    Config cfg = Load(argc, argv);
    const std::string& appName = cfg.brand.AppName;

    // One Mercavo per data folder: a second one would share pos.db and app.env with the first.
    std::optional<platform::InstanceLock> instance;
    try {
        instance = platform::InstanceLock::acquire(cfg.InstanceLockPath());
    } catch (const std::exception& e) {
        fatal(e.what());
    }
    // Tested before the general case below, so a restore never turns into opening the running
    // instance's window, even in desktop mode.
    if (!instance && !cfg.RestoreFrom.empty()) {
        logf("No se puede restaurar: {} se esta ejecutando con la carpeta de datos {}; cierralo y vuelve a intentarlo.",
             appName, cfg.DataDir);
        return 1;
    }
    if (!instance) {
        logf("{} ya se esta ejecutando con la carpeta de datos {}", appName, cfg.DataDir);
        if (!cfg.Desktop) return 1;
        openRunningInstanceWindow(cfg);
        return 0;
    }

    // Runs with the instance lock held and before Database::Open, so this process does not have
    // the database open yet. After a successful restore, start-up carries on and serves.
    if (!cfg.RestoreFrom.empty()) {
        // Needed here as well, because the call for an ordinary start comes only after the
        // restore.
        db::ConfigureTimeZone(cfg.Location);
        try {
            std::string aside = restoreFromCopy(cfg.DataDir, cfg.RestoreFrom);
            logf("Respaldo restaurado desde {}.", cfg.RestoreFrom);
            if (!aside.empty()) logf("La base de datos anterior quedo guardada como {}.", aside);
        } catch (const std::exception& e) {
            logf("No se pudo restaurar: {}", e.what());
            return 1;
        }
    }

    UpdaterLaunch updater = startAutomaticUpdater(cfg);
    if (!updater.error.empty())
        logf("Aviso del actualizador: {}", updater.error);
    else if (updater.started)
        logLine("Verificacion automatica de actualizaciones iniciada.");

    db::ConfigureTimeZone(cfg.Location);

    boost::asio::io_context io;
    std::optional<http::Listener> httpListener, tlsListener;
    try {
        httpListener.emplace(http::listenWithFallback(io, cfg.Host, cfg.Port));
        // The port really bound replaces the configured one, since the addresses published, logged
        // and opened later come from cfg. With 8080 taken and 8081 free, Port becomes 8081 and an
        // unset TLSPort then starts from 8082.
        cfg.Port = httpListener->port;
        if (cfg.TLSPort <= 0) cfg.TLSPort = cfg.Port + 1;
        tlsListener.emplace(http::listenWithFallback(io, cfg.Host, cfg.TLSPort));
        cfg.TLSPort = tlsListener->port;
    } catch (const std::exception& e) {
        fatal(e.what());
    }
    try {
        // Has to follow the binding, when the final port is known. A failure is only logged: the
        // lock still holds, and only the note for a later start is missing.
        instance->publish(cfg.LocalStartupURL());  // where a second start sends its window
    } catch (const std::exception& e) {
        logf("Aviso: {}", e.what());
    }

    std::shared_ptr<boost::asio::ssl::context> tls;
    // HTTPS is not optional: without a usable certificate the program ends instead of serving
    // plain HTTP alone.
    try {
        TLSFiles files = EnsureTLSCert(cfg.DataDir);
        tls = http::tlsContext(files.certPath, files.keyPath);
    } catch (const std::exception& e) {
        fatal(e.what());
    }

    std::unique_ptr<db::Database> db;
    try {
        db = db::Database::Open(cfg.DBPath());
    } catch (const std::exception& e) {
        writeStartupError(cfg.DataDir, e.what());
        fatal(e.what());
    }

    App app(*db, cfg);
    http::Service service = app.Routes();
    // Both servers share this pool, so at most sixteen handlers run at once over HTTP and HTTPS
    // together.
    boost::asio::thread_pool workers(16);
    http::Server httpServer(io, std::move(*httpListener), service, workers);
    http::Server httpsServer(io, std::move(*tlsListener), service, workers, tls);

    logf("{} iniciado en http://localhost:{}", appName, cfg.Port);
    logf("Acceso seguro para celular (HTTPS) en puerto {}", cfg.TLSPort);
    for (const auto& url : cfg.MobileHTTPSURLs()) logf("  {}", url);

    StopEvents events;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // The handler runs on an I/O thread, not in signal context, so it may take the mutex in
    // StopEvents. Cancelling the set reports an error code, which must not count as a stop
    // request.
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (!ec) events.requestStop();
    });
    platform::onStopRequest([&events] { events.requestStop(); });

    httpServer.start([&](const std::string& e) { events.reportError(e); });
    httpsServer.start([&](const std::string& e) { events.reportError(e); });
    std::vector<std::thread> ioThreads;
    // Started after the accepts and the signal wait are queued: an I/O context without pending
    // work would return at once.
    for (int i = 0; i < 2; ++i) ioThreads.emplace_back([&] { http::runIO(io); });
    // Runs beside serving, so requests can arrive before prepareDatabase has finished.
    std::thread preparation([&] {
        // Copies of a database that did not migrate would not be checked against the right schema.
        if (prepareDatabase(app, *db, cfg.DataDir)) app.backups().start();
    });

    // After the servers are down: release the signals, stop the threads, close the database.
    auto finish = [&] {
        signals.cancel();
        // Makes both I/O threads return even with operations still pending; without it their joins
        // could wait forever.
        io.stop();
        for (auto& t : ioThreads) t.join();
        workers.join();
        // Joined before the backups are stopped, because this thread may still start them; in the
        // other order they could begin after the stop.
        preparation.join();
        app.backups().stop();
        // Last, once the workers, the preparation and the backups no longer need the database.
        db->close();
    };

    platform::ProcessHandle browser = platform::kNoProcess;
    if (cfg.Desktop) {
        std::string address = cfg.LocalStartupURL();
        waitForServer(cfg.LocalURL());
        std::string profile = windowProfileDir(cfg);
        logf("Ventana local: {}", address);
        // Holds the main thread while the window is open. A true result leads to the full stop
        // here; false falls through to a browser window.
        if (runNativeWindow(appName, address, profile)) {
            logf("Ventana cerrada; deteniendo {}...", appName);
            shutdownServers({&httpServer, &httpsServer});
            finish();
            return 0;
        }
        browser = launchDesktopWindow(address, profile);
        if (browser != platform::kNoProcess) {
            auto launched = std::chrono::steady_clock::now();
            std::thread([&events, browser, launched, appName] {
                platform::waitFor(browser);
                // A browser process that ends early is taken to have passed its window on, so
                // serving continues. Ending after 2 s leaves the server running; ending after 3 s,
                // just over the limit, requests the stop.
                if (std::chrono::steady_clock::now() - launched > std::chrono::nanoseconds(2'999'999'999)) {
                    logf("Ventana cerrada; deteniendo {}...", appName);
                    events.requestStop();
                } else {
                    logLine("La ventana se reabrio; el servidor sigue activo. Usa Ctrl+C para detener.");
                }
            }).detach();
        }
    }

    logf("Cierra la ventana o presiona Ctrl+C para detener {}.", appName);
    std::string serverError = events.wait();
    // A failed server skips the orderly stop below and exits with status 1.
    if (!serverError.empty()) fatal(serverError);

    logf("Apagando {}...", appName);
    // Comes before finish, since active requests need the I/O threads and the workers to complete.
    shutdownServers({&httpServer, &httpsServer});
    if (browser != platform::kNoProcess) platform::kill(browser);
    finish();
    return 0;
}
