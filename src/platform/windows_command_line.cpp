#include "platform/process.h"

namespace mercavo::platform {
namespace {

void appendQuoted(std::string& out, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled, and the quote
        // itself escaped.
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // The program's name ends at the first space unless it is quoted, and backslashes never escape
    // in it (a path cannot hold a quote).
    std::string line = program.empty() || program.find_first_of(" \t") != std::string::npos ? '"' + program + '"'
                                                                                             : program;
    for (const auto& arg : args) {
        line += ' ';
        appendQuoted(line, arg);
    }
    return line;
}

}  // namespace mercavo::platform
