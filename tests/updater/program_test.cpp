// The whole program as Mercavo starts it: command line, folder, log, lock and exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "test_server.h"
#include "test_support.h"
#include "updater/command_line.h"
#include "updater/program.h"

namespace mercavo::updater {
namespace {

namespace fs = std::filesystem;
using testing::SigningKey;
using testing::TempDir;
using testing::TestServer;

// Drives RunProgram from its argument list to its exit status, with a test server, a fresh signing
// key and callbacks in place of the message box and the installer start. A run parses the command
// line, checks the version, opens the log, takes the lock, does the update and releases the lock;
// the tests stop it at each of these points and look at what is left in the folder. Status 2 is
// kept for a malformed command line, while failures later on end with 0 and are found in the log
// where there is one. The last test starts the built executable itself.
const std::string kInstallerBytes = "MZ instalador";

class UpdaterProgram : public ::testing::Test {
 protected:
  UpdaterProgram() {
    settings.DefaultServer = server.Url();
    settings.PublicKey = key.PublicHex();
    // Both callbacks append to the same list, so calls shows their order as well as their
    // arguments. messageShown is read when the message is due, so a test may change it after
    // construction.
    settings.ShowMessage = [this](const std::string& caption, const std::string& text) {
      calls.push_back("message " + caption + " | " + text);
      return messageShown;
    };
    settings.Launch = [this](const fs::path& installer) { calls.push_back("launch " + installer.string()); };
  }

  // The answer is signed with the key whose public half is in settings; with another key the
  // manifest would be refused.
  void offerUpdate() {
    server.Route("/api/updates/next",
                 {.Body = testing::SignedAnswer(key, testing::GoodManifest(kInstallerBytes, server.Url("/i.exe")))});
    server.Route("/i.exe", {.Body = kInstallerBytes});
  }

  int run(std::vector<std::string> args) {
    // The streams are emptied for each run, so they show the latest one only. The calls list and
    // the server's requests keep growing.
    out.str("");
    err.str("");
    return RunProgram(args, settings, out, err);
  }

  fs::path data() const { return tmp.Path() / "datos"; }
  fs::path updates() const { return data() / "actualizaciones"; }

  // The log's lines without their time prefix, after checking that every line has one.
  std::vector<std::string> logLines() const {
    std::istringstream in(testing::ReadFile(updates() / "actualizador.log"));
    std::vector<std::string> lines;
    std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(std::regex_search(line, prefix)) << line;
      // The prefix is 10 characters of date, a space, 8 of time and a space: 20 in all.
      lines.push_back(line.substr(20));
    }
    return lines;
  }

  TempDir tmp;
  TestServer server;
  SigningKey key;
  ProgramSettings settings;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> calls;
  bool messageShown = true;
};

TEST_F(UpdaterProgram, CheckOnlyDownloadsVerifiesAndPrintsReady) {
  offerUpdate();
  // Mixes one dash with "=" and two dashes with a separate value; both spellings must work
  // together.
  EXPECT_EQ(run({"-current=1.2.3", "--data", data().string(), "--check-only"}), 0);
  EXPECT_EQ(out.str(), "ready\n");
  // With --check-only there is neither a message nor a start of the installer.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(testing::ReadFile(updates() / "1.3.0" / "Mercavo-Setup-1.3.0.exe"), kInstallerBytes);
  // Comparing the whole list also shows that nothing else was logged.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Inicio de verificacion para Mercavo 1.2.3",
                                                  "Verificacion terminada: ready"}));
  EXPECT_FALSE(fs::exists(updates() / "actualizador.lock"));
  EXPECT_EQ(fs::status(updates()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(updates() / "actualizador.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UpdaterProgram, ShowsTheMessageBeforeStartingTheInstaller) {
  offerUpdate();
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string()}), 0);
  EXPECT_EQ(out.str(), "");
  std::string installer = (updates() / "1.3.0" / "Mercavo-Setup-1.3.0.exe").string();
  // The message must come first, because the installer may close the program while it runs.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "message Actualización de Mercavo | Mercavo descargó y verificó la versión 1.3.0.\n\n"
                       "Windows solicitará permiso de administrador para instalarla. El programa puede cerrarse "
                       "durante el proceso; sus datos se conservarán.",
                       "launch " + installer}));
  EXPECT_EQ(logLines().back(), "Verificacion terminada: launched");
}

TEST_F(UpdaterProgram, WithoutADisplayTheMessageGoesToTheLog) {
  offerUpdate();
  // A false return tells the program that the user saw nothing.
  messageShown = false;
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string()}), 0);
  auto lines = logLines();
  // Start, message and result. The blank line inside the message becomes one space, so the text
  // stays a single log entry, and the installer is started all the same.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "Actualización de Mercavo: Mercavo descargó y verificó la versión 1.3.0. Windows solicitará permiso de "
            "administrador para instalarla. El programa puede cerrarse durante el proceso; sus datos se conservarán.");
  EXPECT_EQ(calls.back(), "launch " + (updates() / "1.3.0" / "Mercavo-Setup-1.3.0.exe").string());
}

TEST_F(UpdaterProgram, AFailedRunIsLoggedAndStillEndsWithStatusZero) {
  server.Route("/api/updates/next", {.Status = 500});
  // The caller still gets 0, so the log is where this failure shows; the lock must be gone as
  // well.
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string(), "--check-only"}), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(logLines().back(), "Actualizacion no aplicada: servidor de actualizaciones respondio HTTP 500");
  EXPECT_FALSE(fs::exists(updates() / "actualizador.lock"));
}

TEST_F(UpdaterProgram, AFreshLockSkipsTheRunAndLeavesTheStateAlone) {
  offerUpdate();
  fs::create_directories(updates());
  // Just written, so it counts as held by another run. The skip is still logged, but the state,
  // the lock file and the server must not be touched.
  testing::WriteFile(updates() / "actualizador.lock", "999\n");
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string(), "--check-only"}), 0);
  EXPECT_EQ(logLines().back(), "Verificacion omitida: ya hay una actualizacion en curso");
  EXPECT_FALSE(fs::exists(updates() / "estado.json"));
  EXPECT_EQ(testing::ReadFile(updates() / "actualizador.lock"), "999\n");
  EXPECT_TRUE(server.Requests().empty());

  // Two hours is past the stale limit, so the next run takes the lock over and removes it when it
  // ends.
  fs::last_write_time(updates() / "actualizador.lock", fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string(), "--check-only"}), 0);
  EXPECT_EQ(out.str(), "ready\n");
  EXPECT_FALSE(fs::exists(updates() / "actualizador.lock"));
}

TEST_F(UpdaterProgram, EndsAtOnceWithoutAValidVersionOrAWritableFolder) {
  // One list has no version and the other has one of only two parts.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--data", data().string()}, {"--current", "1.2", "--data", data().string()}}) {
    EXPECT_EQ(run(args), 0);
    // The version is checked before any folder is created.
    EXPECT_FALSE(fs::exists(data()));
  }
  // A plain file stands where the data folder should be, so there is no place for a log; the run
  // ends quietly and asks the server nothing.
  testing::WriteFile(data(), "no es una carpeta");
  EXPECT_EQ(run({"--current", "1.2.3", "--data", data().string()}), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UpdaterProgram, LogLinesGoToStandardErrorWhenTheLogCannotBeOpened) {
  server.Route("/api/updates/next", {.Body = R"({"ok":true,"update":null})"});
  // A folder with the log's name makes opening the log fail.
  fs::create_directories(updates() / "actualizador.log");
  // The spaces around the path must be trimmed; otherwise the log would land in another folder and
  // standard error would stay empty.
  EXPECT_EQ(run({"--current", "1.2.3", "--data", " " + data().string() + " "}), 0);
  EXPECT_NE(err.str().find(" Inicio de verificacion para Mercavo 1.2.3\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(" Verificacion terminada: no_update\n"), std::string::npos);
}

TEST_F(UpdaterProgram, AMalformedCommandLinePrintsTheUsageAndEndsWithStatusTwo) {
  // An unknown flag, a missing value, a value that is not a boolean, and three dashes.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--desconocida"}, {"--current"}, {"--check-only=quizas"}, {"---current=1.2.3"}}) {
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(err.str().find("Uso de mercavo-actualizador:"), std::string::npos);
    for (const char* usage : {"Version instalada de Mercavo", "Servidor de actualizaciones", "Carpeta de datos del POS",
                              "Descargar y verificar sin iniciar el instalador"}) {
      EXPECT_NE(err.str().find(usage), std::string::npos) << usage;
    }
  }
  // Parsing comes before any work on disk.
  EXPECT_FALSE(fs::exists(data()));
}

TEST(UpdaterCommandLine, AcceptedSpellings) {
  struct Case {
    std::vector<std::string> args;
    Options expected;
  };
  // The last use of a repeated flag wins. A flag that needs a value takes the next argument even
  // if it starts with a dash, so "-x" becomes the version. The first plain argument, or "--", ends
  // the flags, and the --data after it is ignored.
  const Case cases[] = {
      {{}, {"", "https://predeterminado", "", false}},
      {{"-current", "1.2.3", "-server=https://otro", "--data=/d", "-check-only"}, {"1.2.3", "https://otro", "/d", true}},
      {{"--check-only=true", "--check-only=false"}, {"", "https://predeterminado", "", false}},
      {{"--check-only=1", "--current", "-x"}, {"-x", "https://predeterminado", "", true}},
      {{"--current=1", "--current=2"}, {"2", "https://predeterminado", "", false}},
      {{"--current=1", "resto", "--data=/d"}, {"1", "https://predeterminado", "", false}},
      {{"--current=1", "--", "--data=/d"}, {"1", "https://predeterminado", "", false}},
  };
  for (const auto& c : cases) {
    ParsedCommandLine got = ParseCommandLine(c.args, "https://predeterminado");
    EXPECT_EQ(got.Error, "");
    EXPECT_EQ(got.Values.Current, c.expected.Current);
    EXPECT_EQ(got.Values.Server, c.expected.Server);
    EXPECT_EQ(got.Values.Data, c.expected.Data);
    EXPECT_EQ(got.Values.CheckOnly, c.expected.CheckOnly);
  }
}

// The built program, with its own key and default server, started as Mercavo starts it.
TEST(UpdaterExecutable, RunsAsAProgramOfItsOwn) {
  TempDir tmp;
  TestServer server;
  // An answer without an update needs no signature, which matters because the executable has its
  // own key and not one made here.
  server.Route("/api/updates/next", {.Body = R"({"ok":true,"update":null})"});
  auto shell = [](const std::string& command, std::string& output) {
    FILE* p = ::popen(command.c_str(), "r");
    char buf[256];
    output.clear();
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    // pclose gives a wait status, not the exit code: it has to be unpacked, and -1 stands for a
    // program that did not exit normally.
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string exe = MERCAVO_ACTUALIZADOR_PATH;
  std::string output;
  // Standard error is discarded, so output holds only what the program prints as its result.
  EXPECT_EQ(shell(exe + " --current 0.3.0.0 --server " + server.Url() + " --data " + tmp.Path().string() +
                      " --check-only 2>/dev/null",
                  output),
            0);
  EXPECT_EQ(output, "no_update\n");
  auto state = nlohmann::json::parse(testing::ReadFile(tmp.Path() / "actualizaciones" / "estado.json"));
  EXPECT_EQ(state["status"], "no_update");
  EXPECT_EQ(shell(exe + " --desconocida 2>/dev/null", output), 2);
}

}  // namespace
}  // namespace mercavo::updater
