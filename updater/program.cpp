/*
 * Takes the updater from its arguments to an exit status. Once the command line is accepted, the
 * updates folder, the log and the lock are set up in that order, since the log file lives in the
 * folder and a refused lock is reported in the log. Runner then does the work with the clients and
 * callbacks wired up here, and its result or exception ends as a log line.
 */
#include "updater/program.h"

#include <chrono>
#include <exception>

#include "updater/client.h"
#include "updater/command_line.h"
#include "updater/download.h"
#include "updater/files.h"
#include "updater/lock.h"
#include "updater/log.h"
#include "updater/os.h"
#include "updater/text.h"
#include "updater/version.h"

namespace mercavo::updater {

// Twelve minutes, as one deadline that the check and the download share.
inline constexpr std::chrono::seconds kRunTimeout{720};

std::filesystem::path defaultDataDir() {
  std::filesystem::path dir = os::ExecutableDir();
  return dir.empty() ? std::filesystem::path("data") : dir / "data";
}

int RunProgram(const std::vector<std::string>& args, const ProgramSettings& settings, std::ostream& out,
               std::ostream& err) {
  ParsedCommandLine cmd = ParseCommandLine(args, settings.DefaultServer);
  if (cmd.Help) {
    err << Usage(settings.DefaultServer);
    return 0;
  }
  if (!cmd.Error.empty()) {
    err << cmd.Error << "\n" << Usage(settings.DefaultServer);
    return 2;
  }
  const Options& opt = cmd.Values;
  try {
    // Only whether it parses matters; the result is dropped. An unusable version ends the run
    // before any folder or log is created.
    ParseVersion(opt.Current);
  } catch (const std::exception&) {
    return 0;
  }

  std::string data = TrimSpace(opt.Data);
  // The folder as UTF-8 on every system (a plain std::string would be read in the ANSI code page
  // on Windows).
  std::filesystem::path dataDir =
      data.empty() ? defaultDataDir() : std::filesystem::path(std::u8string(data.begin(), data.end()));
  std::filesystem::path updatesDir = dataDir / "actualizaciones";
  try {
    MakeOwnerDirs(updatesDir);
  } catch (const std::exception&) {
    // The log is not open yet, so this exit leaves no message.
    return 0;
  }

  Log log(err);
  log.Open(updatesDir / kLogFileName);
  log.Line("Inicio de verificacion para Mercavo " + opt.Current);

  Lock lock;
  try {
    lock = AcquireLock(updatesDir, kLockStaleAfter);
  } catch (const std::exception& e) {
    log.Line(std::string("Verificacion omitida: ") + e.what());
    return 0;
  }

  HttpClient checkClient(kCheckTimeout);
  HttpClient downloadClient(kDownloadTimeout);
  // The runner keeps plain pointers to the clients, and the notifier refers to log and settings,
  // so all of them must outlive Run.
  Runner runner{
      .Server = opt.Server,
      .PublicKey = settings.PublicKey,
      .CheckClient = &checkClient,
      .DownloadClient = &downloadClient,
      .CurrentVersion = opt.Current,
      .UpdatesDir = updatesDir,
      .CheckOnly = opt.CheckOnly,
      .Launcher = settings.Launch,
      .Notifier = [&](const std::string& version) { notifyUpdateReady(version, settings.ShowMessage, log); },
  };
  try {
    std::string result = runner.Run(Context::WithTimeout(kRunTimeout));
    log.Line("Verificacion terminada: " + result);
    if (opt.CheckOnly) out << result << "\n" << std::flush;
  } catch (const std::exception& e) {
    log.Line(std::string("Actualizacion no aplicada: ") + e.what());
  }
  // Reached after a failed run too, because the handler above logs the exception and does not pass
  // it on.
  lock.Release();
  log.Close();
  return 0;
}

}  // namespace mercavo::updater
