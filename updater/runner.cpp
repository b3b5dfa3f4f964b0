/*
 * Drives one update from the check to the started installer, carrying a single State through the
 * stages. Each change of Status is written out at once, and values set earlier, such as
 * TargetVersion, stay in the later records. A failed check, download or launch is recorded as
 * "error" and then rethrown to the caller.
 */
#include "updater/runner.h"

#include <exception>
#include <optional>

#include "updater/client.h"
#include "updater/download.h"
#include "updater/state.h"

namespace mercavo::updater {

std::string Runner::Run(const Context& ctx) const {
  State state;
  state.Status = "checking";
  state.CurrentVersion = CurrentVersion;
  WriteState(UpdatesDir, state);
  auto failed = [&](const std::exception& e) {
    state.Status = "error";
    state.Message = e.what();
    WriteState(UpdatesDir, state);
  };

  std::optional<Manifest> manifest;
  try {
    manifest = Client{Server, PublicKey, CheckClient}.Check(ctx, CurrentVersion);
  } catch (const std::exception& e) {
    failed(e);
    throw;
  }
  if (!manifest) {
    state.Status = "no_update";
    WriteState(UpdatesDir, state);
    return "no_update";
  }

  state.Status = "downloading";
  state.TargetVersion = manifest->Version;
  WriteState(UpdatesDir, state);
  std::filesystem::path installer;
  try {
    // Each offered version downloads into a subfolder named after it.
    installer = Download(ctx, DownloadClient, UpdatesDir / manifest->Version, *manifest);
  } catch (const std::exception& e) {
    failed(e);
    throw;
  }

  state.Status = "ready";
  WriteState(UpdatesDir, state);
  // A check-only run stops here, after the download, so the installer is already on disk.
  if (CheckOnly) return "ready";
  // The notice blocks until the user closes it, so the installer never starts unannounced.
  if (Notifier) Notifier(manifest->Version);
  if (!Launcher) return "ready";
  try {
    Launcher(installer);
  } catch (const std::exception& e) {
    failed(e);
    throw;
  }
  state.Status = "launched";
  WriteState(UpdatesDir, state);
  return "launched";
}

}  // namespace mercavo::updater
