#include "updater/files.h"

#include <cerrno>

#include "updater/errors.h"
#include "updater/os.h"

namespace mercavo::updater {

std::string PathError(const std::filesystem::path& path, int err) {
  return path.string() + ": " + os::ErrnoText(err);
}

void MakeOwnerDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  os::FileInfo info;
  if (os::Stat(dir, info)) {
    if (info.isDir) return;
    throw UpdateError(PathError(dir, ENOTDIR));
  }
  // Up to the root ("/", "C:\"), which is there or cannot be made.
  if (dir.has_parent_path() && dir.parent_path() != dir && dir.parent_path() != dir.root_path())
    MakeOwnerDirs(dir.parent_path());
  if (!os::MakeOwnerDir(dir) && errno != EEXIST) throw UpdateError(PathError(dir, errno));
}

}  // namespace mercavo::updater
