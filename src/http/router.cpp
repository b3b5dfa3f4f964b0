/*
 * Looks up the route for a path twice per request at most: in admit, from the head, and in
 * operator() once the body is read. Routes without a body are finished in admit.
 */
#include "http/router.h"

#include <memory>

namespace mercavo::http {

const Router::Route& Router::find(const std::string& path) const {
    if (auto it = exact_.find(path); it != exact_.end()) return it->second;
    // Prefixes are tried in the order they were registered and the first match wins, not the
    // longest.
    for (const auto& [prefix, route] : prefixes_)
        if (path.compare(0, prefix.size(), prefix) == 0) return route;
    return fallback_;
}

Admission Router::admit(const Request& head) const {
    const Route& route = find(head.path);
    Admission admission;
    admission.bodyLimit = route.options.bodyLimit;
    if (!route.options.tooLargeMessage.empty()) {
        admission.tooLarge.emplace();
        admission.tooLarge->text(400, route.options.tooLargeMessage);
    }
    // Runs after the defaults are filled in, so the route can override them.
    if (route.options.admit) route.options.admit(head, admission);
    if (!admission.early && admission.bodyLimit == 0) {
        admission.early.emplace();
        // This fresh Response has no `later`, so a handler called here cannot defer.
        route.handler(head, *admission.early);
    }
    return admission;
}

void Router::operator()(const Request& req, Response& res) const { find(req.path).handler(req, res); }

Service serve(Router router) {
    auto shared = std::make_shared<const Router>(std::move(router));
    return Service{[shared](const Request& head) { return shared->admit(head); },
                   [shared](const Request& req, Response& res) { (*shared)(req, res); }};
}

}  // namespace mercavo::http
