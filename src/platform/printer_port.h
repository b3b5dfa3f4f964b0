#pragma once
// The ways to reach the ticket printer: a printer queue of the system in raw mode, a network
// printer on a TCP port, a serial port. Each call opens its own connection, job or port and closes
// it before returning; nothing is shared between calls. They return "" when every byte was handed
// over, else the text of the failure for the user (Spanish, the system's reason appended).
#include <chrono>
#include <string>
#include <vector>

namespace mercavo::platform {

// Bounds of a network printer: a printer that is off or unplugged answers within these.
inline constexpr std::chrono::seconds kPrinterConnectTimeout{2};
inline constexpr std::chrono::seconds kPrinterWriteTimeout{4};
// Bound of a serial write: a port whose printer never takes the bytes gives up after this.
inline constexpr std::chrono::seconds kSerialWriteTimeout{5};

// TCP to host:port (port 0 or less: 9100).
std::string sendToNetworkPrinter(const std::string& host, long long port, const std::string& bytes);

// The speeds a serial printer port is opened at, on every system.
inline constexpr long long kSerialBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

// Raw 8N1, no flow control, at `baud` (0 or less: 9600). `port` is a device path (/dev/ttyUSB0),
// a Windows name (COM1, \\.\COM1) or a bare device name (ttyUSB0); see serialDevicePath.
std::string sendToSerialPrinter(const std::string& port, long long baud, const std::string& bytes);
// Where a serial port name points. Linux: an absolute path as is; COMn (any case, with or without
// the \\.\ prefix) is /dev/ttyS(n-1); any other name is looked up in /dev. Windows: the name
// with the \\.\ device prefix unless it already has it.
std::string serialDevicePath(const std::string& port);

// A raw job of one document ("Mercavo ticket") on the named queue.
std::string sendToWindowsPrinter(const std::string& name, const std::string& bytes);
// The names of the installed queues. Throws std::runtime_error with the text for the user when
// the system cannot list them.
std::vector<std::string> listWindowsPrinters();

}  // namespace mercavo::platform
