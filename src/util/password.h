#pragma once
// bcrypt password hashes (cost 10) through libxcrypt; also verifies "$2a$" hashes of older builds.
#include <string>

namespace mercavo {

std::string hashPassword(const std::string& password);
bool checkPassword(const std::string& password, const std::string& hash);

}  // namespace mercavo
