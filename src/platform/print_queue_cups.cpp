// The system's printer queues on Linux: CUPS. A ticket is one raw job (no filter touches the
// ESC/POS bytes), the counterpart of a RAW document on the Windows spooler.
#include <cups/cups.h>

#include <stdexcept>

#include "platform/printer_port.h"
#include "util/text.h"

namespace mercavo::platform {

namespace {

// The IPP success codes are 0x0000 to 0x00FF (ok, ok but some attributes ignored, ...).
bool ippSucceeded(ipp_status_t status) { return status < 0x0100; }

std::string lastCupsError() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "error desconocido";
}

}  // namespace

std::string sendToWindowsPrinter(const std::string& nameIn, const std::string& bytes) {
    const std::string name(trimSpace(nameIn));
    if (name.empty()) return "selecciona la impresora de Windows";

    cups_option_t* options = nullptr;
    int count = cupsAddOption("raw", "true", 0, &options);
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.c_str(), "Mercavo ticket", count, options);
    cupsFreeOptions(count, options);
    if (job == 0) return "no se pudo abrir la impresora '" + name + "': " + lastCupsError();

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.c_str(), job, "Mercavo ticket", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
        const std::string err = lastCupsError();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
        return "no se pudo iniciar el documento de impresion: " + err;
    }
    if (!bytes.empty() && cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
        const std::string err = lastCupsError();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.c_str(), job, 0);
        return "no se pudo enviar a la impresora: " + err;
    }
    if (!ippSucceeded(cupsFinishDocument(CUPS_HTTP_DEFAULT, name.c_str())))
        return "no se pudo enviar a la impresora: " + lastCupsError();
    return "";
}

std::vector<std::string> listWindowsPrinters() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        if (dests[i].name && *dests[i].name && !dests[i].instance) names.emplace_back(dests[i].name);
    cupsFreeDests(count, dests);
    // No queue and an error from the scheduler: say why instead of an empty list.
    if (count == 0 && !ippSucceeded(cupsLastError()) && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        throw std::runtime_error("no se pudieron listar las impresoras: " + lastCupsError());
    return names;
}

}  // namespace mercavo::platform
