#include "updater/installer_launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "updater/errors.h"
#include "updater/os.h"

extern char** environ;

namespace mercavo::updater {
namespace {

[[noreturn]] void notStarted(int code, const std::string& reason) {
  throw UpdateError(fmt::format("Windows no pudo iniciar el instalador elevado: codigo {} ({})", code, reason));
}

// pkexec's own exit statuses.
std::string pkexecReason(int status) {
  if (status == 126) return "el usuario no autorizo la instalacion";
  if (status == 127) return "no se obtuvo la autorizacion de administrador";
  return "pkexec termino con error";
}

}  // namespace

void launchInstaller(const std::filesystem::path& installer, const std::string& pkexec) {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::absolute(installer, ec);
  if (ec) notStarted(ec.value(), ec.message());
  // The download is stored owner read-write only; the installer must be runnable.
  if (::chmod(program.c_str(), 0700) != 0) notStarted(errno, os::ErrnoText(errno));

  // pkexec returns only when its program ends, so a root shell starts the installer in the
  // background and exits at once: pkexec's status then tells whether the user allowed it.
  std::vector<std::string> args = {pkexec, "/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &",
                                   program.string()};
  for (const char* s : kInstallerSwitches) args.emplace_back(s);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) notStarted(rc, os::ErrnoText(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) notStarted(errno, os::ErrnoText(errno));
  }
  if (WIFSIGNALED(status)) notStarted(128 + WTERMSIG(status), "pkexec fue interrumpido");
  if (int code = WEXITSTATUS(status); code != 0) notStarted(code, pkexecReason(code));
}

}  // namespace mercavo::updater
