// One updater run from check to installer start, and the state it leaves.

#include <gtest/gtest.h>

#include "test_server.h"
#include "test_support.h"
#include "updater/errors.h"
#include "updater/runner.h"

namespace mercavo::updater {
namespace {

namespace fs = std::filesystem;
using testing::Reply;
using testing::SigningKey;
using testing::TempDir;
using testing::TestServer;

// Runs Runner::Run once per table row against a test server and checks three things: the result
// word or error, the order of the notifier and launcher calls, and the final estado.json. Each row
// gives the two server replies, the switches for the launcher and the expected outcome. Both
// callbacks note the status saved at the moment they are called, so the rows also fix when the
// state is written: "ready" is on disk before the notice, and "launched" only after the launcher
// has returned.
const std::string kInstallerBytes = "MZ instalador de prueba";

// The defaults describe a normal run with a working launcher. An empty platformCalls is an
// expectation too: neither callback may be called.
struct RunCase {
  const char* name;
  Reply check;              // answer of /api/updates/next; "{update}" in the body is a signed good manifest
  Reply download;           // answer of the installer's address
  bool checkOnly = false;
  bool withLauncher = true;
  bool launcherRefuses = false;
  // Expected outcome.
  std::string result;       // result word, or the start of the error
  std::string status;       // final status in estado.json
  bool hasTarget = false;
  std::vector<std::string> platformCalls;
};

// googletest uses this to print a parameter; without it a failure would show the struct's raw
// bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class UpdaterRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(UpdaterRun, EndsInTheExpectedState) {
  const RunCase& c = GetParam();
  TempDir tmp;
  TestServer server;
  SigningKey key;
  // The signed answer needs this test's key and the server's address, which do not exist when the
  // table is built, so the row holds a marker that is replaced here.
  std::string body = c.check.Body == "{update}"
                         ? testing::SignedAnswer(key, testing::GoodManifest(kInstallerBytes, server.Url("/i.exe")))
                         : c.check.Body;
  // The parameter is const and shared, so the reply is copied before its body is changed.
  Reply check = c.check;
  check.Body = body;
  server.Route("/api/updates/next", check);
  server.Route("/i.exe", c.download);

  std::vector<std::string> calls;
  fs::path updates = tmp.Path() / "actualizaciones";
  // Reads the file anew on each call, so it gives the status at that moment and not at the end of
  // the run.
  auto stateNow = [&] { return nlohmann::json::parse(testing::ReadFile(updates / "estado.json"))["status"].get<std::string>(); };
  HttpClient http{std::chrono::seconds(10)};
  Runner runner{
      .Server = server.Url(),
      .PublicKey = key.PublicHex(),
      .CheckClient = &http,
      .DownloadClient = &http,
      .CurrentVersion = "1.2.3",
      .UpdatesDir = updates,
      .CheckOnly = c.checkOnly,
      .Launcher = nullptr,
      .Notifier = [&](const std::string& version) { calls.push_back("notify " + version + " " + stateNow()); },
  };
  if (c.withLauncher) {
    runner.Launcher = [&](const fs::path& installer) {
      // Noted before the refusal is thrown, so a refused start still appears in calls.
      calls.push_back("launch " + installer.filename().string() + " " + stateNow());
      // The whole, checked installer must be under its final name before the launcher gets it.
      EXPECT_EQ(testing::ReadFile(installer), kInstallerBytes);
      if (c.launcherRefuses) {
        throw UpdateError("Windows no pudo iniciar el instalador elevado: codigo 126 (el usuario no autorizo la instalacion)");
      }
    };
  }

  std::string result;
  try {
    result = runner.Run(Context{});
  } catch (const UpdateError& e) {
    result = e.what();
  }
  // The row may give only the start of an error; the saved message is compared below with the full
  // text.
  EXPECT_TRUE(result.starts_with(c.result)) << result;
  EXPECT_EQ(calls, c.platformCalls);

  auto state = nlohmann::json::parse(testing::ReadFile(updates / "estado.json"));
  EXPECT_EQ(state["status"], c.status);
  EXPECT_EQ(state["current_version"], "1.2.3");
  // The field appears once a version has been offered, also when the download or the start fails
  // later. Without an offer it must be absent, not empty.
  EXPECT_EQ(state.contains("target_version"), c.hasTarget);
  if (c.hasTarget) {
    EXPECT_EQ(state["target_version"], "1.3.0");
  }
  EXPECT_EQ(state.contains("message"), c.status == "error");
  if (c.status == "error") {
    EXPECT_EQ(state["message"], result);
  }
}

// Globals of one file are initialised from top to bottom, so this must stay after kInstallerBytes
// and before the table that copies it.
const Reply kGoodInstaller{.Body = kInstallerBytes};

// The tampered body differs in one letter and has the same length, so the size passes and the
// digest has to catch it. Without a launcher the notice is still given and the run ends as
// "ready", while check_only skips the notice too. The names become parts of test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdaterRun,
    ::testing::Values(
        RunCase{.name = "no_update", .check = {.Body = R"({"ok":true,"update":null})"}, .download = kGoodInstaller,
                .result = "no_update", .status = "no_update"},
        RunCase{.name = "check_fails", .check = {.Status = 503}, .download = kGoodInstaller,
                .result = "servidor de actualizaciones respondio HTTP 503", .status = "error"},
        RunCase{.name = "tampered_installer", .check = {.Body = "{update}"}, .download = {.Body = "MZ instalador de prueBa"},
                .result = "SHA-256 del instalador no coincide", .status = "error", .hasTarget = true},
        RunCase{.name = "check_only", .check = {.Body = "{update}"}, .download = kGoodInstaller, .checkOnly = true,
                .result = "ready", .status = "ready", .hasTarget = true},
        RunCase{.name = "launched_after_notice", .check = {.Body = "{update}"}, .download = kGoodInstaller,
                .result = "launched", .status = "launched", .hasTarget = true,
                .platformCalls = {"notify 1.3.0 ready", "launch Mercavo-Setup-1.3.0.exe ready"}},
        RunCase{.name = "elevation_refused", .check = {.Body = "{update}"}, .download = kGoodInstaller,
                .launcherRefuses = true, .result = "Windows no pudo iniciar el instalador elevado: codigo",
                .status = "error", .hasTarget = true,
                .platformCalls = {"notify 1.3.0 ready", "launch Mercavo-Setup-1.3.0.exe ready"}},
        RunCase{.name = "no_launcher", .check = {.Body = "{update}"}, .download = kGoodInstaller, .withLauncher = false,
                .result = "ready", .status = "ready", .hasTarget = true, .platformCalls = {"notify 1.3.0 ready"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mercavo::updater
