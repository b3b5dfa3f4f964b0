/*
 * Turns the argument list into a CommandLine, starting from the struct's defaults and overwriting
 * a field for each option met, so a repeated option keeps its last value. Failures and the help
 * request leave as a thrown CommandLineExit, which carries the exit status and text; nothing here
 * prints or ends the process. The number and boolean helpers demand that the whole text be a
 * value.
 */
#include "config/command_line.h"

#include <charconv>

namespace mercavo {
namespace {

bool parseBool(const std::string& v, bool& out) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return out = true, true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return out = false, true;
    return false;
}

// from_chars reports overflow through ec and stops at the first foreign character, so "80x" fails
// because ptr falls short of end.
bool parseInt(const std::string& v, long long& out) {
    const char* begin = v.data();
    const char* end = v.data() + v.size();
    // from_chars takes a minus sign but no plus sign, so "+80" needs its sign skipped here.
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return begin != end && ec == std::errc() && ptr == end;
}

}  // namespace

std::string usageText(const std::string& program) {
    return "Usage of " + program + ":\n"
           "  -data string\n"
           "    \tCarpeta para base de datos y configuracion (por defecto: carpeta 'data' junto al ejecutable)\n"
           "  -desktop\n"
           "    \tAbrir ventana local de escritorio (default true)\n"
           "  -host string\n"
           "    \tIP de escucha; 0.0.0.0 permite acceso desde la red local (default \"0.0.0.0\")\n"
           "  -port int\n"
           "    \tPuerto HTTP local (escritorio) (default 49321)\n"
           "  -restaurar string\n"
           "    \tRespaldo de la base de datos que se pone en lugar de la actual antes de iniciar\n"
           "  -tls-port int\n"
           "    \tPuerto HTTPS para celular (por defecto: puerto HTTP + 1)\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
        size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            throw CommandLineExit{2, "bad flag syntax: " + arg};
        std::string value;
        bool hasValue = false;
        // Only the first '=' separates: "-data=a=b" gives the name "data" and the value "a=b".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") throw CommandLineExit{0, ""};

        auto invalid = [&](const std::string& v) {
            return CommandLineExit{2, "invalid value \"" + v + "\" for flag -" + name + ": parse error"};
        };
        if (name == "desktop") {
            // The bare form never takes the next argument: in "-desktop false" the option sets
            // true and "false" then ends the parsing.
            if (!hasValue) {
                cl.desktop = true;
            } else if (!parseBool(value, cl.desktop)) {
                throw invalid(value);
            }
            continue;
        }
        if (name != "host" && name != "port" && name != "tls-port" && name != "data" && name != "restaurar")
            throw CommandLineExit{2, "flag provided but not defined: -" + name};
        if (!hasValue) {
            if (i + 1 >= args.size()) throw CommandLineExit{2, "flag needs an argument: -" + name};
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // loop does not see it again.
            value = args[++i];
        }
        if (name == "host") {
            cl.host = value;
        } else if (name == "data") {
            cl.data = value;
        } else if (name == "restaurar") {
            cl.restore = value;
        } else if (!parseInt(value, name == "port" ? cl.port : cl.tlsPort)) {
            throw invalid(value);
        }
    }
    return cl;
}

}  // namespace mercavo
