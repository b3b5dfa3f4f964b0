// A ticket printer on a serial port (termios): raw 8N1, no flow control, DTR and RTS on, at the
// configured speed; the whole write is bounded so that a printer that never takes the bytes
// gives the request back.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo::platform {

namespace {

// Closes the port on whichever return is taken; the error text is built before the destructor
// runs, so close cannot change the errno it reports.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// termios wants its own constants, not the plain number. B0 marks an unlisted speed, which the
// caller must refuse, since as an output speed it means hang up.
speed_t speedFor(long long baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B0;
    }
}

std::string errorText(int err) { return std::strerror(err); }

}  // namespace

// For example \\.\com3 loses its prefix, matches COM3 and gives /dev/ttyS2, while ttyUSB0 keeps
// its case and becomes /dev/ttyUSB0. COM0 has no number below it and goes to /dev/COM0.
std::string serialDevicePath(const std::string& portIn) {
    const std::string port(trimSpace(portIn));
    if (!port.empty() && port[0] == '/') return port;
    std::string name = port;
    if (name.size() > 4 && name.compare(0, 4, "\\\\.\\") == 0) name = name.substr(4);
    const std::string upper = upperCaseText(name);
    // Six characters leave at most three digits, so stoi sees 999 at the highest and cannot
    // overflow.
    if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
        upper.find_first_not_of("0123456789", 3) == std::string::npos && upper.size() <= 6) {
        const int number = std::stoi(upper.substr(3));
        if (number >= 1) return "/dev/ttyS" + std::to_string(number - 1);
    }
    return "/dev/" + name;
}

std::string sendToSerialPrinter(const std::string& portIn, long long baud, const std::string& bytes) {
    const std::string port(trimSpace(portIn));
    if (port.empty()) return "escribe el puerto serial (por ejemplo COM1)";
    if (baud <= 0) baud = 9600;

    Fd dev;
    // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK avoids waiting
    // for a carrier at open and lets write return when the driver is full, which the time limit
    // below relies on.
    dev.fd = ::open(serialDevicePath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (dev.fd < 0) return "no se pudo abrir el puerto " + port + ": " + errorText(errno);

    termios tio{};
    if (::tcgetattr(dev.fd, &tio) != 0) return "no se pudo leer la configuracion del puerto " + port;
    const speed_t speed = speedFor(baud);
    if (speed == B0) return "no se pudo configurar el puerto " + port + ": " + errorText(EINVAL);
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(dev.fd, TCSANOW, &tio) != 0)
        return "no se pudo configurar el puerto " + port + ": " + errorText(errno);
    // Some printers wait for DTR/RTS before they take data; a port without modem lines refuses
    // the call, which changes nothing for it.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(dev.fd, TIOCMBIS, &lines);

    // One deadline covers the whole ticket, so slow progress does not extend it; the steady clock
    // ignores changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + kSerialWriteTimeout;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(dev.fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return "error escribiendo en el puerto " + port + ": " + errorText(errno);
        // Reached when the driver took nothing. The time left is rounded down, so less than 1 ms
        // counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "error escribiendo en el puerto " + port + ": " + errorText(ETIMEDOUT);
        pollfd p{dev.fd, POLLOUT, 0};
        // When the wait runs out poll returns 0, and the loop tries one more write before the
        // deadline check ends it.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return "error escribiendo en el puerto " + port + ": " + errorText(errno);
    }
    return "";
}

}  // namespace mercavo::platform
