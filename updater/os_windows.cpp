// The Windows side of updater/os.h: the C runtime's descriptor calls on UTF-16 paths (they set
// errno), and Win32 calls, whose errors are turned into errno values, where the runtime has none.
#include "updater/os.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace mercavo::updater::os {
namespace {

// Lets callers test errno alike for runtime and Win32 failures, for example EEXIST after
// MakeOwnerDir. Codes not listed become EIO.
void setErrnoFromWindows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: errno = ENOENT; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    default: errno = EIO; break;
  }
}

// The current user's SID as text, or empty.
std::wstring currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // Called without a buffer, this fails on purpose and only reports the size needed; the second
  // call fills the buffer. The SID lies inside that buffer, which must therefore live until the
  // conversion to text is done.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring sid;
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    // The text is allocated by the system, so it is copied before LocalFree gives it back.
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

}  // namespace

int OpenFile(const std::filesystem::path& path, OpenMode mode) {
  // Binary mode keeps the runtime from turning "\n" into "\r\n" on writing, and back on reading,
  // so the bytes and sizes on disk are exactly those passed in.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case OpenMode::CreateExclusive: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    case OpenMode::CreateTruncate: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case OpenMode::Append: flags |= _O_WRONLY | _O_CREAT | _O_APPEND; break;
    case OpenMode::Read: flags |= _O_RDONLY; break;
  }
  int fd = -1;
  // _SH_DENYNO lets other processes open the file at the same time. The last argument only decides
  // that a new file is not marked read-only.
  if (_wsopen_s(&fd, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return fd;
}

long ReadSome(int fd, char* data, std::size_t size) {
  // The runtime counts in unsigned but returns an int, so one call is capped at INT_MAX. A larger
  // request simply yields fewer bytes than asked for.
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    // The same cap as in ReadSome; the loop sends the rest. A 3 GiB buffer goes out as 2147483647
    // bytes and then, if each call takes all it is offered, 1073741825.
    int w = _write(fd, data + done, static_cast<unsigned>(std::min<std::size_t>(size - done, INT_MAX)));
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool SyncFile(int fd) { return _commit(fd) == 0; }

int CloseFile(int fd) { return _close(fd); }

bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through makes the call return only once the move is on disk, which is why SyncFolder has
  // nothing to do here.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  setErrnoFromWindows(GetLastError());
  return false;
}

bool RemoveFile(const std::filesystem::path& path) { return _wunlink(path.c_str()) == 0; }

void SyncFolder(const std::filesystem::path&) {}

bool MakeOwnerDir(const std::filesystem::path& dir) {
  // Looked up on the first call and kept for the life of the process, an empty result included.
  static const std::wstring user = currentUserSid();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  // A protected list (D:P): full access for the user and SYSTEM, inherited by what is made inside.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
  if (!user.empty() &&
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    attributes.lpSecurityDescriptor = descriptor;
  BOOL made = CreateDirectoryW(dir.c_str(), descriptor ? &attributes : nullptr);
  // Read before LocalFree, which may overwrite the thread's last error.
  DWORD err = GetLastError();
  if (descriptor) LocalFree(descriptor);
  if (made) return true;
  setErrnoFromWindows(err);
  return false;
}

bool Stat(const std::filesystem::path& path, FileInfo& info) {
  struct _stat64 st{};
  if (_wstat64(path.c_str(), &st) != 0) return false;
  info.isDir = (st.st_mode & _S_IFDIR) != 0;
  info.size = st.st_size;
  info.modified = static_cast<std::time_t>(st.st_mtime);
  return true;
}

std::string ErrnoText(int err) {
  char buf[256] = "";
  strerror_s(buf, sizeof buf, err);
  return buf;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  // Index 0 is the program's name.
  for (int i = 1; i < count; ++i) {
    std::wstring_view arg(wide[i]);
    // The first conversion only measures, the second fills. The length is passed explicitly, so no
    // terminating null is counted: "ñ" measures 2 bytes. An empty argument measures 0 and stays in
    // the list as an empty string, keeping the positions of the others.
    int n = WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), utf8.data(), n, nullptr, nullptr);
    args.push_back(std::move(utf8));
  }
  // The pointer array and its strings are one block, so a single call frees them all; args holds
  // its own copies by now.
  LocalFree(wide);
  return args;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::filesystem::path ExecutableDir() {
  std::wstring path(MAX_PATH, L'\0');
  // The call does not tell the length it needs: a path that does not fit is cut and the buffer's
  // size returned. A result below the size is therefore complete, and anything else doubles the
  // buffer: 260, 520, 1040 and so on.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// From the system's time zone, not the C runtime's: Mercavo hands its business zone down in TZ
// as an IANA name ("America/Bogota"), which the runtime would misread as a zone at UTC.
std::tm LocalTime(std::time_t t, long& utcOffsetSeconds) {
  // 100-nanosecond ticks since 1601-01-01.
  ULARGE_INTEGER ticks;
  // 11644473600 is the number of seconds from 1601-01-01 to 1970-01-01, so t = 0 becomes
  // 116444736000000000 ticks.
  ticks.QuadPart = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME utcFile{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&utcFile, &utc);
  // A null zone means the system's current one, with the daylight saving rule for that date. If
  // the conversion fails, UTC is used and the offset comes out as 0.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME localFile{};
  SystemTimeToFileTime(&local, &localFile);
  ULARGE_INTEGER localTicks{{localFile.dwLowDateTime, localFile.dwHighDateTime}};
  // The local clock time was turned back into ticks as if it were UTC, so the difference is the
  // offset. Five hours behind UTC gives -180000000000 ticks, or -18000 seconds; the casts to
  // signed keep such negative results intact.
  utcOffsetSeconds =
      static_cast<long>((static_cast<LONGLONG>(localTicks.QuadPart) - static_cast<LONGLONG>(ticks.QuadPart)) / 10000000LL);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2025 is stored as 125 and 2.
  // tm_yday and tm_isdst are not set and stay 0.
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_wday = local.wDayOfWeek;
  return tm;
}

int ParseIPAddress(const std::string& text, unsigned char bytes[16]) {
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return 16;
  return 0;
}

}  // namespace mercavo::updater::os
