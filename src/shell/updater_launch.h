#pragma once
#include <string>

#include "config/config.h"

namespace mercavo {

struct UpdaterLaunch {
    bool started = false;
    std::string error;  // empty when none
};

// Starts the updater (mercavo-actualizador; Mercavo-Actualizador.exe on Windows) from this
// program's folder, detached with its window hidden, once per start in desktop mode, unless
// MERCAVO_DISABLE_UPDATES is "1". A missing updater is not an error.
UpdaterLaunch startAutomaticUpdater(const Config& cfg);

// The updater beside this executable, or empty when it is not there.
std::string updaterExecutablePath();

}  // namespace mercavo
