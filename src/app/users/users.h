#pragma once
// User accounts as the administrator sees and edits them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/services.h"
#include "http/json.h"

namespace mercavo {

struct UserInfo {
    int64_t ID = 0;
    std::string Username;
    std::string FirstName;
    std::string LastName;
    std::string Document;
    std::string Role;
    bool Active = false;
    std::vector<std::string> Permissions;

    http::Json toJSON() const;
};

struct CreateUserInput {
    std::string Username;
    std::string Password;
    std::string Role;
    std::string FirstName;
    std::string LastName;
    std::string Document;
};

// Empty texts count as not sent; `Active` and `Permissions` are left unchanged when absent, and an
// empty permission list is a real, empty set.
struct UpdateUserInput {
    int64_t ID = 0;
    std::string Username;
    std::string FirstName;
    std::string LastName;
    std::string Document;
    std::string Role;
    std::optional<bool> Active;
    std::string Password;
    std::optional<std::vector<std::string>> Permissions;
};

// The codes a permission save accepts; anything else is dropped.
bool isAssignablePermission(const std::string& code);

class RouteTable;

class Users {
public:
    explicit Users(Services& s) : s_(s) {}

    std::vector<UserInfo> ListUsers();
    UserInfo CreateUser(int64_t actorId, const CreateUserInput& in);
    void UpdateUser(int64_t actorId, const UpdateUserInput& in);
    // True when the user was removed, false when only deactivated (a user with sales).
    bool DeleteUser(int64_t userId, int64_t actorId);
    // Throws the last-administrator BusinessError when no other active user holds `admin`.
    void ensureAnotherActiveAdmin(int64_t userId);
    // "First Last", trimmed, or the user name when both are empty; throws when there is no such user.
    std::string lookupUserDisplayName(int64_t userId);

    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
};

}  // namespace mercavo
