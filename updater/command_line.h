#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mercavo::updater {

struct Options {
  std::string Current;
  std::string Server;
  std::string Data;
  bool CheckOnly = false;
};

struct ParsedCommandLine {
  Options Values;
  bool Help = false;  // -h or -help was given
  std::string Error;  // non-empty when the command line is malformed
};

// Flags are written with one or two dashes; a text flag takes its value after a space or "=";
// --check-only stands alone or takes "=true"/"=false". Parsing stops at "--" or at the first
// argument that is not a flag. `args` excludes the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultServer);

// The usage text printed for a malformed command line.
std::string Usage(const std::string& defaultServer);

}  // namespace mercavo::updater
