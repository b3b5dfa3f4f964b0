// The command line Mercavo builds for a Windows program must split back into the same arguments
// (CommandLineToArgvW and the C runtime's rules), whatever spaces, quotes and backslashes they hold.
#include <gtest/gtest.h>

#include "platform/process.h"

namespace mercavo::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRulesNeed) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{}, "prog"},
        {{"--current", "0.3.0.0"}, "prog --current 0.3.0.0"},
        {{""}, "prog \"\""},
        {{"C:\\Mercavo Datos\\data"}, "prog \"C:\\Mercavo Datos\\data\""},
        {{"tab\there"}, "prog \"tab\there\""},
        // Backslashes are literal unless they come before a quote, inside or at the closing one.
        {{"C:\\dir\\"}, "prog C:\\dir\\"},
        {{"C:\\my dir\\"}, "prog \"C:\\my dir\\\\\""},
        {{"say \"hi\""}, "prog \"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "prog \"a\\\\\\\"b\""},
        {{"--app=http://127.0.0.1:49321/startup", "--disable-features=Translate,OptimizationHints"},
         "prog --app=http://127.0.0.1:49321/startup --disable-features=Translate,OptimizationHints"},
        {{"url.dll,FileProtocolHandler", "http://127.0.0.1:49321/startup?a=1&b=2"},
         "prog url.dll,FileProtocolHandler http://127.0.0.1:49321/startup?a=1&b=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsCommandLine("prog", c.args), c.line) << c.line;
}

TEST(WindowsCommandLine, ProgramPathWithSpacesIsQuotedWithoutEscapes) {
    EXPECT_EQ(windowsCommandLine("C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", {"--no-first-run"}),
              "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" --no-first-run");
    EXPECT_EQ(windowsCommandLine("rundll32", {}), "rundll32");
}

}  // namespace
}  // namespace mercavo::platform
