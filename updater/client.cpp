/*
 * Asks the update server whether a newer release exists and returns its manifest once verified.
 * Check() builds the query address, fetches it through CheckAnswer, which collects the status and
 * a bounded body, and reads the JSON fields. The payload and signature then go to VerifyManifest
 * with the publisher's key. Failures on the way are thrown as UpdateError, with a message for the
 * step that failed.
 */
#include "updater/client.h"

#include <fmt/format.h>

#include "updater/errors.h"
#include "updater/json_fields.h"
#include "updater/text.h"
#include "updater/url.h"

namespace mercavo::updater {
namespace {

// Keeps the first 1 MiB of a 200 answer; anything after it is never read.
class CheckAnswer : public HttpReceiver {
 public:
  long Status = 0;
  std::string Body;

  bool OnHeaders(long status, int64_t) override {
    Status = status;
    return status == 200;
  }
  bool OnBody(const char* data, size_t size) override {
    // Body never grows past the limit, so this subtraction cannot wrap below zero.
    size_t room = kMaxCheckAnswerBytes - Body.size();
    Body.append(data, std::min(size, room));
    return Body.size() < kMaxCheckAnswerBytes;
  }
};

std::string cleanServer(const std::string& server) {
  std::string s = TrimSpace(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<Manifest> Client::Check(const Context& ctx, const std::string& currentVersion) const {
  std::string base = cleanServer(Server);
  if (base.empty()) throw UpdateError("servidor de actualizaciones no configurado");
  std::string url;
  try {
    url = WithQuery(base + "/api/updates/next", {{"product", "Mercavo"},
                                                 {"version", currentVersion},
                                                 {"platform", "windows"},
                                                 {"arch", "amd64"}});
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("servidor de actualizaciones invalido: ") + e.what());
  }

  // Declared outside the choice below so that it outlives the reference that may bind to it.
  HttpClient fallback(kCheckTimeout);
  const HttpClient& http = Http != nullptr ? *Http : fallback;
  CheckAnswer answer;
  HttpOutcome outcome = http.Get(ctx, url, {"Accept: application/json"}, "Mercavo-Actualizador/" + currentVersion, answer);
  // The order of these checks picks the message: no headers means the server wasn't reached, then
  // a status other than 200, then an error while the body was arriving. Checking the status before
  // outcome.Error lets a refused answer be reported by its HTTP code.
  if (!outcome.HeadersReceived) throw UpdateError("no se pudo consultar actualizaciones: " + outcome.Error);
  if (answer.Status != 200) throw UpdateError(fmt::format("servidor de actualizaciones respondio HTTP {}", answer.Status));
  if (!outcome.Error.empty()) throw UpdateError(outcome.Error);

  // Starts false, so an answer is accepted only if it sets "ok" to true.
  bool ok = false;
  std::string payload;
  std::string sig;
  bool hasUpdate = false;
  try {
    nlohmann::json doc = ParseJson(answer.Body);
    RequireObject(doc, "la respuesta");
    ReadField(doc, "ok", ok);
    if (doc.is_object()) {
      // A missing "update" and a null one both mean there is no new release.
      if (const auto* update = FindField(doc, "update"); update != nullptr && !update->is_null()) {
        RequireObject(*update, "el campo \"update\"");
        hasUpdate = true;
        ReadField(*update, "payload", payload);
        ReadField(*update, "sig", sig);
      }
    }
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("respuesta de actualizacion invalida: ") + e.what());
  }
  if (!ok) throw UpdateError("el servidor rechazo la consulta de actualizacion");
  if (!hasUpdate) return std::nullopt;
  // Outside the try, so a verification error keeps its own text without the "respuesta de
  // actualizacion invalida" prefix.
  return VerifyManifest(payload, sig, PublicKey, currentVersion);
}

}  // namespace mercavo::updater
