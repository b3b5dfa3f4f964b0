#pragma once
// The server-rendered pages: home, start-up, login and logout, the password-change page, the
// start-up status, and the static files.
#include <string>

#include "app/core/services.h"
#include "http/json.h"
#include "http/message.h"

namespace mercavo {

class Auth;
class RouteTable;

class Pages {
public:
    Pages(Services& s, Auth& auth) : s_(s), auth_(auth) {}

    // A fresh installation is configured once it has a user and a database key.
    bool IsConfigured();
    // The data every page template gets (product identity) with the page's own on top.
    http::Json pageData(http::Json page) const;
    void renderStartupPage(http::Response& res);
    void renderLogin(http::Response& res, int status, const std::string& selectedUser, const std::string& error);

    // The handler of every path without a route of its own.
    void home(const http::Request& req, http::Response& res);
    void registerRoutes(RouteTable& routes);

private:
    http::Json loginPageData(const std::string& selectedUser, const std::string& error);
    void login(const http::Request& req, http::Response& res);

    Services& s_;
    Auth& auth_;
};

}  // namespace mercavo
