#pragma once
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace mercavo {

// A failed file-system call; the text reads like "open /path: permission denied".
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates a folder and any missing parents with the given mode; existing folders are left alone.
// Paths are UTF-8, with '/' (or on Windows also '\\') between the parts.
void mkdirAll(const std::string& path, mode_t mode);
// Replaces the file with the content in one step, so that a crash leaves either the old file or
// the new one, never a part of either: a temporary file beside it is written and flushed to disk,
// then renamed over the old one, and the folder is flushed too. On failure the old file is left
// as it was and the temporary file is removed (only a failure to flush the folder comes after
// the new file is in place).
// A new file gets `mode` less the umask; a replaced one keeps its mode. With forceMode the file
// gets exactly `mode` in both cases (files that hold secrets). The mode is in place before any
// byte is written. On Windows, modes without group and other bits (0700, 0600) become a protected
// access list for the current user and SYSTEM only; a file without forceMode takes its folder's.
void writeFile(const std::string& path, const std::string& content, mode_t mode, bool forceMode = false);
// Copies a file the same way: the copy appears under `to` whole or not at all, with exactly `mode`.
void copyFile(const std::string& from, const std::string& to, mode_t mode);
// Flushes a finished file to disk, then renames it (in the same folder) and flushes the folder:
// after a power cut the new name holds all of the file or does not exist.
void renameDurably(const std::string& from, const std::string& to);
// Whole file, or nothing when it cannot be read.
bool readFile(const std::string& path, std::string& out);
// True when something that is not a folder exists at the path (a program to start, say).
bool existsAndNotFolder(const std::string& path);

}  // namespace mercavo
