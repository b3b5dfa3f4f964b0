#pragma once
// What every Windows call of Mercavo's platform code needs: UTF-8 (Mercavo's text) to and from
// UTF-16 (the W functions), the system's reason for a failure, and the owner-only security that
// stands for POSIX mode 0700/0600. Built on Windows only.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace mercavo::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError), without the final full stop and line break.
std::string systemErrorText(DWORD code);
// "<op> <path>: <reason>" with the reason's first letter in lower case, like the POSIX file errors.
std::runtime_error systemError(const std::string& op, const std::string& path, DWORD code = GetLastError());

// A security descriptor whose protected DACL gives full control to the current user and to
// SYSTEM only: nothing is inherited from the parent folder. For a folder, files and folders made
// inside it inherit the same entries.
class OwnerOnlySecurity {
public:
    explicit OwnerOnlySecurity(bool folder);
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    // Null when the descriptor could not be made (the object then gets the default security).
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Closes a handle when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

}  // namespace mercavo::platform
