#pragma once
// Picks the handler by exact path; a prefix route ("/static/brand/") matches every path below it;
// any other path goes to the fallback handler. Each route also says, before its body is read, how
// large a body it takes and whether the request may go on at all.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/message.h"

namespace mercavo::http {

struct RouteOptions {
    // The largest body the route reads. 0: the route takes no body and is answered from the
    // request's head at admission; whatever body was sent is never read.
    std::uint64_t bodyLimit = kDefaultBodyLimit;
    // The route's own decision from the head, before the body is read: it may answer at once
    // (`early`) or take a `hold` for the request (a guard's 401 or 403, an import's turn).
    std::function<void(const Request& head, Admission&)> admit;
    // The 400 answer's text for a body over the limit (a JSON route's decoding error, "JSON
    // invalido"); empty gives a plain 413.
    std::string tooLargeMessage;
};

// The options of a route that reads a body of at most `bodyLimit` bytes and admits every request.
inline RouteOptions limitedTo(std::uint64_t bodyLimit) {
    RouteOptions options;
    options.bodyLimit = bodyLimit;
    return options;
}

class Router {
public:
    // The fallback takes no body: a path outside the table is answered from its head.
    explicit Router(Handler fallback) : fallback_{std::move(fallback), limitedTo(0)} {}

    Router& handle(const std::string& path, Handler h, RouteOptions options = {}) {
        exact_[path] = Route{std::move(h), std::move(options)};
        return *this;
    }
    Router& handlePrefix(const std::string& prefix, Handler h, RouteOptions options = {}) {
        prefixes_.emplace_back(prefix, Route{std::move(h), std::move(options)});
        return *this;
    }

    // The route's body limit and its own admission; a route without a body answered at once.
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
};

// The router as a server's service: its admission and its handlers.
Service serve(Router router);

}  // namespace mercavo::http
