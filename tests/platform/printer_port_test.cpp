// The printer ports against real counterparts: a pseudo-terminal for the serial port, loopback
// listeners for the network printer, and a CUPS raw queue when a scheduler runs on this machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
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

TEST(PrintQueue, RawJobReachesTheQueue) {
    EXPECT_EQ(sendToWindowsPrinter("  ", "x"), "selecciona la impresora de Windows");
    if (std::system("command -v lpstat >/dev/null 2>&1 && lpstat -r 2>/dev/null | grep -q 'is running'") != 0)
        GTEST_SKIP() << "no hay un planificador CUPS en marcha (lpstat -r): la cola no se puede probar aqui";
    test::TempDir dir;
    const std::string out = dir.path() + "/ticket.bin";
    const std::string queue = "mercavo_prueba_" + std::to_string(::getpid());
    // A raw queue whose device is a file (needs FileDevice Yes in cups-files.conf and lpadmin rights).
    if (std::system(("lpadmin -p " + queue + " -E -v file://" + out + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "no se pudo crear una cola de archivo con lpadmin";
    const std::vector<std::string> queues = listWindowsPrinters();
    EXPECT_NE(std::find(queues.begin(), queues.end(), queue), queues.end());
    const std::string bytes = allBytes();
    EXPECT_EQ(sendToWindowsPrinter(queue, bytes), "");
    // What the file device wrote, or else the scheduler's own copy of the job's document (kept
    // after the job, readable by root): either way the bytes as the queue received them.
    auto readFile = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    auto spooled = [&] {
        FILE* p = ::popen(("lpstat -W all -o " + queue + " 2>/dev/null").c_str(), "r");
        char line[512] = "";
        const bool any = p && std::fgets(line, sizeof line, p);
        if (p) ::pclose(p);
        const std::string job(line, any ? std::strcspn(line, " ") : 0);  // "queue-12"
        const size_t dash = job.rfind('-');
        if (dash == std::string::npos) return std::string();
        char doc[64];
        std::snprintf(doc, sizeof doc, "/var/spool/cups/d%05d-001", std::atoi(job.c_str() + dash + 1));
        return readFile(doc);
    };
    std::string got;
    for (int i = 0; i < 100 && got != bytes; ++i) {
        ::usleep(100000);
        got = readFile(out);
        if (got.empty()) got = spooled();
    }
    std::system(("lpadmin -x " + queue + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(sendToWindowsPrinter("mercavo_no_existe", bytes).rfind("no se pudo abrir la impresora 'mercavo_no_existe': ", 0), 0u);
}

}  // namespace
}  // namespace mercavo
