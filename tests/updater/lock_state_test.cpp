// The run lock and the state file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "test_support.h"
#include "updater/errors.h"
#include "updater/lock.h"
#include "updater/state.h"

namespace mercavo::updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Tries to take the lock and gives the error's text. The Lock returned by AcquireLock is dropped
// at once, which releases it, so an empty result means the lock was free and is free again. The
// lock tests use this as a second contender against a held, stale or unreadable lock file, while
// the state tests write estado.json under a fixed time zone and read it back.
std::string lockError(const fs::path& dir) {
  try {
    AcquireLock(dir, kLockStaleAfter);
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "";
}

TEST(UpdaterLock, HoldsPidAndTimeUntilReleased) {
  TempDir tmp;
  fs::path dir = tmp.Path() / "datos" / "actualizaciones";
  // Neither "datos" nor "actualizaciones" exists yet; AcquireLock has to create both.
  Lock lock = AcquireLock(dir, kLockStaleAfter);
  fs::path file = dir / "actualizador.lock";
  std::string content = testing::ReadFile(file);
  std::regex shape(std::to_string(getpid()) + R"(\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n)");
  EXPECT_TRUE(std::regex_match(content, shape)) << content;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The refusal comes from the file being there and recent, even though the holder is this same
  // process.
  EXPECT_EQ(lockError(dir), "ya hay una actualizacion en curso");
  lock.Release();
  EXPECT_FALSE(fs::exists(file));
  lock.Release();  // an absent lock: nothing happens
  EXPECT_EQ(lockError(dir), "");
}

TEST(UpdaterLock, FreshStaleAndVanishedLockFiles) {
  TempDir tmp;
  fs::path file = tmp.Path() / "actualizador.lock";

  testing::WriteFile(file, "4242\n");
  // The age comes from the file's modification time: 59 minutes still blocks and 61 does not, with
  // the same content both times. The refused attempt must leave the other holder's file as it was.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(59));
  EXPECT_EQ(lockError(tmp.Path()), "ya hay una actualizacion en curso");
  EXPECT_EQ(testing::ReadFile(file), "4242\n");

  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(61));
  {
    Lock lock = AcquireLock(tmp.Path(), kLockStaleAfter);
    EXPECT_TRUE(testing::ReadFile(file).starts_with(std::to_string(getpid()) + "\n"));
  }
  EXPECT_FALSE(fs::exists(file));  // released when the lock goes out of scope

  // A name that exists but vanishes whenever it is looked at: both attempts fail.
  fs::create_symlink(tmp.Path() / "no-existe", file);
  // An error here also shows that the attempts are bounded and do not loop forever.
  EXPECT_EQ(lockError(tmp.Path()), "no se pudo adquirir el bloqueo de actualizacion");
}

State state(const char* status, const char* target = "", const char* message = "") {
  State s;
  s.Status = status;
  s.CurrentVersion = "1.2.3";
  s.TargetVersion = target;
  s.Message = message;
  return s;
}

class UpdaterState : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The optional keeps an unset TZ apart from an empty one, so TearDown can restore either.
    savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // POSIX counts hours west of Greenwich as positive, so 5 means UTC-5 and the times end in
    // -05:00.
    setenv("TZ", "<-05>5", 1);  // Colombia's offset, without needing the zone database
    tzset();
  }
  void TearDown() override {
    if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_F(UpdaterState, WritesIndentedJsonLeavingOutEmptyFields) {
  TempDir tmp;
  fs::path dir = tmp.Path() / "actualizaciones";
  WriteState(dir, state("no_update"));
  std::string text = testing::ReadFile(dir / "estado.json");
  // The pattern fixes the field order and the two-space indent, and has no room for target_version
  // or message, which are empty here.
  std::regex shape(
      "\\{\n  \"status\": \"no_update\",\n  \"current_version\": \"1.2.3\",\n"
      "  \"updated_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d-05:00\"\n\\}\n");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  EXPECT_EQ(testing::NamesIn(dir), std::vector<std::string>{"estado.json"});  // no temporary left

  WriteState(dir, state("error", "1.3.0", "fallo <a&b> \"x\""));
  text = testing::ReadFile(dir / "estado.json");
  EXPECT_NE(text.find("  \"target_version\": \"1.3.0\",\n  \"message\": \"fallo \\u003ca\\u0026b\\u003e \\\"x\\\"\",\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(nlohmann::json::parse(text)["message"], "fallo <a&b> \"x\"");
}

TEST_F(UpdaterState, AFailedWriteKeepsThePreviousState) {
  TempDir tmp;
  WriteState(tmp.Path(), state("ready", "1.3.0"));
  std::string before = testing::ReadFile(tmp.Path() / "estado.json");
  {
    // The new JSON is longer than 16 bytes, so the write cannot finish. The block ends the limit
    // before the checks read the files.
    testing::FileSizeLimit diskFull(16);  // the write stops halfway
    WriteState(tmp.Path(), state("checking"));
  }
  EXPECT_EQ(testing::ReadFile(tmp.Path() / "estado.json"), before);
  EXPECT_EQ(testing::NamesIn(tmp.Path()), std::vector<std::string>{"estado.json"});

  // With a plain file as parent the folder cannot be made; WriteState keeps that failure from its
  // caller.
  testing::WriteFile(tmp.Path() / "archivo", "");
  EXPECT_NO_THROW(WriteState(tmp.Path() / "archivo" / "actualizaciones", state("checking")));
}

}  // namespace
}  // namespace mercavo::updater
