// The Windows side of config/lan.h: the adapters as GetAdaptersAddresses lists them, with the
// same rules as on Linux (up, not loopback, IPv4 or IPv4-mapped addresses).
#include "config/lan.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace mercavo {

std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> out;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls: a few tries.
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                  &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* a = adapter->FirstUnicastAddress; a; a = a->Next) {
            const sockaddr* sa = a->Address.lpSockaddr;
            if (!sa) continue;
            in_addr v4{};
            if (sa->sa_family == AF_INET) {
                v4 = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
            } else if (sa->sa_family == AF_INET6) {
                const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
                if (!IN6_IS_ADDR_V4MAPPED(&a6)) continue;
                std::memcpy(&v4, a6.s6_addr + 12, 4);
            } else {
                continue;
            }
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &v4, text, sizeof text)) out.emplace_back(text);
        }
    }
    return out;
}

}  // namespace mercavo
