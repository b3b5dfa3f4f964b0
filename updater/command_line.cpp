/*
 * Turns the program's arguments into option values and builds the usage text. ParseCommandLine()
 * reads from left to right and ends at the first error, help request or argument that isn't an
 * option. Problems are returned in Error rather than thrown, so the caller must look at Error and
 * Help before using Values.
 */
#include "updater/command_line.h"

#include <fmt/format.h>

#include "updater/text.h"

namespace mercavo::updater {
namespace {

std::optional<bool> parseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& defaultServer) {
  ParsedCommandLine out;
  // Set first so that a -server option overrides it; a repeated option keeps the last value.
  out.Values.Server = defaultServer;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A plain word, "-" or "--" ends the options, and whatever follows is ignored.
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    // One dash or two mean the same; a third is refused just below.
    std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      out.Error = "sintaxis de opcion invalida: " + arg;
      return out;
    }
    std::optional<std::string> value;
    // Splits at the first '=', so a value may contain more of them. "-server=" gives an empty
    // value, which differs from no value at all.
    if (auto eq = body.find('='); eq != std::string::npos) {
      value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (body == "h" || body == "help") {
      out.Help = true;
      return out;
    }
    if (body == "check-only") {
      // Takes a value only after '='. In "-check-only false" the option is true, and the word
      // "false" then ends the parsing.
      std::optional<bool> b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b) {
        out.Error = fmt::format("valor invalido {} para la opcion -check-only", Quote(*value));
        return out;
      }
      out.Values.CheckOnly = *b;
      continue;
    }
    std::string* target = body == "current" ? &out.Values.Current
                          : body == "server" ? &out.Values.Server
                          : body == "data"   ? &out.Values.Data
                                             : nullptr;
    if (target == nullptr) {
      out.Error = "opcion no definida: -" + body;
      return out;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        out.Error = "la opcion necesita un valor: -" + body;
        return out;
      }
      // The next argument is taken whatever it looks like: "-data -check-only" sets Data to
      // "-check-only". Advancing i keeps it from being read again as an option.
      value = args[++i];
    }
    *target = *value;
  }
  return out;
}

std::string Usage(const std::string& defaultServer) {
  return fmt::format(
      "Uso de mercavo-actualizador:\n"
      "  -check-only\n"
      "    \tDescargar y verificar sin iniciar el instalador\n"
      "  -current string\n"
      "    \tVersion instalada de Mercavo\n"
      "  -data string\n"
      "    \tCarpeta de datos del POS\n"
      "  -server string\n"
      "    \tServidor de actualizaciones (por defecto {})\n",
      Quote(defaultServer));
}

}  // namespace mercavo::updater
