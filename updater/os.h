#pragma once
// The updater's system calls, one file per system (os_posix.cpp, os_windows.cpp): files by
// descriptor of the C runtime with errno for failures, the process id, the executable's folder,
// the local time and IP address parsing. Paths are std::filesystem paths (UTF-16 on Windows).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace mercavo::updater::os {

enum class OpenMode {
  CreateExclusive,  // a new file; fails with EEXIST when the name is taken
  CreateTruncate,   // a new or emptied file
  Append,           // created when missing, written at the end
  Read,
};

// A descriptor, or -1 with errno set. New files are readable and writable by the owner only
// (0600; on Windows the owner-only access list of the updates folder applies). Descriptors are
// not inherited by the installer.
int OpenFile(const std::filesystem::path& path, OpenMode mode);
// The bytes read (0 at the end), or -1 with errno set.
long ReadSome(int fd, char* data, std::size_t size);
// All of it, or false with errno set.
bool WriteAll(int fd, const char* data, std::size_t size);
// Flushes the file to disk; false with errno set.
bool SyncFile(int fd);
// 0, or -1 with errno set.
int CloseFile(int fd);

// Replaces `to` by `from` in one step (a reader sees the old file or the new one); false with
// errno set.
bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to);
// false with errno set (ENOENT when there was nothing to remove).
bool RemoveFile(const std::filesystem::path& path);
// Makes a rename in the folder last through a power cut (nothing to do on Windows, where the
// replace writes through). Best effort.
void SyncFolder(const std::filesystem::path& dir);
// One folder, owner-only (0700; a protected access list for the user and SYSTEM on Windows);
// false with errno set (EEXIST when it is there).
bool MakeOwnerDir(const std::filesystem::path& dir);

struct FileInfo {
  bool isDir = false;
  std::int64_t size = 0;
  std::time_t modified = 0;
};
// false with errno set.
bool Stat(const std::filesystem::path& path, FileInfo& info);

// The system's text for an errno value.
std::string ErrnoText(int err);

int ProcessId();
// The folder of the updater's executable, or empty when the system does not tell.
std::filesystem::path ExecutableDir();

// The arguments after the program's name, as UTF-8 (on Windows from the UTF-16 command line: the
// C runtime's argv is in the ANSI code page and loses what that page cannot write).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The local date and time of `t` and the local zone's offset from UTC at that moment, in seconds.
std::tm LocalTime(std::time_t t, long& utcOffsetSeconds);

// The 4 or 16 bytes of an IPv4 or IPv6 address in text; 0 when the text is neither.
int ParseIPAddress(const std::string& text, unsigned char bytes[16]);

}  // namespace mercavo::updater::os
