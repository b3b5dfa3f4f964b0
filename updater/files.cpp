#include "updater/files.h"

#include <sys/stat.h>

#include <cerrno>

#include "updater/errors.h"
#include "updater/text.h"

namespace mercavo::updater {

std::string PathError(const std::filesystem::path& path, int err) {
  return path.string() + ": " + ErrnoText(err);
}

void MakeOwnerDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw UpdateError(PathError(dir, ENOTDIR));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) MakeOwnerDirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw UpdateError(PathError(dir, errno));
}

}  // namespace mercavo::updater
