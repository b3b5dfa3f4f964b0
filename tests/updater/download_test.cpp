// Downloading the installer: streamed to ".part", checked, then given its final name.

#include <gtest/gtest.h>

#include "test_server.h"
#include "test_support.h"
#include "updater/download.h"
#include "updater/errors.h"

namespace mercavo::updater {
namespace {

using testing::Reply;
using testing::TempDir;
using testing::TestServer;

namespace fs = std::filesystem;

// Builds a 200000-byte installer body and a manifest whose size and digest are computed from it,
// serves the body from a test server and lets Download store it under a temporary folder. The
// tests vary the server's reply, the manifest or the files already on disk, then compare the text
// from download() with the files left behind and the requests the server saw. The body must be
// complete before SizeBytes and SHA256 are filled in, since both are taken from it.
class UpdaterDownload : public ::testing::Test {
 protected:
  UpdaterDownload() {
    // 251 is prime, so the bytes pass through every value from 0 to 250 before repeating: 0, 7, 14
    // and so on, with index 36 giving 252 % 251 = 1.
    for (int i = 0; i < 200000; ++i) installer += static_cast<char>(i * 7 % 251);
    manifest.Product = "Mercavo";
    manifest.FromVersion = "1.2.3";
    manifest.Version = "1.3.0";
    manifest.URL = server.Url("/Mercavo-Setup-1.3.0.exe");
    manifest.SizeBytes = static_cast<int64_t>(installer.size());
    manifest.SHA256 = testing::Sha256Hex(installer);
  }

  fs::path dir() const { return tmp.Path() / "actualizaciones" / "1.3.0"; }
  fs::path target() const { return dir() / "Mercavo-Setup-1.3.0.exe"; }
  fs::path part() const { return dir() / "Mercavo-Setup-1.3.0.exe.part"; }

  // The downloaded path, or the error's text.
  std::string download(const Manifest& m) {
    // Only UpdateError becomes text; an exception of another type escapes and fails the test.
    try {
      return Download(Context{}, &http, dir(), m).string();
    } catch (const UpdateError& e) {
      return e.what();
    }
  }

  TempDir tmp;
  TestServer server;
  HttpClient http{std::chrono::seconds(10)};
  std::string installer;
  Manifest manifest;
};

TEST_F(UpdaterDownload, StoresTheCheckedInstallerUnderItsFinalName) {
  server.Route("/Mercavo-Setup-1.3.0.exe", {.Body = installer});
  EXPECT_EQ(download(manifest), target().string());
  EXPECT_EQ(testing::ReadFile(target()), installer);
  EXPECT_FALSE(fs::exists(part()));
  // Masked to the rwx bits, the comparison is exact: 0700 for the folder and 0600 for the file, so
  // group and others get nothing.
  EXPECT_EQ(fs::status(dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Headers["accept"], "application/octet-stream");
  // The user agent carries FromVersion, the installed 1.2.3, not the offered 1.3.0.
  EXPECT_EQ(requests[0].Headers["user-agent"], "Mercavo-Actualizador/1.2.3");
}

TEST_F(UpdaterDownload, BadAnswersLeaveNoInstallerAndNoPartFile) {
  std::string wrongBytes = installer;
  // Flipping one bit keeps the size right, so only the digest can expose the change.
  wrongBytes[1000] ^= 1;
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  // A wrong announced length has its own message; without an announcement the received bytes are
  // counted. Both oversized unannounced bodies report 200001, although one holds 300000 bytes, so
  // the count stops one byte past the expected size.
  const Case cases[] = {
      {"not_found", {.Status = 404, .Body = "no"}, "la descarga respondio HTTP 404"},
      {"announced_other_length", {.Body = installer + "x"}, "el tamano anunciado no coincide con la descarga"},
      {"one_extra_byte", {.Body = installer + "x", .AnnounceLength = false},
       "tamano descargado invalido: " + std::to_string(installer.size() + 1)},
      {"many_extra_bytes", {.Body = installer + std::string(100000, 'x'), .AnnounceLength = false},
       "tamano descargado invalido: " + std::to_string(installer.size() + 1)},
      {"short_unannounced", {.Body = installer.substr(0, 1000), .AnnounceLength = false},
       "tamano descargado invalido: 1000"},
      {"empty_unannounced", {.Body = "", .AnnounceLength = false}, "tamano descargado invalido: 0"},
      {"cut_half_way", {.Body = installer, .CutAfter = installer.size() / 2}, "descarga incompleta: "},
      {"other_bytes", {.Body = wrongBytes}, "SHA-256 del instalador no coincide"},
  };
  // The cases share one folder, so a file left by one of them would still be there for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/Mercavo-Setup-1.3.0.exe", c.reply);
    std::string got = download(manifest);
    EXPECT_TRUE(got.starts_with(c.error)) << got;
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(part()));
  }
}

TEST_F(UpdaterDownload, RefusesBeforeAnyRequestWhatTheRulesForbid) {
  Manifest plainHttp = manifest;
  plainHttp.URL = "http://descargas.mercavo.co/x.exe";
  EXPECT_EQ(download(plainHttp), "la descarga debe usar HTTPS");
  Manifest notHigher = manifest;
  notHigher.Version = "1.2.3";
  EXPECT_EQ(download(notHigher), "la version ofrecida no es superior a la instalada");
  // notHigher still carries this server's URL, so the empty list shows that the version is checked
  // before the network is used.
  EXPECT_TRUE(server.Requests().empty());

  // A plain file takes the parent folder's name, so dir() cannot be created. It has to be removed
  // further down before the connection error can be reached.
  testing::WriteFile(tmp.Path() / "actualizaciones", "un archivo donde va la carpeta");
  EXPECT_TRUE(download(manifest).starts_with("no se pudo preparar la carpeta de actualizaciones: "));

  std::string unreachable;
  {
    // Exists only to supply an address; once the block ends, nothing answers there.
    TestServer gone;
    unreachable = gone.Url("/x.exe");
  }
  fs::remove(tmp.Path() / "actualizaciones");
  Manifest lost = manifest;
  lost.URL = unreachable;
  EXPECT_TRUE(download(lost).starts_with("no se pudo descargar la actualizacion: "));
}

TEST_F(UpdaterDownload, ReusesAGoodEarlierDownloadAndReplacesABadOne) {
  server.Route("/Mercavo-Setup-1.3.0.exe", {.Body = installer});
  // The digest's letter case must not matter, neither after the download nor when the second call
  // reuses the stored file: two calls, one hit.
  Manifest upper = manifest;
  for (auto& c : upper.SHA256) c = static_cast<char>(std::toupper(c));

  ASSERT_EQ(download(upper), target().string());
  ASSERT_EQ(download(upper), target().string());
  EXPECT_EQ(server.Hits("/Mercavo-Setup-1.3.0.exe"), 1);

  // Same size, other content: downloaded again and replaced.
  std::string tampered = installer;
  tampered[0] ^= 1;
  testing::WriteFile(target(), tampered);
  testing::WriteFile(part(), "resto de una descarga anterior");
  ASSERT_EQ(download(manifest), target().string());
  EXPECT_EQ(server.Hits("/Mercavo-Setup-1.3.0.exe"), 2);
  EXPECT_EQ(testing::ReadFile(target()), installer);
  EXPECT_FALSE(fs::exists(part()));
}

TEST_F(UpdaterDownload, FileMatchesOnlyARegularFileOfThatSizeAndDigest) {
  fs::create_directories(dir());
  testing::WriteFile(target(), installer);
  // Size and digest must both match. A missing file and a folder give false instead of an
  // exception.
  const std::string& sha = manifest.SHA256;
  EXPECT_TRUE(fileMatches(target(), manifest.SizeBytes, sha));
  EXPECT_FALSE(fileMatches(target(), manifest.SizeBytes - 1, sha));
  EXPECT_FALSE(fileMatches(target(), manifest.SizeBytes, std::string(64, '0')));
  EXPECT_FALSE(fileMatches(dir() / "falta.exe", manifest.SizeBytes, sha));
  EXPECT_FALSE(fileMatches(dir(), manifest.SizeBytes, sha));
}

}  // namespace
}  // namespace mercavo::updater
