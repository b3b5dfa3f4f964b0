#pragma once
// Login and logout, the seed administrator and the forced change of the initial password, and a
// user's own password change; the rules every password and user name must meet.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/core/errors.h"
#include "app/core/services.h"

namespace mercavo {

struct LoginUser {
    std::string Username;
    std::string Label;
};

// A password the system can store: no control characters (a NUL would cut it short for bcrypt)
// and at most the 72 bytes bcrypt reads. Throws BusinessError.
void checkPasswordText(const std::string& password);
// A user name: no control characters and at most 40 characters. Throws BusinessError.
void checkUsernameText(const std::string& username);

class Auth {
public:
    explicit Auth(Services& s) : s_(s) {}

    // Checks the password of an active user, counting the attempt against the client address
    // (TooManyAttempts when it is locked); returns the new session's token and the session.
    // Throws BusinessError "usuario o clave invalida" on a bad login.
    std::pair<std::string, Session> Login(const std::string& username, const std::string& password,
                                          const std::string& address);
    // Ends the session and gives its tickets' reserved stock back.
    void Logout(const std::string& token);
    // The user's own change: ends the user's other sessions, keeps `token`'s with its forced
    // change cleared. A wrong current password counts against the address like a failed login.
    void ChangeOwnPassword(int64_t userId, const std::string& token, const std::string& address,
                           const std::string& current, const std::string& next);

    bool HasUsers();
    std::vector<LoginUser> LoginUsers();
    void EnsureSeedAdmin();
    bool DefaultAdminActive();
    void EnforceDefaultPasswordChange();

    void registerRoutes(class RouteTable& routes, class ShopSettings& settings);

private:
    Services& s_;
};

}  // namespace mercavo
