#pragma once
// Stand-ins for a network ticket printer on loopback: one that records every byte of every
// connection, one whose accept queue is full (connects hang, as with a printer that is off), and
// a port nobody listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mercavo::test {

// A listening socket on 127.0.0.1 at a free port.
inline int listenLoopback(int backlog, int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("no loopback listener");
    port = ntohs(addr.sin_port);
    return fd;
}

// Accepts connections and keeps what each one sent, until the peer closes it.
class FakePrinter {
public:
    FakePrinter() : fd_(listenLoopback(16, port_)), thread_([this] { serve(); }) {}
    ~FakePrinter() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

    // The finished connections so far, in order.
    std::vector<std::string> jobs() {
        std::lock_guard lock(mu_);
        return jobs_;
    }
    // Waits (up to 10 s) until `count` connections have finished.
    std::vector<std::string> waitJobs(size_t count) {
        std::unique_lock lock(mu_);
        done_.wait_for(lock, std::chrono::seconds(10), [&] { return jobs_.size() >= count; });
        return jobs_;
    }

private:
    bool stopping() {
        std::lock_guard lock(mu_);
        return stop_;
    }
    void serve() {
        while (!stopping()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string got;
            char buf[4096];
            for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            ::close(c);
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(got));
            done_.notify_all();
        }
    }

    int port_ = 0;
    int fd_;
    std::mutex mu_;  // guards jobs_ and stop_
    std::condition_variable done_;
    std::vector<std::string> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// A listener that never accepts, its queue filled by connections of its own: a new connect gets
// no answer at all, like a printer that is switched off behind a switch.
class BlackHolePrinter {
public:
    BlackHolePrinter() : fd_(listenLoopback(0, port_)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        for (int i = 0; i < 4; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~BlackHolePrinter() {
        for (int c : fillers_) ::close(c);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_;
    std::vector<int> fillers_;
};

// A loopback port with nobody listening: the connection is refused at once.
inline int closedPort() {
    int port = 0;
    ::close(listenLoopback(1, port));
    return port;
}

// "1B 70 00" as bytes.
inline std::string hexBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

}  // namespace mercavo::test
