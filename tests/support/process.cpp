// The parts of the test process helpers that every system shares.
#include "process.h"

#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace mercavo::test {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeAll(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TempDir::TempDir() {
    static std::mt19937_64 random(std::random_device{}());
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir = base / ("mercavo-test-" + std::to_string(random() % 1'000'000'000'000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec)) {
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
            path_ = dir.string();
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

static bool portFree(int port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, ec);
    return !ec;
}

int freePort() {
    // A random block of four free ports below the system's range for outgoing connections, so that
    // test programs running side by side rarely meet and a server's own fallback ports stay free.
    static std::mt19937 random(std::random_device{}());
    for (;;) {
        int port = 20000 + 4 * static_cast<int>(random() % 3000);
        if (portFree(port) && portFree(port + 1) && portFree(port + 2) && portFree(port + 3)) return port;
    }
}

}  // namespace mercavo::test
