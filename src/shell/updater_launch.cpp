/*
 * Finds the updater beside Mercavo's executable and starts it detached, passing the current
 * version, the update server and the data folder.
 */
#include "shell/updater_launch.h"

#include <cstdlib>
#include <filesystem>

#include "build_info.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/files.h"
#include "util/text.h"

namespace mercavo {

// An unset variable gives the same empty text as a blank one, and " 1 " reads as "1".
static std::string trimmedEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(trimSpace(v)) : std::string();
}

std::string updaterExecutablePath() {
    std::string dir = platform::executableDir();
    if (dir.empty()) return "";
    std::string path = (std::filesystem::path(dir) / platform::kUpdaterFileName).string();
    return existsAndNotFolder(path) ? path : "";
}

UpdaterLaunch startAutomaticUpdater(const Config& cfg) {
    // Updates switched off or no updater present return a default result, whereas a failed start
    // carries an error text.
    if (!cfg.Desktop || trimmedEnv("MERCAVO_DISABLE_UPDATES") == "1") return {};
    std::string path = updaterExecutablePath();
    if (path.empty()) return {};
    std::string server = trimmedEnv("MERCAVO_UPDATE_SERVER");
    // The environment takes precedence over the address set at build time.
    if (server.empty()) server = build::kUpdateServer;
    try {
        platform::startDetached(path, {"--current", cfg.brand.version(), "--server", server, "--data", cfg.DataDir},
                                std::filesystem::path(path).parent_path().string());
    } catch (const std::exception& e) {
        return {false, std::string("no se pudo iniciar el actualizador: ") + e.what()};
    }
    return {true, ""};
}

}  // namespace mercavo
