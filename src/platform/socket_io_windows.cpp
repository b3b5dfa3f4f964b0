/*
 * Wraps Winsock's send and recv in one contract: a byte count, or -1 with wouldBlock telling "try
 * again later" apart from a real failure.
 */
#include "platform/socket_io.h"

#include <winsock2.h>

#include <algorithm>
#include <climits>

namespace mercavo::platform {
namespace {

// Winsock takes an int length, so a larger buffer is cut to INT_MAX and the returned count may be
// less than size.
int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

// Windows has no SIGPIPE: a send to a closed peer just fails.
long sendSome(NativeSocket socket, const char* data, std::size_t size, bool& wouldBlock) {
    int n = ::send(socket, data, chunk(size), 0);
    // The error code is read only after a failure, since a successful call leaves it meaningless.
    wouldBlock = n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
    return n == SOCKET_ERROR ? -1 : n;
}

long receiveSome(NativeSocket socket, char* data, std::size_t size, bool& wouldBlock) {
    int n = ::recv(socket, data, chunk(size), 0);
    wouldBlock = n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
    return n == SOCKET_ERROR ? -1 : n;
}

int lastSocketError() { return WSAGetLastError(); }
void clearSocketError() { WSASetLastError(0); }

void setListenerAddressRule(boost::asio::ip::tcp::acceptor& acceptor) {
    acceptor.set_option(boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
}

}  // namespace mercavo::platform
