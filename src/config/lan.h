#pragma once
#include <string>
#include <vector>

namespace mercavo {

// The PC's LAN IPv4 addresses (interfaces that are up and not loopback), as dotted text, in the
// order the system lists them. Errors give fewer addresses, never a failure.
std::vector<std::string> LocalIPv4Addresses();

}  // namespace mercavo
