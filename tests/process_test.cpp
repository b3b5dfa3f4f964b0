// Start-up, serving and stopping of the real mercavo binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <regex>

#include "config/time_zone.h"
#include "http/server.h"
#include "support/http_client.h"
#include "support/process.h"

namespace mercavo {
namespace {

using test::httpGet;
using test::Process;
using test::readAll;
using test::TempDir;

// The path of the program under test comes from a macro that must expand to a string, so the build
// has to define it.
const std::string kBinary = MERCAVO_BINARY;
// Passed to the runs that are not about the updater. FreshStartServesBothProtocolsAndStopsInOrder
// relies on it too: it expects no line about "actualizaciones" in the output.
const std::map<std::string, std::string> kNoUpdates = {{"MERCAVO_DISABLE_UPDATES", "1"}};

// The data folder is a "data" subfolder that this helper does not create. No -tls-port is given,
// so callers expect HTTPS one above the HTTP port.
std::vector<std::string> serverArgs(const TempDir& dir, int port) {
    return {"-data", dir.file("data"), "-desktop=false", "-host", "127.0.0.1", "-port", std::to_string(port)};
}

// The flag changes only the scheme. The caller must pass the HTTPS port itself, usually the HTTP
// port plus one.
std::string statusURL(int port, bool tls = false) {
    return (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "/api/startup/status";
}

// Runs the whole life of the program once for each stop signal, each time in an empty folder, so
// that both signals must end with status 0 and the files checked at the end come from this very
// start.
TEST(Process, FreshStartServesBothProtocolsAndStopsInOrder) {
    for (int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        int port = test::freePort();
        Process p(kBinary, serverArgs(dir, port), kNoUpdates);
        // This line is the sign that start-up has finished. Requests or a signal sent earlier
        // would race with it.
        ASSERT_TRUE(p.waitForOutput("Base de datos lista.\n")) << p.output();
        EXPECT_EQ(httpGet(statusURL(port)).status, 200);
        EXPECT_EQ(httpGet(statusURL(port + 1, true)).status, 200);
        p.signal(sig);
        EXPECT_EQ(p.wait(), 0);

        std::string out = p.output();
        // The pattern matches a log stamp such as "2024/01/31 09:05:00 ", trailing space included.
        // The raw string keeps the backslashes for the regex.
        const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
        // Both announcements must come one right after the other, each with its own stamp. The
        // parentheses around HTTPS are escaped because the text is used as a regex, while the
        // lines checked further down are plain text found anywhere.
        std::string expected = stamp + "Mercavo iniciado en http://localhost:" + std::to_string(port) + "\n" + stamp +
                               "Acceso seguro para celular \\(HTTPS\\) en puerto " + std::to_string(port + 1) + "\n";
        EXPECT_TRUE(std::regex_search(out, std::regex("^" + expected))) << out;
        for (const char* line : {"Cierra la ventana o presiona Ctrl+C para detener Mercavo.\n",
                                 "Verificando base de datos...\n", "Apagando Mercavo...\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line;
        EXPECT_EQ(out.find("Apagado forzado"), std::string::npos);
        EXPECT_EQ(out.find("actualizaciones"), std::string::npos);
        for (const char* file : {"pos.db", "app.env", "brand.env", "tls/cert.pem", "tls/key.pem"})
            EXPECT_TRUE(std::filesystem::exists(dir.file("data/") + file)) << file;
    }
}

// Holds a port in this process and starts the program against it, first as its HTTP port and then
// as its HTTPS port. The blocker lives outside both blocks, so the port stays taken in each.
TEST(Process, BusyPortsMoveUp) {
    boost::asio::io_context io;
    int port = test::freePort();
    auto blocker = http::listenWithFallback(io, "127.0.0.1", port);
    {
        TempDir dir;
        Process p(kBinary, serverArgs(dir, port), kNoUpdates);
        ASSERT_TRUE(p.waitForOutput("Base de datos lista.")) << p.output();
        std::string out = p.output();
        EXPECT_NE(out.find("Puerto " + std::to_string(port) + " ocupado; usando puerto libre " + std::to_string(port + 1)),
                  std::string::npos)
            << out;
        // If the held port is 40000, HTTP lands on 40001 and HTTPS must then be on 40002.
        EXPECT_NE(out.find("(HTTPS) en puerto " + std::to_string(port + 2) + "\n"), std::string::npos) << out;
        EXPECT_EQ(httpGet(statusURL(port + 2, true)).status, 200);
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 0);
    }
    {
        // An explicit HTTPS port that is busy moves up the same way.
        TempDir dir;
        // HTTP gets a free port of its own here, so the HTTPS port is the one that collides.
        int http = test::freePort();
        auto args = serverArgs(dir, http);
        args.insert(args.end(), {"-tls-port", std::to_string(port)});
        Process p(kBinary, args, kNoUpdates);
        ASSERT_TRUE(p.waitForOutput("Base de datos lista.")) << p.output();
        // The port above the blocker is available again because the program of the first block was
        // waited for before this one started.
        EXPECT_NE(p.output().find("(HTTPS) en puerto " + std::to_string(port + 1) + "\n"), std::string::npos);
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0);
    }
}

TEST(Process, ServesOnIPv6Loopback) {
    TempDir dir;
    int port = test::freePort();
    // Written out instead of using serverArgs: this also covers options with two dashes and "=",
    // and a data folder that already exists.
    Process p(kBinary, {"-data", dir.path(), "--desktop=false", "--host=::1", "--port=" + std::to_string(port)},
              kNoUpdates);
    ASSERT_TRUE(p.waitForOutput("Base de datos lista.")) << p.output();
    EXPECT_EQ(httpGet("http://[::1]:" + std::to_string(port) + "/api/startup/status").status, 200);
    EXPECT_EQ(httpGet("https://[::1]:" + std::to_string(port + 1) + "/api/startup/status").status, 200);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

// The first instance runs through most of the test while others are started against its folder and
// against another one. It is then killed, to see that the folder can be taken again.
TEST(Process, OneInstancePerDataFolder) {
    TempDir dir, other;
    int port = test::freePort();
    const std::string running = "Mercavo ya se esta ejecutando con la carpeta de datos " + dir.file("data") + "\n";
    auto first = std::make_unique<Process>(kBinary, serverArgs(dir, port), kNoUpdates);
    ASSERT_TRUE(first->waitForOutput("Base de datos lista.")) << first->output();
    // The lock file holds the address of the running instance's start page, the same address that
    // a second desktop start prints below.
    EXPECT_EQ(readAll(dir.file("data/mercavo.lock")), "http://127.0.0.1:" + std::to_string(port) + "/startup\n");
    {
        // Same folder, same port: it stops before binding anything (a bound port would move up).
        Process second(kBinary, serverArgs(dir, port), kNoUpdates);
        EXPECT_EQ(second.wait(), 1);
        std::string out = second.output();
        EXPECT_NE(out.find(running), std::string::npos) << out;
        EXPECT_EQ(out.find("ocupado"), std::string::npos) << out;
        EXPECT_EQ(out.find("iniciado"), std::string::npos) << out;
    }
    {
        // In desktop mode it opens the running instance's window instead, and ends well.
        int otherPort = test::freePort();
        // The port differs from the first instance's, so the address expected below can only be
        // that of the running one. Updates are not switched off with "1" here, which gives meaning
        // to the check that no updater line appears.
        Process second(kBinary, {"-data", dir.file("data"), "-port", std::to_string(otherPort)},
                       {{"MERCAVO_DISABLE_UPDATES", ""}, {"MERCAVO_UPDATE_SERVER", "http://127.0.0.1:9/"},
                        {"DISPLAY", ""}, {"PATH", "/nonexistent"}});
        EXPECT_EQ(second.wait(), 0);
        std::string out = second.output();
        EXPECT_NE(out.find(running), std::string::npos) << out;
        EXPECT_NE(out.find("Ventana local: http://127.0.0.1:" + std::to_string(port) + "/startup\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("actualizaciones"), std::string::npos) << out;
    }
    // The first instance must still answer after both refused starts.
    EXPECT_EQ(httpGet(statusURL(port)).status, 200);
    {
        // Runs while the first instance is still up: the limit applies to a data folder, not to
        // the whole machine.
        Process elsewhere(kBinary, serverArgs(other, test::freePort()), kNoUpdates);
        ASSERT_TRUE(elsewhere.waitForOutput("Base de datos lista.")) << elsewhere.output();
        elsewhere.signal(SIGINT);
        EXPECT_EQ(elsewhere.wait(), 0);
    }
    // However the first one ends, the folder is free again.
    first->signal(SIGKILL);
    // SIGKILL cannot be caught, so the program had no chance to clean up. Waiting for its end
    // before the restart matters, since until then it could still hold the folder and the port.
    first->wait();
    first.reset();
    Process again(kBinary, serverArgs(dir, port), kNoUpdates);
    ASSERT_TRUE(again.waitForOutput("Base de datos lista.")) << again.output();
    EXPECT_EQ(again.output().find("ocupado"), std::string::npos);
    again.signal(SIGINT);
    EXPECT_EQ(again.wait(), 0);
}

TEST(Process, CommandLineAndConfigurationFailures) {
    {
        Process p(kBinary, {"-h"});
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.output().find("Puerto HTTP local (escritorio)"), std::string::npos);
    }
    // An unknown option, a port that is not a number and a switch that is not a boolean must each
    // give status 2 and the list of options. The first element spells out its type because bare
    // braces would give the loop no type to deduce.
    for (std::vector<std::string> args : {std::vector<std::string>{"-bogus"}, {"-port=x"}, {"-desktop=maybe"}}) {
        Process p(kBinary, args);
        EXPECT_EQ(p.wait(), 2) << args[0];
        EXPECT_NE(p.output().find("-tls-port int"), std::string::npos);
    }
    TempDir dir;
    test::writeAll(dir.file("archivo"), "x");
    {
        // The data folder cannot be created: a plain file stands in the way.
        Process p(kBinary, {"-data", dir.file("archivo/data"), "-desktop=false"}, kNoUpdates);
        EXPECT_NE(p.wait(), 0);
        // The message names the parent "archivo", the plain file in the way, and not the "data"
        // folder that was asked for.
        EXPECT_NE(p.output().find("mkdir " + dir.file("archivo") + ": not a directory"), std::string::npos)
            << p.output();
    }
}

TEST(Process, DatabaseThatCannotBeOpenedWritesUltimoError) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("data/pos.db"));  // a folder where the file goes
    Process p(kBinary, serverArgs(dir, test::freePort()), kNoUpdates);
    EXPECT_EQ(p.wait(), 1);
    std::string report = readAll(dir.file("data/ultimo-error.txt"));
    // The match covers the whole file, and "." does not match a line feed, so the report must be
    // exactly one line ending in a line feed.
    EXPECT_TRUE(std::regex_match(report, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: .+\n)"))) << report;
    // The stamp "YYYY-MM-DD HH:MM:SS: " takes 21 characters, and 22 adds the final line feed. A
    // report of 31 characters thus leaves the 9 of the message itself, which must also be in the
    // output, where stamps are written differently.
    EXPECT_NE(p.output().find(report.substr(21, report.size() - 22)), std::string::npos) << p.output();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("data/ultimo-error.txt").c_str(), &st), 0);
    // The mask drops the file type bits. What remains must let the owner alone read and write the
    // report.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Process, LogLinesUseTheBusinessZone) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    test::writeAll(dir.file("data/app.env"), "POS_INSTALLATION_ID=a\nPOS_DEVICE_FINGERPRINT=b\nPOS_DB_KEY=c\n"
                                             "POS_DB_KEY_SOURCE=d\nPOS_TIMEZONE=Asia/Tokyo\n");
    // TZ says UTC while app.env says Asia/Tokyo. Tokyo is nine hours ahead all year, so 03:20 in
    // UTC is logged as 12:20 and the two zones can't be confused.
    Process p(kBinary, serverArgs(dir, test::freePort()), {{"MERCAVO_DISABLE_UPDATES", "1"}, {"TZ", "UTC"}});
    ASSERT_TRUE(p.waitForOutput("iniciado en")) << p.output();
    // This sets the zone of the test process, not of the program, so that formatLocal below gives
    // Tokyo time. It is not put back afterwards.
    setLocalZone(*loadZone("Asia/Tokyo"));
    // The text stops at the hour, because minutes and seconds move on between the log line and
    // this check.
    std::string expected = formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:");
    EXPECT_NE(p.output().find(expected), std::string::npos) << p.output() << " expected " << expected;
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST(Process, ZonesLoadWithTheSystemZoneFolderHidden) {
    // A private mount namespace with an empty folder over the system's zone database.
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces here";
    TempDir dir;
    std::filesystem::create_directories(dir.file("data"));
    const std::string env = "POS_INSTALLATION_ID=a\nPOS_DEVICE_FINGERPRINT=b\nPOS_DB_KEY=c\nPOS_DB_KEY_SOURCE=d\n"
                            "POS_TIMEZONE=Asia/Tokyo\n";
    test::writeAll(dir.file("data/app.env"), env);
    // The shell takes kBinary as $0 and the server arguments as "$@". It counts the entries of the
    // covered folder on standard error, then exec replaces it with the program, so signals sent to
    // p reach the program and not a shell.
    std::vector<std::string> args = {"-m", "sh", "-c",
                                     "mount -t tmpfs none /usr/share/zoneinfo && ls /usr/share/zoneinfo | wc -l >&2 && "
                                     "exec \"$0\" \"$@\"",
                                     kBinary};
    for (const auto& a : serverArgs(dir, test::freePort())) args.push_back(a);
    Process p("/usr/bin/unshare", args, kNoUpdates);
    ASSERT_TRUE(p.waitForOutput("Base de datos lista.")) << p.output();
    EXPECT_EQ(p.output().rfind("0\n", 0), 0u) << p.output();  // the folder was empty for the program
    EXPECT_EQ(readAll(dir.file("data/app.env")), env);          // Asia/Tokyo loaded: no rewrite
    setLocalZone(*loadZone("Asia/Tokyo"));
    EXPECT_NE(p.output().find(formatLocal(std::chrono::system_clock::now(), "%Y/%m/%d %H:")), std::string::npos);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 0);
}

TEST(Process, DesktopModeStartsTheUpdaterBesideTheProgram) {
    // A copy of the program beside a stand-in updater that records its arguments.
    TempDir dir;
    // A real copy makes the temporary folder the program's own, which decides where it looks for
    // the updater and for its default data folder.
    std::filesystem::copy_file(kBinary, dir.file("mercavo"));
    // The script records its working folder as well as its arguments. It needs nothing from PATH,
    // which is set to a useless value below: the interpreter has a full path and echo is built
    // into the shell.
    test::writeAll(dir.file("mercavo-actualizador"), "#!/bin/sh\necho \"$PWD $*\" > \"" + dir.file("args.txt") + "\"\n");
    ::chmod(dir.file("mercavo-actualizador").c_str(), 0755);
    int port = test::freePort();
    // Neither -data nor -desktop is given, so this run shows the defaults: desktop mode, with the
    // data folder beside the program.
    std::vector<std::string> args = {"-port", std::to_string(port), "-host", "127.0.0.1"};
    {
        // The value " true " does not switch updates off. The spaces around the server address
        // must be gone by the time the updater gets it.
        Process p(dir.file("mercavo"), args,
                  {{"MERCAVO_DISABLE_UPDATES", " true "}, {"MERCAVO_UPDATE_SERVER", " http://127.0.0.1:9/ "},
                   {"DISPLAY", ""}, {"PATH", "/nonexistent"}});
        ASSERT_TRUE(p.waitForOutput("Verificacion automatica de actualizaciones iniciada.")) << p.output();
        ASSERT_TRUE(p.waitForOutput("Cierra la ventana o presiona Ctrl+C")) << p.output();
        EXPECT_NE(p.output().find("Ventana local: http://127.0.0.1:" + std::to_string(port) + "/startup"),
                  std::string::npos);
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 0);
    }
    // The updater is a separate process and may write its record after the program has ended, so
    // this waits up to 100 times 50 ms, or five seconds.
    for (int i = 0; i < 100 && !std::filesystem::exists(dir.file("args.txt")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readAll(dir.file("args.txt")), dir.path() + " --current 0.3.0.0 --server http://127.0.0.1:9/ --data " +
                                                 dir.file("data") + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data/ventana")));  // default data folder beside the program

    // Switched off: " 1 " trimmed is "1"; and never in server-only mode.
    std::filesystem::remove(dir.file("args.txt"));
    // Each pair tests one reason alone: desktop mode with updates switched off, then server-only
    // mode with the switch left empty.
    for (auto [flag, env] : {std::pair<std::string, std::string>{"-desktop=true", " 1 "}, {"-desktop=false", ""}}) {
        auto more = args;
        more.push_back(flag);
        Process p(dir.file("mercavo"), more, {{"MERCAVO_DISABLE_UPDATES", env}, {"DISPLAY", ""}, {"PATH", "/nonexistent"}});
        ASSERT_TRUE(p.waitForOutput("Cierra la ventana o presiona Ctrl+C")) << p.output();
        p.signal(SIGINT);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(p.output().find("actualizaciones"), std::string::npos) << p.output();
    }
    // An updater started by mistake would write its record a little later, so the check that there
    // is none must not come at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(dir.file("args.txt")));
}

}  // namespace
}  // namespace mercavo
