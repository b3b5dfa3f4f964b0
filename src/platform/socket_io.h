#pragma once
// Sockets where asio leaves the system call to us: the reads and writes of the HTTP server's TLS
// layer, which OpenSSL makes on the socket itself, and the address rule of a listener.
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>

namespace mercavo::platform {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Sends what the non-blocking socket takes now, never raising SIGPIPE when the peer has gone.
// Returns the bytes sent, or -1: `wouldBlock` then tells whether the socket was merely full, and
// lastSocketError() holds the reason otherwise.
long sendSome(NativeSocket socket, const char* data, std::size_t size, bool& wouldBlock);
// Receives what has arrived: the bytes, 0 at the end of the stream, or -1 as for sendSome.
long receiveSome(NativeSocket socket, char* data, std::size_t size, bool& wouldBlock);
// The reason of this thread's last failed socket call, a code of the system category (errno, or
// WSAGetLastError on Windows); clearSocketError() forgets it.
int lastSocketError();
void clearSocketError();

// Lets a restarted Mercavo bind its port at once while refusing a port that another program
// listens on, so that the fallback to the next port happens. POSIX: SO_REUSEADDR (connections of
// the old process in TIME_WAIT do not hold the port). Windows: SO_EXCLUSIVEADDRUSE, since
// SO_REUSEADDR there would let two programs bind the same busy port.
void setListenerAddressRule(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace mercavo::platform
