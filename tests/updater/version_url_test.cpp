// Version texts and download addresses.

#include <gtest/gtest.h>

#include "updater/errors.h"
#include "updater/url.h"
#include "updater/version.h"

namespace mercavo::updater {
namespace {

// A missing fourth number counts as 0, and white space around the text is ignored. Leading zeros
// stay decimal: "020" is 20, not octal 16.
TEST(UpdaterVersion, ParsesThreeOrFourNumbers) {
  EXPECT_EQ(ParseVersion("1.2.3"), (Version{1, 2, 3, 0}));
  EXPECT_EQ(ParseVersion(" 0.3.0.0\n"), (Version{0, 3, 0, 0}));
  EXPECT_EQ(ParseVersion("10.020.3.4"), (Version{10, 20, 3, 4}));
  // Parts compare as numbers; as text, "1.10.0" would sort before "1.9.9".
  EXPECT_GT(ParseVersion("1.10.0"), ParseVersion("1.9.9"));
  EXPECT_EQ(ParseVersion("1.2.3"), ParseVersion("1.2.3.0"));
}

TEST(UpdaterVersion, RefusesOtherShapesQuotingTheText) {
  // Covers too few or too many parts, empty parts, signs, letters, inner spaces and a number too
  // large for 64 bits. None of these texts needs escaping, so the expected message can be built by
  // plain concatenation.
  const char* bad[] = {"", "1.2", "1.2.3.4.5", "1..3", "1.2.3.", "1.2.-3", "1.2.+3", "1.2.3a", "v1.2.3", "1 .2.3",
                       "1.2.99999999999999999999"};
  for (const char* text : bad) {
    try {
      ParseVersion(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const UpdateError& e) {
      EXPECT_EQ(e.what(), "version invalida \"" + std::string(text) + "\"");
    }
  }
  // A line break and a quote in the text come out escaped, which keeps the message on one line.
  try {
    ParseVersion("1.2\n\"x");
    ADD_FAILURE();
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "version invalida \"1.2\\n\\\"x\"");
  }
}

TEST(UpdaterDownloadUrl, HttpsAnywhereHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://descargas.mercavo.co/Mercavo-Setup-1.3.0.exe", nullptr},
      {"HTTPS://descargas.mercavo.co/x.exe", nullptr},
      {"http://localhost/x.exe", nullptr},
      {"http://LocalHost:8080/x.exe", nullptr},
      {"http://127.0.0.1:9999/x.exe", nullptr},
      {"http://127.45.6.7/x.exe", nullptr},
      {"http://[::1]:8080/x.exe", nullptr},
      {"http://127.1/x.exe", nullptr},  // the same loopback address written short
      {"http://descargas.mercavo.co/x.exe", "la descarga debe usar HTTPS"},
      {"http://128.0.0.1/x.exe", "la descarga debe usar HTTPS"},
      {"http://localhost.mercavo.co/x.exe", "la descarga debe usar HTTPS"},
      {"http://127.0.0.1@mercavo.co/x.exe", "la descarga debe usar HTTPS"},
      {"http://[::2]/x.exe", "la descarga debe usar HTTPS"},
      {"ftp://localhost/x.exe", "la descarga debe usar HTTPS"},
      {"file:///tmp/x.exe", "URL de descarga invalida"},
      {"https:///x.exe", "URL de descarga invalida"},
      {"https:/x.exe", "URL de descarga invalida"},
      {"https://user@/x.exe", "URL de descarga invalida"},
      {"/x.exe", "URL de descarga invalida"},
      {"", "URL de descarga invalida"},
      {"https://bad host/x.exe", "URL de descarga invalida"},
  };
  for (const auto& c : cases) {
    // Names the failing address, since all cases share the same assertions.
    SCOPED_TRACE(c.url);
    if (c.error == nullptr) {
      EXPECT_NO_THROW(validateDownloadURL(c.url));
      continue;
    }
    try {
      validateDownloadURL(c.url);
      ADD_FAILURE() << "accepted";
    } catch (const UpdateError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(UpdaterCheckUrl, MergesParametersSortedIntoAnExistingQuery) {
  // Deliberately out of order: the result must have arch before version.
  std::vector<std::pair<std::string, std::string>> params = {{"version", "1.2.3"}, {"arch", "amd64"}};
  EXPECT_EQ(WithQuery("https://a.co/p/api/updates/next", params), "https://a.co/p/api/updates/next?arch=amd64&version=1.2.3");
  // The existing version=9 is replaced, not repeated; the other parameters keep their values and
  // are sorted in with the new ones. The "+" in "c+d" stands for a space and must not turn into
  // "%2B".
  EXPECT_EQ(WithQuery("https://a.co/x?z=1&version=9&b=c+d", params), "https://a.co/x?arch=amd64&b=c+d&version=1.2.3&z=1");
  // Escaping works on UTF-8 bytes, so "é" gives two escapes, C3 and A9.
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_THROW(WithQuery("no es una url", params), UpdateError);
}

}  // namespace
}  // namespace mercavo::updater
