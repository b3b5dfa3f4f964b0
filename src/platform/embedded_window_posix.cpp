/*
 * Loads the window module from beside the executable and runs its window through plain C types.
 * The options become a request of borrowed pointers, and the call blocks until the module returns.
 * Its numeric outcome is then mapped to the result, with a reason text only for a failure.
 */
#include "platform/embedded_window.h"

#include <dlfcn.h>

#include <filesystem>

#include "log.h"
#include "platform/embedded_window_abi.h"
#include "platform/system.h"

namespace mercavo::platform {

namespace {

constexpr const char* kModuleName = "mercavo-ventana.so";

void logFromWindow(void*, const char* line) { logLine(line); }

// Beside the executable.
std::string modulePath() {
    std::string dir = executableDir();
    // A bare name, without a slash, makes dlopen search the system's library paths.
    if (dir.empty()) return kModuleName;
    return (std::filesystem::path(dir) / kModuleName).string();
}

}  // namespace

EmbeddedWindowResult runEmbeddedWindow(const EmbeddedWindowOptions& options, std::string& failure) {
    // Loaded once and never unloaded: WebKit keeps threads and handlers that outlive the window.
    void* module = ::dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return EmbeddedWindowResult::Unavailable;
    auto run = reinterpret_cast<MercavoWindowRun>(::dlsym(module, "mercavo_window_run"));
    if (!run) return EmbeddedWindowResult::Unavailable;

    std::vector<MercavoWindowImage> icons;
    // Only pointers into the caller's images are stored, so those must stay valid until the run
    // returns.
    for (auto png : options.icons)
        icons.push_back({reinterpret_cast<const unsigned char*>(png.data()), png.size()});
    MercavoWindowRequest request{options.title.c_str(), options.address.c_str(), options.profileDir.c_str(),
                           icons.data(),          icons.size(),            options.width,
                           options.height,        logFromWindow,           nullptr};
    char error[512] = "";
    switch (run(&request, error, sizeof error)) {
        case kMercavoWindowClosed:
            return EmbeddedWindowResult::Closed;
        case kMercavoWindowUnavailable:
            return EmbeddedWindowResult::Unavailable;
        // Unknown outcome codes land here too; an empty buffer means the module gave no reason.
        default:
            failure = error[0] ? error : "error desconocido";
            return EmbeddedWindowResult::Failed;
    }
}

}  // namespace mercavo::platform
