#include "http/router.h"

namespace mercavo::http {

void Router::operator()(const Request& req, Response& res) const {
    if (auto it = exact_.find(req.path); it != exact_.end()) return it->second(req, res);
    for (const auto& [prefix, h] : prefixes_)
        if (req.path.compare(0, prefix.size(), prefix) == 0) return h(req, res);
    fallback_(req, res);
}

}  // namespace mercavo::http
