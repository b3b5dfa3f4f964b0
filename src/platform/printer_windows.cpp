// The Windows build's printer ports: the print spooler (a RAW document) and COM ports. Built only
// on Windows; Linux uses print_queue_cups.cpp and serial_port_posix.cpp.
#ifdef _WIN32
#include <windows.h>
#include <winspool.h>

#include <stdexcept>

#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo::platform {

namespace {

// Converts UTF-8 to UTF-16 in two calls, the first to size the buffer and the second to fill it.
// Malformed input clears `ok` instead of yielding substitute characters. Empty text returns early
// as valid, because the API reports a zero length as a failure.
std::wstring wide(const std::string& text, bool& ok) {
    ok = true;
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        ok = false;
        return {};
    }
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The length -1 makes the count include the terminator: "COM1" gives n = 5 and a string of 4. A
// count of 1 is empty text and 0 a failure; both give an empty string.
std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Reads the code first, since the calls after it may overwrite the thread's last error. For the
// same reason callers ask for this text before they close a handle.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* buf = nullptr;
    // The system allocates the text, so the buffer argument is the address of `buf`, to be
    // released with LocalFree. If the code has no text, `buf` stays null and the number is shown.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = buf ? std::string(trimSpace(narrow(buf))) : "error " + std::to_string(code);
    if (buf) LocalFree(buf);
    return text;
}

}  // namespace

// Nests printer, document and page, and closes each level only if it was opened, innermost first.
// A failure is kept in `error` while the closing calls still run.
std::string sendToWindowsPrinter(const std::string& nameIn, const std::string& bytes) {
    const std::string name(trimSpace(nameIn));
    if (name.empty()) return "selecciona la impresora de Windows";
    bool ok = true;
    std::wstring wname = wide(name, ok);
    if (!ok) return "nombre de impresora invalido";

    HANDLE printer = nullptr;
    if (!OpenPrinterW(wname.data(), &printer, nullptr))
        return "no se pudo abrir la impresora '" + name + "': " + lastErrorText();
    std::string error;
    wchar_t docName[] = L"Mercavo ticket";
    wchar_t dataType[] = L"RAW";
    DOC_INFO_1W doc{docName, nullptr, dataType};
    if (StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) == 0) {
        error = "no se pudo iniciar el documento de impresion: " + lastErrorText();
    } else {
        if (!StartPagePrinter(printer)) {
            error = "no se pudo iniciar la pagina de impresion: " + lastErrorText();
        } else {
            if (!bytes.empty()) {
                DWORD written = 0;
                // A call that succeeds may still report fewer bytes than asked, so the count is
                // compared too.
                if (!WritePrinter(printer, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written))
                    error = "no se pudo enviar a la impresora: " + lastErrorText();
                else if (written < bytes.size())
                    error = "la impresora solo recibio " + std::to_string(written) + " de " +
                            std::to_string(bytes.size()) + " bytes";
            }
            EndPagePrinter(printer);
        }
        EndDocPrinter(printer);
    }
    ClosePrinter(printer);
    return error;
}

std::vector<std::string> listWindowsPrinters() {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;  // 6
    DWORD needed = 0, count = 0;
    // This call is expected to fail for want of a buffer; it is made for `needed`, which covers
    // the structures and the strings they point to.
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed == 0) return {};
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 4, buf.data(), needed, &needed, &count))
        throw std::runtime_error("no se pudieron listar las impresoras: " + lastErrorText());
    std::vector<std::string> names;
    auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pPrinterName && *info[i].pPrinterName) names.push_back(narrow(info[i].pPrinterName));
    return names;
}

// "COM10" becomes \\.\COM10; without the prefix CreateFileW finds COM1 to COM9 but not the higher
// ports.
std::string serialDevicePath(const std::string& portIn) {
    const std::string port(trimSpace(portIn));
    return upperCaseText(port).rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
}

std::string sendToSerialPrinter(const std::string& portIn, long long baud, const std::string& bytes) {
    const std::string port(trimSpace(portIn));
    if (port.empty()) return "escribe el puerto serial (por ejemplo COM1)";
    bool ok = true;
    std::wstring path = wide(serialDevicePath(port), ok);
    if (!ok) return "puerto serial invalido";
    // Share mode 0 takes the port exclusively, and without the overlapped flag WriteFile blocks
    // until it finishes or the time-out set below expires.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "no se pudo abrir el puerto " + port + ": " + lastErrorText();
    std::string error;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    // Starts from the port's present settings, so DCB fields not assigned below keep the driver's
    // values.
    if (!GetCommState(h, &dcb)) {
        error = "no se pudo leer la configuracion del puerto " + port;
    } else {
        dcb.BaudRate = static_cast<DWORD>(baud <= 0 ? 9600 : baud);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        // The flag word 0x1011: binary, DTR on, RTS on; no flow control, every other flag off.
        dcb.fBinary = TRUE;
        dcb.fParity = dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = dcb.fOutX = dcb.fInX = dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        if (!SetCommState(h, &dcb)) {
            error = "no se pudo configurar el puerto " + port + ": " + lastErrorText();
        } else {
            // MAXDWORD with two zeros makes reads return at once with what has arrived. The write
            // limit has no per-byte part: 5 s x 1000 = 5000 ms for the whole ticket, whatever its
            // length.
            COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, static_cast<DWORD>(kSerialWriteTimeout.count() * 1000)};
            SetCommTimeouts(h, &t);
            DWORD written = 0;
            if (!bytes.empty() && !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
                error = "error escribiendo en el puerto " + port + ": " + lastErrorText();
            } else if (written < bytes.size()) {
                // The write constant ran out: the printer never took the rest.
                SetLastError(ERROR_TIMEOUT);
                // The timed-out write itself reported success, so the code set just above gives
                // lastErrorText() its reason.
                error = "error escribiendo en el puerto " + port + ": " + lastErrorText();
            }
        }
    }
    CloseHandle(h);
    return error;
}

}  // namespace mercavo::platform
#endif
