#pragma once
// The application object: shared by every request, built once at start-up. Business rules live
// in its operations (one file per area); handlers only translate HTTP to an operation and back.
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/login_throttle.h"
#include "app/settings.h"
#include "app/session.h"
#include "app/startup_status.h"
#include "app/users.h"
#include "config/config.h"
#include "db/database.h"
#include "http/json.h"
#include "http/message.h"

namespace mercavo {

class PageTemplates;

struct LoginUser {
    std::string Username;
    std::string Label;
};

// The permission codes a user holds, sorted; for use inside a transaction.
std::vector<std::string> userPermissionCodes(db::Conn& c, int64_t userId);

class App {
public:
    App(db::Database& db, Config cfg);
    ~App();

    // What the servers serve: the route table, with each route's admission (body limit, session).
    http::Service Routes();

    // ---- start-up status ----
    StartupStatus& startup() { return *startup_; }
    void SetStartupStatus(std::shared_ptr<StartupStatus> status) { startup_ = std::move(status); }
    bool startupReady() const { return startup_->snapshot().ready; }
    const Config& config() const { return cfg_; }
    bool IsConfigured();

    // ---- sessions, login, permissions (auth.cpp) ----
    // Returns the new session's token and the session; throws BusinessError on a bad login.
    std::pair<std::string, Session> Login(const std::string& username, const std::string& password);
    void Logout(const http::Request& req);
    std::optional<Session> CurrentSession(const http::Request& req);

    bool CanUser(int64_t userId, std::string_view code);
    bool CanUserAny(int64_t userId, std::initializer_list<std::string_view> codes);
    bool CanUserDashboard(int64_t userId, std::string_view code);
    bool CanUserAnyDashboard(int64_t userId);
    std::set<std::string> permissionsForUser(int64_t userId);  // throws on a read failure
    std::vector<std::string> permissionCodesForUser(int64_t userId);
    void invalidatePermCache();
    // Ends every live session of a user (deactivated or removed users must not keep working).
    void endSessionsOf(int64_t userId);

    bool HasUsers();
    std::vector<LoginUser> LoginUsers();
    void EnsureSeedAdmin();
    bool DefaultAdminActive();
    void EnforceDefaultPasswordChange();
    void ChangeOwnPassword(int64_t userId, const std::string& current, const std::string& next);

    // ---- settings (settings.cpp) ----
    std::map<std::string, std::string> loadSettings(const std::vector<std::string>& keys);
    Settings GetSettings();
    Settings UpdateSettings(int64_t userId, const Settings& in);
    Settings UpdateHelpSettings(bool enabled, int64_t userId);

    // ---- users (users.cpp) ----
    std::vector<UserInfo> ListUsers();
    UserInfo CreateUser(int64_t actorId, const CreateUserInput& in);
    void UpdateUser(int64_t actorId, const UpdateUserInput& in);
    // True when the user was removed, false when only deactivated (a user with sales).
    bool DeleteUser(int64_t userId, int64_t actorId);
    // Throws the last-administrator BusinessError when no other active user holds `admin`.
    void ensureAnotherActiveAdmin(int64_t userId);
    // "First Last", trimmed, or the user name when both are empty; throws when there is no such user.
    std::string lookupUserDisplayName(int64_t userId);

    // One row of the audit log, written after the action's transaction committed; errors ignored.
    void audit(int64_t userId, std::string_view action, std::string_view detail);

    db::Database& database() { return db_; }

    using AuthedHandler = std::function<void(const http::Request&, http::Response&, const Session&)>;

private:
    // ---- guards (routes.cpp) ----
    http::Handler requireAuth(AuthedHandler h);
    http::Handler require(std::string code, AuthedHandler h);
    http::Handler requireDashboard(std::string code, AuthedHandler h);

    // ---- handlers ----
    void home(const http::Request& req, http::Response& res);
    void startupPage(const http::Request& req, http::Response& res);
    void login(const http::Request& req, http::Response& res);
    void logout(const http::Request& req, http::Response& res);
    void changePasswordPage(const http::Request& req, http::Response& res);
    void startupStatusHandler(const http::Request& req, http::Response& res);
    void changePasswordHandler(const http::Request& req, http::Response& res, const Session& s);
    void sessionHandler(const http::Request& req, http::Response& res, const Session& s);

    void networkHandler(const http::Request& req, http::Response& res, const Session& s);
    void networkQRHandler(const http::Request& req, http::Response& res, const Session& s);
    void mobileSetupHandler(const http::Request& req, http::Response& res);
    void settingsHandler(const http::Request& req, http::Response& res, const Session& s);
    void helpSettingsHandler(const http::Request& req, http::Response& res, const Session& s);
    void usersHandler(const http::Request& req, http::Response& res, const Session& s);
    void userUpdateHandler(const http::Request& req, http::Response& res, const Session& s);
    void userDeleteHandler(const http::Request& req, http::Response& res, const Session& s);

    void saveSetting(const std::string& key, const std::string& value);
    http::Json pageData(http::Json page) const;
    http::Json loginPageData(const std::string& selectedUser, const std::string& error);
    void renderLogin(http::Response& res, int status, const std::string& selectedUser, const std::string& error);
    void renderStartupPage(http::Response& res);

    db::Database& db_;
    Config cfg_;
    std::shared_ptr<StartupStatus> startup_;
    std::unique_ptr<PageTemplates> templates_;
    LoginThrottle loginThrottle_;

    std::mutex mu_;  // guards sessions_ and permCache_; never held across a database call
    std::map<std::string, Session> sessions_;
    std::map<int64_t, std::set<std::string>> permCache_;
};

}  // namespace mercavo
