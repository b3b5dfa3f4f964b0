/*
 * Finds a packed file by binary search over a table ordered by name, byte by byte. A table in
 * another order could miss names that it holds.
 */
#include "util/embedded.h"

#include <algorithm>

namespace mercavo {

std::optional<std::string_view> findEmbedded(std::span<const EmbeddedFile> files, std::string_view name) {
    // Tables are generated sorted by name.
    auto it = std::lower_bound(files.begin(), files.end(), name,
                               [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
    if (it == files.end() || it->name != name) return std::nullopt;
    return it->data;
}

}  // namespace mercavo
