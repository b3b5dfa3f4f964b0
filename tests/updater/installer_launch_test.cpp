// Starting the installer elevated through pkexec (replaced here by scripts that stand in for it).

#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"
#include "updater/errors.h"
#include "updater/installer_launch.h"

namespace mercavo::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs launchInstaller with small shell scripts in the place of pkexec and of the installer. The
// outcome is seen in two ways: launchError() gives the error text, and the installer script leaves
// its arguments in a file beside itself, which exists only if it really ran. The installer path is
// built from tmp, so tmp must stay declared before it.
class UpdaterInstallerLaunch : public ::testing::Test {
 protected:
  // The script writes to a temporary name and then renames it, so "argumentos" is complete as soon
  // as it can be seen.
  UpdaterInstallerLaunch() {
    // Stored as the download leaves it: owner read-write, not executable.
    testing::WriteFile(installer, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/argumentos.tmp\"\n"
                                  "mv \"$(dirname \"$0\")/argumentos.tmp\" \"$(dirname \"$0\")/argumentos\"\n");
    fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  }

  std::string fakePkexec(const std::string& name, const std::string& body) {
    fs::path p = tmp.Path() / name;
    testing::WriteFile(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  // An empty string means that launchInstaller returned without an UpdateError.
  std::string launchError(const std::string& pkexec) {
    try {
      launchInstaller(installer, pkexec);
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  }

  TempDir tmp;
  fs::path installer = tmp.Path() / "Mercavo-Setup-1.3.0.exe";
};

TEST_F(UpdaterInstallerLaunch, StartsTheInstallerWithTheFourSwitchesWithoutWaitingForIt) {
  // A pkexec that grants at once and runs the command as given.
  EXPECT_EQ(launchError(fakePkexec("pkexec-permite", "exec \"$@\"")), "");
  fs::path args = tmp.Path() / "argumentos";
  // The launch does not wait for the installer, so its file may appear later; this polls for at
  // most 500 x 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::ReadFile(args), "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS\n");
}

TEST_F(UpdaterInstallerLaunch, ARefusedOrFailedElevationIsReportedWithItsCode) {
  EXPECT_EQ(launchError(fakePkexec("pkexec-rechaza", "exit 126")),
            "Windows no pudo iniciar el instalador elevado: codigo 126 (el usuario no autorizo la instalacion)");
  EXPECT_EQ(launchError(fakePkexec("pkexec-falla", "exit 127")),
            "Windows no pudo iniciar el instalador elevado: codigo 127 (no se obtuvo la autorizacion de administrador)");
  // Here no program runs at all: code 2 is the system's ENOENT, not an exit status as in the two
  // cases above.
  EXPECT_EQ(launchError((tmp.Path() / "no-existe").string()),
            "Windows no pudo iniciar el instalador elevado: codigo 2 (No such file or directory)");
  EXPECT_FALSE(fs::exists(tmp.Path() / "argumentos"));
}

}  // namespace
}  // namespace mercavo::updater
