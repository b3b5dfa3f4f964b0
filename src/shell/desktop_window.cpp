/*
 * Puts Mercavo's pages on screen, in an embedded window or in a browser. runNativeWindow reports
 * only after its window has closed, while launchDesktopWindow hands back a process to watch. A
 * false from the first lets the caller turn to the second. openRunningInstanceWindow first finds
 * the address of the instance already running, then takes the browser route with the same profile
 * folder.
 */
#include "shell/desktop_window.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "log.h"
#include "platform/browser.h"
#include "platform/embedded_window.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "util/embedded.h"
#include "util/files.h"

namespace mercavo {

std::string windowProfileDir(const Config& cfg) {
    std::filesystem::path dir = std::filesystem::path(cfg.DataDir) / "ventana";
    std::error_code ec;
    auto abs = std::filesystem::absolute(dir, ec);
    // Made absolute so that the path does not depend on the working directory of whichever process
    // uses it; the path as configured is the fallback.
    std::string path = ec ? dir.string() : abs.string();
    try {
        mkdirAll(path, 0700);
    } catch (const std::exception& e) {
        // Only logged: the path is still returned, and the window is tried with it.
        logf("No se pudo preparar el perfil de la ventana: {}", e.what());
    }
    return path;
}

bool runNativeWindow(const std::string& title, const std::string& address, const std::string& profileDir) {
    platform::EmbeddedWindowOptions options{title, address, profileDir, {}, 1280, 800};
    // The window icon: the brand icon at the sizes a title bar, a task bar and a switcher use.
    for (const char* name : {"quindra-icon-16.png", "quindra-icon-32.png", "quindra-icon-48.png", "quindra-icon-256.png"})
        if (auto png = findEmbedded(embeddedBrand(), name)) options.icons.push_back(*png);
    std::string failure;
    // Unavailable and Failed both return false, but only Failed has a reason worth logging.
    switch (platform::runEmbeddedWindow(options, failure)) {
        case platform::EmbeddedWindowResult::Closed:
            return true;
        case platform::EmbeddedWindowResult::Unavailable:
            return false;
        case platform::EmbeddedWindowResult::Failed:
            logf("WebView2 no disponible ({}); usando ventana alternativa.", failure);
            return false;
    }
    return false;
}

static std::string findChromiumBrowser() {
    for (const std::string& path : platform::appBrowserCandidates())
        if (existsAndNotFolder(path)) return path;
    return "";
}

platform::ProcessHandle launchDesktopWindow(const std::string& address, const std::string& profileDir) {
    if (std::string browser = findChromiumBrowser(); !browser.empty()) {
        // A separate user-data-dir keeps Chromium from handing the address to a browser already
        // open and exiting, which would leave the watched process meaningless.
        auto process = platform::startWatched(browser, {"--app=" + address, "--user-data-dir=" + profileDir,
                                                        "--window-size=1280,800", "--no-first-run",
                                                        "--no-default-browser-check", "--disable-extensions",
                                                        "--disable-background-networking", "--disable-sync",
                                                        "--disable-component-update",
                                                        "--disable-features=Translate,OptimizationHints"});
        if (process != platform::kNoProcess) return process;
        logLine("No se pudo abrir la ventana de aplicacion; usando navegador por defecto.");
    }
    try {
        platform::openInDefaultBrowser(address);
    } catch (const std::exception&) {
        // The last resort is to log the address for the user to open by hand.
        logf("No se pudo abrir automaticamente. Abre manualmente: {}", address);
    }
    return platform::kNoProcess;
}

void openRunningInstanceWindow(const Config& cfg) {
    // The running instance writes its address once its ports are bound, a moment after it took
    // the lock. Only a local address of ours is opened.
    std::string address;
    // At most 50 reads 100 ms apart, about 5 seconds of waiting.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string note = platform::InstanceLock::readNote(cfg.InstanceLockPath());
        if (note.rfind("http://127.0.0.1:", 0) == 0) {
            address = note;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // No usable note appeared in time, so the address comes from this process's own configuration.
    if (address.empty()) address = cfg.LocalStartupURL();
    logf("Ventana local: {}", address);
    launchDesktopWindow(address, windowProfileDir(cfg));
}

}  // namespace mercavo
