#pragma once
// Picks the handler by exact path; a prefix route ("/static/brand/") matches every path below it;
// any other path goes to the fallback handler. Each route also says, before its body is read, how
// large a body it takes and whether it needs a session.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/message.h"

namespace mercavo::http {

struct RouteOptions {
    std::uint64_t bodyLimit = kDefaultBodyLimit;
    // Refused with 401 "No autenticado", before the body is read, when the session check fails.
    // The handler still checks the session itself.
    bool needsSession = false;
    // The 400 answer's text for a body over the limit (a JSON route's decoding error, "JSON
    // invalido"); empty gives a plain 413.
    std::string tooLargeMessage;
};

class Router {
public:
    explicit Router(Handler fallback) : fallback_{std::move(fallback), {}} {}

    Router& handle(const std::string& path, Handler h, RouteOptions options = {}) {
        exact_[path] = Route{std::move(h), options};
        return *this;
    }
    Router& handlePrefix(const std::string& prefix, Handler h, RouteOptions options = {}) {
        prefixes_.emplace_back(prefix, Route{std::move(h), options});
        return *this;
    }
    // Tells whether a request carries a valid session; without one, guarded routes refuse all.
    Router& setSessionCheck(std::function<bool(const Request&)> check) {
        sessionCheck_ = std::move(check);
        return *this;
    }

    // The route's body limit, or the early 401 of a guarded route without a session.
    Admission admit(const Request& head) const;
    void operator()(const Request& req, Response& res) const;

private:
    struct Route {
        Handler handler;
        RouteOptions options;
    };
    const Route& find(const std::string& path) const;

    Route fallback_;
    std::map<std::string, Route, std::less<>> exact_;
    std::vector<std::pair<std::string, Route>> prefixes_;
    std::function<bool(const Request&)> sessionCheck_;
};

// The router as a server's service: its admission and its handlers.
Service serve(Router router);

}  // namespace mercavo::http
