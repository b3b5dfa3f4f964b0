#pragma once
// The request and answer as handlers see them, independent of the connection they came on.
#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mercavo::http {

using Headers = boost::beast::http::fields;

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path and query
    std::string path;    // percent-decoded path
    std::string rawQuery;
    Headers headers;
    std::string body;
    bool tls = false;  // arrived on the HTTPS listener
    std::string remoteAddr;

    std::string header(std::string_view name) const;
};

struct Response;

// Sends an answer that its handler finished after returning; callable from any thread. Only its
// first call is sent.
using Responder = std::function<void(Response)>;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set (status 200), the body is this file, read as it is sent: large downloads never sit
    // whole in memory, and the write deadline applies to each piece, so a slow link can take its time.
    std::string file;

    void setHeader(std::string_view name, std::string_view value) { headers.set(name, value); }
    // Plain-text answer: the status, "text/plain; charset=utf-8", nosniff and the message with a
    // line feed. Every error answer of the server has this form.
    void text(int status, std::string_view message);
    void redirect(int status, std::string_view location);

    // For a handler whose answer waits on slow work that must not hold a worker (a printer that
    // does not answer): the function that sends the answer once it is ready. What this response
    // holds when the handler returns is then not sent. Throws std::logic_error where the server
    // offers no later answer.
    Responder defer();
    bool deferred() const { return deferred_; }
    // Set by the server before the handler runs: where a deferred answer goes.
    Responder later;

private:
    bool deferred_ = false;
};

using Handler = std::function<void(const Request&, Response&)>;

// The largest body most routes accept; the catalogue imports accept kImportBodyLimit.
inline constexpr std::uint64_t kDefaultBodyLimit = 1 << 20;
inline constexpr std::uint64_t kImportBodyLimit = 32 << 20;
// The body of a form anyone may send (the login: a user name and a password of at most 72
// bytes). Held to what that form needs, so that anonymous connections cannot make the server
// buffer large bodies.
inline constexpr std::uint64_t kFormBodyLimit = 4 << 10;

// What the server does with a request once its headers are in: read a body of at most
// bodyLimit bytes and call the handler, or send `early` at once without reading the body.
struct Admission {
    std::uint64_t bodyLimit = kDefaultBodyLimit;
    std::optional<Response> early;
    // The answer to a body over the limit; a plain 413 when not set.
    std::optional<Response> tooLarge;
    // What the request holds from its admission until its handler returns or its connection
    // closes, whichever comes first (the catalogue import's one turn, say); the server drops it then.
    std::shared_ptr<void> hold;
};

// What a server serves. `admit` sees the request without its body (it may be empty: every
// request is then admitted with the default body limit); `handle` sees the whole request.
// Both run on a worker thread.
struct Service {
    std::function<Admission(const Request& head)> admit;
    Handler handle;
};

// Decodes %XX escapes (and, for form values, '+' as a space). A '%' not followed by two hex
// digits makes the whole text malformed: the answer is then nullopt.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// Splits a request target into its percent-decoded path and raw query. Returns false when the
// path holds a malformed escape (the request is then a bad request).
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

}  // namespace mercavo::http
