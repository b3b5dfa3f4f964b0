// Mercavo-Actualizador: started by Mercavo in the background; checks for a newer release,
// verifies it, tells the user and starts the installer with administrator rights.

#include <iostream>
#include <string>
#include <vector>

#include "updater/installer_launch.h"
#include "updater/message_box.h"
#include "updater/os.h"
#include "updater/program.h"

int main(int argc, char** argv) {
  using namespace mercavo::updater;
  ProgramSettings settings{
      .DefaultServer = MERCAVO_UPDATE_SERVER_DEFAULT,
      .PublicKey = MERCAVO_UPDATE_PUBLIC_KEY_HEX,
      .ShowMessage = ShowMessage,
      .Launch = [](const std::filesystem::path& installer) { launchInstaller(installer); },
  };
  std::vector<std::string> args = os::CommandLineArguments(argc, argv);
  return RunProgram(args, settings, std::cout, std::cerr);
}
