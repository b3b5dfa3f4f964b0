/*
 * Makes single send and receive calls on a raw socket, repeating those a signal interrupts, and
 * sets the listener's address reuse; failures stay in errno for the caller to read.
 */
#include "platform/socket_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace mercavo::platform {

long sendSome(NativeSocket socket, const char* data, std::size_t size, bool& wouldBlock) {
    ssize_t n;
    do n = ::send(socket, data, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return static_cast<long>(n);
}

long receiveSome(NativeSocket socket, char* data, std::size_t size, bool& wouldBlock) {
    ssize_t n;
    do n = ::recv(socket, data, size, 0);
    while (n < 0 && errno == EINTR);
    // At the end of the stream n is 0, so this stays false and 0 is returned.
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    return static_cast<long>(n);
}

int lastSocketError() { return errno; }
void clearSocketError() { errno = 0; }

void setListenerAddressRule(boost::asio::ip::tcp::acceptor& acceptor) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true));
}

}  // namespace mercavo::platform
