// A network ticket printer: raw bytes on a TCP port (usually 9100), with a bound on the host
// name lookup, on the connect and on the write, so that a printer that is off, or a name that no
// server answers for, never holds the thread that prints for long.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <vector>

#include "platform/printer_port.h"
#include "util/bounded_call.h"
#include "util/text.h"

namespace mercavo::platform {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Lookup {
    error_code error;
    std::vector<tcp::endpoint> endpoints;
};

// The printer's addresses: an IP address as written, a host name through the system's resolver.
// The resolver cannot be cancelled, so it runs on a thread of its own that is waited for no
// longer than a connect; at the bound the lookup counts as timed out.
Lookup lookUp(const std::string& host, long long port) {
    Lookup out;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec && port <= 65535) {
        out.endpoints.emplace_back(address, static_cast<unsigned short>(port));
        return out;
    }
    auto found = callWithin<Lookup>(kPrinterConnectTimeout, [host, port] {
        Lookup l;
        asio::io_context io;
        tcp::resolver resolver(io);
        for (const auto& entry : resolver.resolve(host, std::to_string(port), l.error))
            l.endpoints.push_back(entry.endpoint());
        return l;
    });
    if (!found) out.error = std::make_error_code(std::errc::timed_out);
    return found ? *found : out;
}

// Runs the started operation until `done` or the time-out; on time-out the socket is closed,
// the aborted handlers are let run, and the error is "timed out".
error_code runWithin(asio::io_context& io, tcp::socket& sock, const bool& done, const error_code& result,
                     std::chrono::seconds limit) {
    io.restart();
    io.run_for(limit);
    if (done) return result;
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

    const Lookup found = lookUp(host, port);
    if (found.error) return "no se pudo conectar con la impresora en " + address + ": " + found.error.message();

    asio::io_context io;
    tcp::socket sock(io);
    bool done = false;
    error_code result;
    asio::async_connect(sock, found.endpoints, [&](const error_code& ec, const tcp::endpoint&) {
        result = ec;
        done = true;
    });
    error_code ec = runWithin(io, sock, done, result, kPrinterConnectTimeout);
    if (ec) return "no se pudo conectar con la impresora en " + address + ": " + ec.message();

    done = false;
    asio::async_write(sock, asio::buffer(bytes), [&](const error_code& ec2, std::size_t) {
        result = ec2;
        done = true;
    });
    ec = runWithin(io, sock, done, result, kPrinterWriteTimeout);
    if (ec) return "error enviando datos a la impresora: " + ec.message();
    // The end of the stream lets the printer know the job is whole; the kernel still delivers
    // what it holds after the close.
    error_code ignored;
    sock.shutdown(tcp::socket::shutdown_send, ignored);
    sock.close(ignored);
    return "";
}

}  // namespace mercavo::platform
