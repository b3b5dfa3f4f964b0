// A network ticket printer: raw bytes on a TCP port (usually 9100), with a bound on the connect
// and on the write so that a printer that is off never holds the request that prints.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo::platform {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs the started operation until `done` or the time-out; on time-out the socket is closed,
// the aborted handlers are let run, and the error is "timed out".
error_code runWithin(asio::io_context& io, tcp::socket& sock, tcp::resolver* resolver, const bool& done,
                     const error_code& result, std::chrono::seconds limit) {
    io.restart();
    io.run_for(limit);
    if (done) return result;
    if (resolver) resolver->cancel();
    error_code ignored;
    sock.close(ignored);
    io.restart();
    io.run();
    return std::make_error_code(std::errc::timed_out);
}

}  // namespace

std::string sendToNetworkPrinter(const std::string& hostIn, long long port, const std::string& bytes) {
    const std::string host(trimSpace(hostIn));
    if (host.empty()) return "falta la IP o host de la impresora";
    if (port <= 0) port = 9100;
    const std::string address =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);

    asio::io_context io;
    tcp::socket sock(io);
    tcp::resolver resolver(io);
    bool done = false;
    error_code result;
    resolver.async_resolve(host, std::to_string(port), [&](const error_code& ec, tcp::resolver::results_type found) {
        if (ec) {
            result = ec;
            done = true;
            return;
        }
        asio::async_connect(sock, found, [&](const error_code& ec2, const tcp::endpoint&) {
            result = ec2;
            done = true;
        });
    });
    error_code ec = runWithin(io, sock, &resolver, done, result, kPrinterConnectTimeout);
    if (ec) return "no se pudo conectar con la impresora en " + address + ": " + ec.message();

    done = false;
    asio::async_write(sock, asio::buffer(bytes), [&](const error_code& ec2, std::size_t) {
        result = ec2;
        done = true;
    });
    ec = runWithin(io, sock, nullptr, done, result, kPrinterWriteTimeout);
    if (ec) return "error enviando datos a la impresora: " + ec.message();
    // The end of the stream lets the printer know the job is whole; the kernel still delivers
    // what it holds after the close.
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_send, ignored);
    sock.close(ignored);
    return "";
}

}  // namespace mercavo::platform
