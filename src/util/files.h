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
void mkdirAll(const std::string& path, mode_t mode);
// Creates or truncates the file and writes the content. With forceMode the mode is also applied
// to an existing file (files that hold secrets).
void writeFile(const std::string& path, const std::string& content, mode_t mode, bool forceMode = false);
// Whole file, or nothing when it cannot be read.
bool readFile(const std::string& path, std::string& out);

}  // namespace mercavo
