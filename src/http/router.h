#pragma once
// Picks the handler by exact path; a prefix route ("/static/brand/") matches every path below it;
// any other path goes to the fallback handler.
#include <map>
#include <string>
#include <vector>

#include "http/message.h"

namespace mercavo::http {

class Router {
public:
    explicit Router(Handler fallback) : fallback_(std::move(fallback)) {}

    Router& handle(const std::string& path, Handler h) {
        exact_[path] = std::move(h);
        return *this;
    }
    Router& handlePrefix(const std::string& prefix, Handler h) {
        prefixes_.emplace_back(prefix, std::move(h));
        return *this;
    }

    void operator()(const Request& req, Response& res) const;

private:
    Handler fallback_;
    std::map<std::string, Handler, std::less<>> exact_;
    std::vector<std::pair<std::string, Handler>> prefixes_;
};

}  // namespace mercavo::http
