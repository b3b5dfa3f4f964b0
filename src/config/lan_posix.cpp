/*
 * Walks the system's interface list and returns the IPv4 addresses of those that are up and not
 * loopback, including IPv4 addresses wrapped in IPv6 ones.
 */
#include "config/lan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace mercavo {

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before its
        // family is read.
        if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
        in_addr v4{};
        if (ifa->ifa_addr->sa_family == AF_INET) {
            v4 = reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr;
        } else if (ifa->ifa_addr->sa_family == AF_INET6) {
            const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
            if (!IN6_IS_ADDR_V4MAPPED(&a6)) continue;
            // A mapped address holds the IPv4 part in the last 4 of its 16 bytes.
            std::memcpy(&v4, a6.s6_addr + 12, 4);
        } else {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &v4, text, sizeof text)) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace mercavo
