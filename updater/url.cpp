/*
 * Checks download addresses and rewrites query strings on top of libcurl's URL parser. A download
 * check first looks at the raw text for an authority, then lets the parser split it and judges the
 * scheme and host. A query merge goes the other way: it decodes the existing query into a sorted
 * map, overlays the new parameters, then encodes the map again and has libcurl rebuild the
 * address. The helpers keep no state between calls.
 */
#include "updater/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "updater/errors.h"
#include "updater/os.h"
#include "updater/text.h"

namespace mercavo::updater {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle newUrl() { return UrlHandle(curl_url(), &curl_url_cleanup); }

// One part of the URL, or empty when it is absent.
std::string part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  // A missing part and a failed read both come back as "", so callers cannot tell them apart.
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return "";
  std::string out = value;
  curl_free(value);
  return out;
}

// Whether "scheme://" is followed by an authority. The URL parser reads "https:///x" and
// "https:/x" as the host "x"; here they count as addresses without a host.
bool hasAuthority(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://" || colon + 3 >= url.size()) return false;
  char first = url[colon + 3];
  return first != '/' && first != '?' && first != '#';
}

bool isLoopbackHost(std::string host) {
  // libcurl returns an IPv6 host in brackets, so "[::1]" must become "::1" before it is parsed as
  // an address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (ToLower(host) == "localhost") return true;
  unsigned char a[16];
  switch (os::ParseIPAddress(host, a)) {
    case 4:
      return a[0] == 127;
    case 16: {
      static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      static const unsigned char mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (std::equal(a, a + 16, loopback)) return true;
      return std::equal(a, a + 12, mappedPrefix) && a[12] == 127;
    }
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding; false on a broken %-escape.
bool queryUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both hex digits must exist: "%41" passes and gives "A", while "%4" at the end fails.
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

}  // namespace

void validateDownloadURL(std::string_view url) {
  auto u = newUrl();
  std::string text(url);
  if (!u || !hasAuthority(text) ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw UpdateError("URL de descarga invalida");
  }
  std::string host = part(u.get(), CURLUPART_HOST);
  if (host.empty()) throw UpdateError("URL de descarga invalida");
  std::string scheme = ToLower(part(u.get(), CURLUPART_SCHEME));
  if (scheme == "https") return;
  if (scheme == "http" && isLoopbackHost(host)) return;
  throw UpdateError("la descarga debe usar HTTPS");
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  // Unsigned bytes keep values from 0x80 up positive, so each formats as two digits: "é" in UTF-8
  // becomes "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string WithQuery(const std::string& address, const std::vector<std::pair<std::string, std::string>>& params) {
  auto u = newUrl();
  if (!u) throw UpdateError("sin memoria");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0);
  if (rc != CURLUE_OK) throw UpdateError(fmt::format("{}: {}", Quote(address), curl_url_strerror(rc)));

  // Keys keep their values in order; a pair with a broken escape is dropped.
  std::map<std::string, std::vector<std::string>> query;
  std::string existing = part(u.get(), CURLUPART_QUERY);
  size_t start = 0;
  while (!existing.empty()) {
    size_t amp = existing.find('&', start);
    // Without a further '&' the length is npos, which substr clamps to the rest of the text.
    std::string_view pair = std::string_view(existing).substr(start, amp == std::string::npos ? amp : amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key;
      std::string value;
      if (queryUnescape(pair.substr(0, eq), key) &&
          (eq == std::string_view::npos || queryUnescape(pair.substr(eq + 1), value))) {
        // A pair without '=' is kept with an empty value, so "flag" is written back as "flag=".
        query[key].push_back(value);
      }
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  // Assignment drops all earlier values of the key: "a=1&b=2&a=3" with b set to 9 becomes
  // "a=1&a=3&b=9".
  for (const auto& [key, value] : params) query[key] = {value};

  std::string encoded;
  for (const auto& [key, values] : query) {
    for (const auto& value : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  curl_url_set(u.get(), CURLUPART_QUERY, encoded.c_str(), 0);
  return part(u.get(), CURLUPART_URL);
}

}  // namespace mercavo::updater
