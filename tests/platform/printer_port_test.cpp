// The printer ports against real counterparts: a pseudo-terminal for the serial port, loopback
// listeners for the network printer, and a CUPS raw queue on a scheduler the test starts itself.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>

#include "app/printing/fake_printer.h"
#include "platform/printer_port.h"
#include "util/bounded_call.h"
#include "support/process.h"

namespace mercavo {
namespace {

using namespace platform;

// Every byte value, line feeds and NULs included: a port that is not raw would change some.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + "\n\r\n";
}

struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty() {
        char path[256];
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        name = path;
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    std::string readAll(size_t want) {
        std::string got;
        char buf[1024];
        while (got.size() < want) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
};

TEST(SerialPrinter, RawBytesAtTheConfiguredSpeed) {
    Pty pty;
    const std::string bytes = allBytes();
    EXPECT_EQ(sendToSerialPrinter(" " + pty.name + " ", 19200, bytes), "");
    EXPECT_EQ(pty.readAll(bytes.size()), bytes);

    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(::cfgetispeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);

    // No speed given: 9600.
    EXPECT_EQ(sendToSerialPrinter(pty.name, 0, "x"), "");
    EXPECT_EQ(pty.readAll(1), "x");
    ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
}

TEST(SerialPrinter, Failures) {
    Pty pty;
    EXPECT_EQ(sendToSerialPrinter("  ", 9600, "x"), "escribe el puerto serial (por ejemplo COM1)");
    EXPECT_EQ(sendToSerialPrinter("/dev/mercavo-sin-puerto", 9600, "x"),
              "no se pudo abrir el puerto /dev/mercavo-sin-puerto: No such file or directory");
    EXPECT_EQ(sendToSerialPrinter("/dev/null", 9600, "x"), "no se pudo leer la configuracion del puerto /dev/null");
    EXPECT_EQ(sendToSerialPrinter(pty.name, 12345, "x"), "no se pudo configurar el puerto " + pty.name + ": Invalid argument");

    // A printer that never takes the bytes: the write gives up instead of holding the request.
    const std::string big(4 << 20, 'x');
    EXPECT_EQ(sendToSerialPrinter(pty.name, 9600, big), "error escribiendo en el puerto " + pty.name + ": Connection timed out");
}

TEST(SerialPrinter, DevicePaths) {
    for (auto [port, path] : std::vector<std::pair<std::string, std::string>>{
             {"COM1", "/dev/ttyS0"}, {"com3", "/dev/ttyS2"}, {"\\\\.\\COM10", "/dev/ttyS9"}, {" COM2 ", "/dev/ttyS1"},
             {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyUSB0", "/dev/ttyUSB0"}, {"COM0", "/dev/COM0"}, {"COMX", "/dev/COMX"}})
        EXPECT_EQ(serialDevicePath(port), path) << port;
}

TEST(NetworkPrinter, DeliversEveryByteAndClosesTheJob) {
    test::FakePrinter printer;
    const std::string bytes = allBytes();
    EXPECT_EQ(sendToNetworkPrinter(" 127.0.0.1 ", printer.port(), bytes), "");
    EXPECT_EQ(printer.waitJobs(1), std::vector<std::string>{bytes});
}

TEST(NetworkPrinter, Failures) {
    EXPECT_EQ(sendToNetworkPrinter(" ", 9100, "x"), "falta la IP o host de la impresora");
    const int closed = test::closedPort();
    EXPECT_EQ(sendToNetworkPrinter("127.0.0.1", closed, "x"),
              "no se pudo conectar con la impresora en 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
    // An IPv6 address is written in brackets; whatever the machine's IPv6, nobody listens there.
    const std::string v6 = sendToNetworkPrinter("::1", closed, "x");
    EXPECT_EQ(v6.rfind("no se pudo conectar con la impresora en [::1]:" + std::to_string(closed) + ": ", 0), 0u) << v6;

    test::BlackHolePrinter off;
    EXPECT_EQ(sendToNetworkPrinter("127.0.0.1", off.port(), "x"),
              "no se pudo conectar con la impresora en 127.0.0.1:" + std::to_string(off.port()) + ": Connection timed out");
}

TEST(NetworkPrinter, AHostNameLookupIsBoundedLikeTheConnect) {
    // The system's lookup cannot be cancelled: the caller stops waiting for it at the bound and
    // leaves its thread to finish on its own.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto stuck = callWithin<int>(std::chrono::milliseconds(200), [released] {
        released.wait();
        return 1;
    });
    EXPECT_FALSE(stuck.has_value());
    release->set_value();
    EXPECT_EQ(callWithin<int>(kPrinterConnectTimeout, [] { return 7; }), 7);
    EXPECT_THROW(callWithin<int>(kPrinterConnectTimeout, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);

    // Names are still looked up.
    test::FakePrinter printer;
    EXPECT_EQ(sendToNetworkPrinter("localhost", printer.port(), "abc"), "");
    EXPECT_EQ(printer.waitJobs(1), std::vector<std::string>{"abc"});
}

TEST(NetworkPrinter, APrinterThatNeverReadsTimesOutTheWrite) {
    // Accepted by the kernel's queue but never read: far more than the socket buffers hold.
    int port = 0;
    const int fd = test::listenLoopback(4, port);
    const std::string big(64 << 20, 'x');
    EXPECT_EQ(sendToNetworkPrinter("127.0.0.1", port, big), "error enviando datos a la impresora: Connection timed out");
    ::close(fd);
}

// A CUPS scheduler of the test's own: its configuration, spool and socket in a temporary folder,
// so the test needs no system scheduler and leaves nothing behind. Clients in this process and the
// lpadmin/lpstat it runs find it through CUPS_SERVER.
class PrivateScheduler {
public:
    PrivateScheduler() {
        for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp"})
            std::filesystem::create_directories(dir_.file(sub));
        // The scheduler's helpers run as lp: they must reach the folder.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
        test::writeAll(dir_.file("conf/cupsd.conf"), "Listen " + socket() + "\n"
                       "LogLevel warn\nDefaultAuthType None\nWebInterface No\nBrowsing No\nPreserveJobFiles Yes\n"
                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        test::writeAll(dir_.file("conf/cups-files.conf"),
                       "ServerRoot " + dir_.file("conf") + "\nRequestRoot " + spool() + "\nCacheDir " + dir_.file("cache") +
                           "\nStateDir " + dir_.file("state") + "\nTempDir " + dir_.file("tmp") + "\nErrorLog " +
                           dir_.file("log/error_log") + "\nAccessLog " + dir_.file("log/access_log") + "\nPageLog " +
                           dir_.file("log/page_log") + "\n");
        previous_ = std::getenv("CUPS_SERVER") ? std::optional<std::string>(std::getenv("CUPS_SERVER")) : std::nullopt;
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
        cupsSetServer(nullptr);  // forget a server this thread looked up before
        cupsd_ = std::make_unique<test::Process>(
            "/usr/sbin/cupsd",
            std::vector<std::string>{"-f", "-c", dir_.file("conf/cupsd.conf"), "-s", dir_.file("conf/cups-files.conf")});
        for (int i = 0; i < 100 && !running(); ++i) ::usleep(100000);
    }
    ~PrivateScheduler() {
        cupsd_->signal(SIGTERM);
        cupsd_->wait();
        if (previous_) ::setenv("CUPS_SERVER", previous_->c_str(), 1);
        else ::unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }
    static bool running() { return std::system("lpstat -r 2>/dev/null | grep -q 'is running'") == 0; }
    std::string socket() const { return dir_.file("cups.sock"); }
    std::string spool() const { return dir_.file("spool"); }
    std::string log() const { return test::readAll(dir_.file("log/error_log")); }

private:
    test::TempDir dir_;
    std::optional<std::string> previous_;
    std::unique_ptr<test::Process> cupsd_;
};

TEST(PrintQueue, RawJobReachesTheQueue) {
    EXPECT_EQ(sendToWindowsPrinter("  ", "x"), "selecciona la impresora de Windows");
    ASSERT_TRUE(std::filesystem::exists("/usr/sbin/cupsd")) << "falta el planificador CUPS: ejecuta scripts/install-deps";
    PrivateScheduler cups;
    ASSERT_TRUE(PrivateScheduler::running()) << cups.log();
    const std::string queue = "mercavo_prueba";
    ASSERT_EQ(std::system(("lpadmin -p " + queue + " -E -v file:///dev/null >/dev/null 2>&1").c_str()), 0) << cups.log();
    const std::vector<std::string> queues = listWindowsPrinters();
    EXPECT_NE(std::find(queues.begin(), queues.end(), queue), queues.end());

    const std::string bytes = allBytes();
    EXPECT_EQ(sendToWindowsPrinter(queue, bytes), "");
    // The scheduler keeps the job's document as it received it: a raw queue must not have changed a byte.
    const std::string document = cups.spool() + "/d00001-001";
    for (int i = 0; i < 100 && !std::filesystem::exists(document); ++i) ::usleep(100000);
    EXPECT_EQ(test::readAll(document), bytes);
    EXPECT_EQ(sendToWindowsPrinter("mercavo_no_existe", bytes).rfind("no se pudo abrir la impresora 'mercavo_no_existe': ", 0), 0u);
}

}  // namespace
}  // namespace mercavo
