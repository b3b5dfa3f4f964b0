/*
 * Turns version text into four numbers by trimming it, splitting it at the dots and parsing each
 * piece strictly, with one error for every kind of bad input.
 */
#include "updater/version.h"

#include <limits>
#include <string>
#include <vector>

#include "updater/errors.h"
#include "updater/text.h"

namespace mercavo::updater {
namespace {

bool parsePart(std::string_view part, int64_t& out) {
  if (part.empty()) return false;
  int64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    // Tests before multiplying, so n never overflows: 9223372036854775807 is accepted and
    // 9223372036854775808 refused.
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

}  // namespace

Version ParseVersion(std::string_view text) {
  std::string trimmed = TrimSpace(text);
  std::vector<std::string_view> parts;
  std::string_view rest = trimmed;
  for (;;) {
    size_t dot = rest.find('.');
    // The pieces are views into trimmed, which must outlive them. "1.2." yields an empty third
    // piece, which parsePart refuses.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  Version v{0, 0, 0, 0};
  bool ok = parts.size() == 3 || parts.size() == 4;
  for (size_t i = 0; ok && i < parts.size(); ++i) ok = parsePart(parts[i], v[i]);
  if (!ok) throw UpdateError("version invalida " + Quote(text));
  return v;
}

}  // namespace mercavo::updater
