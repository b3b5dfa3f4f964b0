#pragma once

#include <stdexcept>
#include <string>

namespace mercavo::updater {

// A failure of the updater whose text goes to the log and to estado.json as it is.
class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mercavo::updater
