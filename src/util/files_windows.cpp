// The Windows side of util/files.h: UTF-16 paths, FlushFileBuffers before MoveFileExW with
// MOVEFILE_WRITE_THROUGH for the atomic replace, and owner-only access lists for 0700/0600.
#include "util/files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "platform/windows_text.h"

namespace mercavo {
namespace {

using platform::ScopedHandle;
using platform::widen;

// The default code is fetched when the call is made, so it must directly follow the failed Windows
// call. Callers that do something in between save the code first and pass it. The result is
// rewrapped so that callers catch the same FileError type on each platform.
FileError fileError(const char* op, const std::string& path, DWORD code = GetLastError()) {
    return FileError(platform::systemError(op, path, code).what());
}

// Group and other bits off: the file or folder is for its owner only.
bool ownerOnly(mode_t mode) { return (mode & 077) == 0; }

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

bool isDir(const std::string& path) {
    DWORD a = attributesOf(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included; without the first test a
    // missing path would pass for a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens a new file beside `path` under a name nobody else uses ("<path>.tmp-<random>").
HANDLE createTemporary(const std::string& path, mode_t mode, bool forceMode, std::string& tmp) {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    std::unique_ptr<platform::OwnerOnlySecurity> security;
    // The access list is given at creation, so a file for secrets never exists under the folder's
    // inherited list, not even while it is empty.
    if (forceMode && ownerOnly(mode)) security = std::make_unique<platform::OwnerOnlySecurity>(false);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned n = seed ^ (static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u) ^ (counter++ * 40503u);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", n);
        tmp = path + suffix;
        // CREATE_NEW refuses an existing name, and the share mode of 0 keeps others from opening
        // the file until this handle is closed.
        HANDLE h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, security ? security->attributes() : nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) throw fileError("open", path, err);
    }
    // Reached after 100 taken names; the code is given outright because the saved one went out of
    // scope with the loop.
    throw fileError("open", path, ERROR_FILE_EXISTS);
}

void writeAll(HANDLE h, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        // WriteFile counts in 32 bits, so larger content goes out in pieces of at most 1 GiB; 2.5
        // GiB takes at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr)) throw fileError("write", path);
        data += written;
        size -= written;
    }
}

// The steps of writeFile and copyFile: `fill` writes the content into the open temporary file.
void replaceFile(const std::string& path, mode_t mode, bool forceMode, const std::function<void(HANDLE)>& fill) {
    std::string tmp;
    // createTemporary fills tmp by reference before the handle is stored. If it throws, no file
    // was made, so it can stay outside the try block.
    ScopedHandle file(createTemporary(path, mode, forceMode, tmp));
    try {
        fill(file.get());
        // On disk before the rename: after a crash the name holds the old bytes or all the new ones.
        if (!FlushFileBuffers(file.get())) throw fileError("fsync", path);
        // The handle shares nothing, so the rename below would fail while it is open.
        file.reset();
        if (!MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw fileError("rename", path);
    } catch (...) {
        // When the fill or the flush failed the handle is still open, and the file could not be
        // deleted until it is closed.
        file.reset();
        DeleteFileW(widen(tmp).c_str());
        throw;
    }
}

}  // namespace

void mkdirAll(const std::string& path, mode_t mode) {
    if (path.empty() || isDir(path)) return;
    // Something that is not a folder has the name. Reading its attributes succeeded, so there is
    // no last error to use and the code is passed in.
    if (attributesOf(path) != INVALID_FILE_ATTRIBUTES) throw fileError("mkdir", path, ERROR_DIRECTORY);
    std::filesystem::path native(widen(path));
    // "C:\a\b" leads to "C:\a", whose own parent "C:\" equals the root path and ends the
    // recursion. A relative name with one part has an empty parent and ends it too.
    std::filesystem::path parent = native.parent_path();
    // Stops at the root ("C:\", "\\server\share\"), which always exists or cannot be made.
    if (!parent.empty() && parent != native && parent != native.root_path())
        mkdirAll(platform::narrow(parent.native()), mode);
    std::unique_ptr<platform::OwnerOnlySecurity> security;
    // 0700 & 077 is 0, so the folder gets the restricted list; 0755 & 077 leaves 055, so the
    // folder takes the default one. Parents made on the way follow the same rule.
    if (ownerOnly(mode)) security = std::make_unique<platform::OwnerOnlySecurity>(true);
    if (!CreateDirectoryW(native.c_str(), security ? security->attributes() : nullptr)) {
        // Saved before isDir makes another Windows call that could replace it. An existing folder
        // is accepted because another process may have just made it, and because the parent of
        // "C:\a\" is "C:\a", which the recursion has already created.
        DWORD err = GetLastError();
        if (!(err == ERROR_ALREADY_EXISTS && isDir(path))) throw fileError("mkdir", path, err);
    }
}

void writeFile(const std::string& path, const std::string& content, mode_t mode, bool forceMode) {
    replaceFile(path, mode, forceMode, [&](HANDLE h) { writeAll(h, content.data(), content.size(), path); });
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
    ScopedHandle in(CreateFileW(widen(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) throw fileError("open", from);
    replaceFile(to, mode, true, [&](HANDLE out) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
                throw fileError("read", from);
            // A successful read of zero bytes is the end of the file.
            if (n == 0) break;
            writeAll(out, buffer.data(), n, to);
        }
    });
}

void renameDurably(const std::string& from, const std::string& to) {
    {
        // FlushFileBuffers needs a handle that may write.
        ScopedHandle file(CreateFileW(widen(from).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw fileError("open", from);
        if (!FlushFileBuffers(file.get())) throw fileError("fsync", from);
    }
    // The block above has closed its handle by now. It did not share delete access, so the rename
    // would fail if it were still open.
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fileError("rename", to);
}

bool readFile(const std::string& path, std::string& out) {
    // Sharing all three kinds of access lets others go on writing, renaming or deleting the file
    // while it is read.
    ScopedHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return false;
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        // A failure halfway drops what was gathered; the caller's text is replaced only after the
        // whole file was read.
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return false;
        if (n == 0) break;
        text.append(buffer, n);
    }
    out = std::move(text);
    return true;
}

bool existsAndNotFolder(const std::string& path) {
    DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace mercavo
