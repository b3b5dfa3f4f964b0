/*
 * Converts text between UTF-8 and UTF-16, turns Windows error codes into messages and exceptions,
 * and builds the owner-only security descriptor. The error functions rely on narrow, because the
 * system's messages arrive as UTF-16. The descriptor is written as SDDL text around the current
 * user's SID, then converted by Windows into a block that the object owns until it is destroyed.
 */
#include "platform/windows_text.h"

#include <sddl.h>

#include <cctype>
#include <memory>
#include <vector>

namespace mercavo::platform {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminator is counted, and empty input has returned already because the API rejects a zero
    // length.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes Windows allocate the text, which must go back through
    // LocalFree.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::runtime_error systemError(const std::string& op, const std::string& path, DWORD code) {
    std::string text = systemErrorText(code);
    // "Access is denied." reaches here without its full stop and becomes "access is denied". The
    // unsigned char cast keeps UTF-8 bytes above 127 within the range tolower accepts.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return std::runtime_error(op + " " + path + ": " + text);
}

namespace {

// The current user's SID as text ("S-1-5-21-..."), or empty.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    ScopedHandle owned(token);
    DWORD size = 0;
    // This call is expected to fail: it only reports the size needed, as the SID's length varies.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    // The Sid pointer refers to memory inside buffer, so buffer must outlive this conversion.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity(bool folder) {
    // Looked up once per process, then shared by all instances.
    static const std::wstring user = currentUserSid();
    if (user.empty()) return;
    // D:P = a protected DACL; FA = full access; OICI = inherited by the files and folders inside.
    const wchar_t* inherit = folder ? L"OICI" : L"";
    // For a folder this gives D:P(A;OICI;FA;;;<user SID>)(A;OICI;FA;;;SY); for a file the
    // inheritance field stays empty.
    std::wstring sddl = L"D:P(A;" + std::wstring(inherit) + L";FA;;;" + user + L")(A;" + inherit + L";FA;;;SY)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

}  // namespace mercavo::platform
