/*
 * Fetches the installer that a manifest describes and checks it before use. Download returns a
 * matching file at once, or else hands a PartFile to HttpClient::Get, which calls OnHeaders at
 * most once and then OnBody for the data. PartFile records refusals and file errors in its fields,
 * and Download turns those and the transport outcome into an UpdateError.
 */
#include "updater/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "updater/crypto.h"
#include "updater/errors.h"
#include "updater/files.h"
#include "updater/os.h"
#include "updater/text.h"

namespace mercavo::updater {
namespace {

// Writes the answer to the ".part" file and the digest, keeping at most size + 1 bytes so that
// an over-long answer is noticed without reading it all.
class PartFile : public HttpReceiver {
 public:
  PartFile(std::filesystem::path path, int64_t expectedSize) : path_(std::move(path)), expected_(expectedSize) {}
  ~PartFile() override { Close(); }

  long Status = 0;
  bool LengthMismatch = false;
  std::string CreateError;  // the ".part" file could not be created
  std::string WriteError;
  int64_t Copied = 0;
  Sha256 Digest;

  bool Opened() const { return fd_ >= 0; }

  bool OnHeaders(long status, int64_t contentLength) override {
    Status = status;
    if (status != 200) return false;
    // A missing length (-1) or 0 is let through; the byte count is checked after the transfer
    // instead.
    if (contentLength > 0 && contentLength != expected_) {
      LengthMismatch = true;
      return false;
    }
    fd_ = os::OpenFile(path_, os::OpenMode::CreateTruncate);
    if (fd_ < 0) {
      CreateError = PathError(path_, errno);
      return false;
    }
    return true;
  }

  bool OnBody(const char* data, size_t size) override {
    // With 100 bytes expected and two chunks of 64, the second has room for 37, so Copied reaches
    // 101 and the transfer stops. Room is at least 1 here, since a count above expected_ has
    // already ended the transfer.
    int64_t room = expected_ + 1 - Copied;
    size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(size)));
    if (!os::WriteAll(fd_, data, take)) {
      WriteError = PathError(path_, errno);
      return false;
    }
    Digest.Update(data, take);
    Copied += static_cast<int64_t>(take);
    return Copied <= expected_;
  }

  // The close failure's text, or empty.
  std::string Close() {
    if (fd_ < 0) return "";
    int rc = os::CloseFile(fd_);
    // Cleared even when closing fails, so that the destructor or a second call does not close the
    // descriptor again.
    fd_ = -1;
    return rc == 0 ? "" : PathError(path_, errno);
  }

 private:
  std::filesystem::path path_;
  int64_t expected_;
  int fd_ = -1;
};

}  // namespace

std::string InstallerFileName(const std::string& version) { return "Mercavo-Setup-" + version + ".exe"; }

bool fileMatches(const std::filesystem::path& path, int64_t size, const std::string& sha256) {
  os::FileInfo info;
  if (!os::Stat(path, info) || info.isDir || info.size != size) return false;
  int fd = os::OpenFile(path, os::OpenMode::Read);
  if (fd < 0) return false;
  Sha256 digest;
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    long n = os::ReadSome(fd, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    digest.Update(buf, static_cast<size_t>(n));
  }
  os::CloseFile(fd);
  return ok && EqualFold(digest.HexDigest(), sha256);
}

std::filesystem::path Download(const Context& ctx, const HttpClient* http, const std::filesystem::path& dir,
                               const Manifest& manifest) {
  manifest.Validate(manifest.FromVersion);
  try {
    MakeOwnerDirs(dir);
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("no se pudo preparar la carpeta de actualizaciones: ") + e.what());
  }

  std::filesystem::path target = dir / InstallerFileName(manifest.Version);
  if (fileMatches(target, manifest.SizeBytes, manifest.SHA256)) return target;

  std::filesystem::path part = target;
  part += ".part";
  std::error_code ignored;
  // A leftover is discarded, not resumed, because the digest must cover the file from its first
  // byte.
  std::filesystem::remove(part, ignored);

  HttpClient fallback(kDownloadTimeout);
  const HttpClient& client = http != nullptr ? *http : fallback;
  PartFile file(part, manifest.SizeBytes);
  HttpOutcome outcome = client.Get(ctx, manifest.URL, {"Accept: application/octet-stream"},
                                   "Mercavo-Actualizador/" + manifest.FromVersion, file);

  // The order matters: without headers Status is still 0 and only the transport error tells the
  // cause, while an answer refused by OnHeaders leaves outcome.Error empty and its reason in the
  // fields of PartFile.
  if (!outcome.HeadersReceived) throw UpdateError("no se pudo descargar la actualizacion: " + outcome.Error);
  if (file.Status != 200) throw UpdateError(fmt::format("la descarga respondio HTTP {}", file.Status));
  if (file.LengthMismatch) throw UpdateError("el tamano anunciado no coincide con la descarga");
  if (!file.CreateError.empty()) throw UpdateError("no se pudo crear la descarga temporal: " + file.CreateError);

  // From here on the ".part" file exists and goes away on every failure.
  auto fail = [&](const std::string& message) {
    file.Close();
    std::filesystem::remove(part, ignored);
    throw UpdateError(message);
  };
  // A failed write stops the transfer from the receiver's side, which leaves outcome.Error empty,
  // so WriteError is looked at first. An over-long answer leaves both empty and is caught by the
  // count below.
  std::string copyError = !file.WriteError.empty() ? file.WriteError : outcome.Error;
  if (!copyError.empty()) fail("descarga incompleta: " + copyError);
  // Closed before the move to the final name, as closing can still report a failed write.
  if (std::string closeError = file.Close(); !closeError.empty()) fail(closeError);
  if (file.Copied != manifest.SizeBytes) fail(fmt::format("tamano descargado invalido: {}", file.Copied));
  if (!EqualFold(file.Digest.HexDigest(), manifest.SHA256)) fail("SHA-256 del instalador no coincide");

  if (!os::MoveOver(part, target)) {
    // The message is built from errno before fail removes the file, which could change it.
    fail("no se pudo confirmar la descarga: " + PathError(target, errno));
  }
  return target;
}

}  // namespace mercavo::updater
