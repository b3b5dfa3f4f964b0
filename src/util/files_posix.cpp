/*
 * Creates folders and replaces, copies, renames and reads files on POSIX systems so that a
 * finished write survives a crash. Writing and copying share one path: replaceFile makes a
 * temporary file beside the target, a callback fills it, and then it is flushed, closed, renamed
 * over the target and the folder flushed. That order must be kept, because the rename is what
 * makes the new content visible. Failed system calls become FileError with the errno text, except
 * in the reading and existence checks, which answer false.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

namespace mercavo {
namespace {

// Takes its text from errno, so it must be built before a clean-up call such as close or unlink
// can overwrite it.
FileError errnoError(const char* op, const std::string& path) {
    std::string text = std::strerror(errno);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return FileError(std::string(op) + " " + path + ": " + text);
}

bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the folder to flush after a rename: "a.txt" gives ".", "/a" gives "/" and "/x/y" gives
// "/x". The root needs its own case because the cut would leave an empty path.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens a new file beside `path` under a name nobody else uses ("<path>.tmp-<random>"), created
// exclusively with `mode` less the umask.
int createTemporary(const std::string& path, mode_t mode, std::string& tmp) {
    // Shared by all threads of the process. Each attempt takes its own counter value, and
    // multiplying by an odd number keeps different values different in 32 bits, so names repeat
    // only after the counter wraps.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned n = seed ^ (static_cast<unsigned>(::getpid()) * 2654435761u) ^ (counter++ * 40503u);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", n);
        tmp = path + suffix;
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        // A name already taken only costs another attempt with the next number. Any other error,
        // such as a missing folder, would come back each time, so it is thrown at once, naming the
        // target and not the temporary file.
        if (errno != EEXIST) throw errnoError("open", path);
    }
    throw errnoError("open", path);
}

// Makes a rename in the folder last through a power cut.
void syncFolder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw errnoError("open", dir);
    // Some file systems cannot flush a folder (EINVAL); there is nothing more to do there.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        auto err = errnoError("fsync", dir);
        ::close(fd);
        throw err;
    }
    ::close(fd);
}

}  // namespace

void mkdirAll(const std::string& path, mode_t mode) {
    if (path.empty() || isDir(path)) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // The stat above succeeded and left no error to report, so the reason is set by hand for
        // errnoError.
        errno = ENOTDIR;
        throw errnoError("mkdir", path);
    }
    auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    // A slash at index 0 is the root, which needs no creating: "/srv" goes straight to mkdir,
    // while "/srv/x" first creates "/srv". Missing parents get the same mode as the folder asked
    // for.
    if (slash != std::string::npos && slash > 0) mkdirAll(path.substr(0, slash), mode);
    // Another thread or process may have made the folder since the check above; that counts as
    // success.
    if (::mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && isDir(path))) throw errnoError("mkdir", path);
}

namespace {

// The steps of writeFile and copyFile: `fill` writes the content into the open temporary file.
void replaceFile(const std::string& path, mode_t mode, bool forceMode, const std::function<void(int fd)>& fill) {
    struct stat old {};
    // Only a regular file passes its mode on. With nothing to replace and no forceMode, the mode
    // that open applied, less the umask, stands.
    bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string tmp;
    int fd = createTemporary(path, mode, tmp);
    try {
        if (forceMode || replacing) {
            // fchmod ignores the umask, which is how the mode becomes exact. The mask drops the
            // file type bits of st_mode and keeps the permission, setuid, setgid and sticky bits.
            if (::fchmod(fd, forceMode ? mode : (old.st_mode & 07777)) != 0) throw errnoError("chmod", path);
        }
        fill(fd);
        // On disk before the rename: after a crash the name holds the old bytes or all the new ones.
        if (::fsync(fd) != 0) throw errnoError("fsync", path);
        int closed = ::close(fd);
        // Marked as closed before the result is looked at, so the handler below cannot close the
        // number again; another thread may already have been given it.
        fd = -1;
        if (closed != 0) throw errnoError("close", path);
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw errnoError("rename", path);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    syncFolder(folderOf(path));
}

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errnoError("write", path);
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void writeFile(const std::string& path, const std::string& content, mode_t mode, bool forceMode) {
    replaceFile(path, mode, forceMode, [&](int fd) { writeAll(fd, content.data(), content.size(), path); });
}

void copyFile(const std::string& from, const std::string& to, mode_t mode) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw errnoError("open", from);
    try {
        // An exception from the callback first passes through replaceFile, which removes the
        // temporary file, and then reaches the handler here, which closes the source.
        replaceFile(to, mode, true, [&](int fd) {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw errnoError("read", from);
                if (n == 0) break;
                writeAll(fd, buffer.data(), static_cast<size_t>(n), to);
            }
        });
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
}

void renameDurably(const std::string& from, const std::string& to) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw errnoError("open", from);
    int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw errnoError("fsync", from);
    if (::rename(from.c_str(), to.c_str()) != 0) throw errnoError("rename", to);
    syncFolder(folderOf(to));
}

bool existsAndNotFolder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a program counts and a link to nothing does not.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    // An empty file sets the fail bit of ss and not of the input, so it still counts as read and
    // gives an empty text. Each return of false comes before out is assigned, which leaves the
    // caller's text untouched.
    ss << in.rdbuf();
    if (in.bad()) return false;
    out = ss.str();
    return true;
}

}  // namespace mercavo
