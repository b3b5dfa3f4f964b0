#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "config/tls_cert.h"
#include "support/process.h"

namespace mercavo {
namespace {

using test::readAll;
using test::TempDir;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

TEST(TLSCert, FirstStartMakesSelfSignedP256CertificateForLanAddresses) {
    TempDir dir;
    TLSFiles files = ensureTLSCertFor(dir.path(), {"192.168.1.20", "10.0.0.5"});
    EXPECT_EQ(files.certPath, dir.path() + "/tls/cert.pem");
    EXPECT_EQ(files.keyPath, dir.path() + "/tls/key.pem");
    for (const auto& [path, mode] : {std::pair{dir.path() + "/tls", 0700u}, {files.certPath, 0600u}, {files.keyPath, 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }
    EXPECT_EQ(readAll(files.keyPath).rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(readAll(files.certPath).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

    std::string text = run("openssl x509 -noout -text -in " + files.certPath);
    EXPECT_TRUE(contains(text, "Subject: O = Mercavo Local, CN = Mercavo")) << text;
    EXPECT_TRUE(contains(text, "Issuer: O = Mercavo Local, CN = Mercavo"));
    EXPECT_TRUE(contains(text, "ASN1 OID: prime256v1"));
    EXPECT_TRUE(contains(text, "Signature Algorithm: ecdsa-with-SHA256"));
    EXPECT_TRUE(contains(text, "Digital Signature, Key Encipherment"));
    EXPECT_TRUE(contains(text, "TLS Web Server Authentication"));
    EXPECT_TRUE(contains(text, "CA:FALSE"));
    EXPECT_TRUE(contains(text, "DNS:localhost, DNS:192.168.1.20, DNS:10.0.0.5, IP Address:127.0.0.1, "
                               "IP Address:0:0:0:0:0:0:0:1, IP Address:192.168.1.20, IP Address:10.0.0.5"))
        << text;
    // Valid for ten calendar years from an hour ago.
    std::string dates = run("openssl x509 -noout -startdate -enddate -in " + files.certPath);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    EXPECT_TRUE(contains(dates, std::to_string(tm.tm_year + 1900 + 10) + " GMT")) << dates;
    EXPECT_TRUE(contains(run("openssl verify -CAfile " + files.certPath + " " + files.certPath), ": OK"));
    EXPECT_TRUE(contains(run("openssl ec -check -noout -in " + files.keyPath), "EC Key valid"));
    // The key belongs to the certificate.
    EXPECT_TRUE(contains(run("openssl ec -pubout -in " + files.keyPath),
                         run("openssl x509 -noout -pubkey -in " + files.certPath)));
}

bool keyMatchesCertificate(const TLSFiles& files) {
    std::string certKey = run("openssl x509 -noout -pubkey -in " + files.certPath);
    return contains(certKey, "-----BEGIN PUBLIC KEY-----") && contains(run("openssl ec -pubout -in " + files.keyPath), certKey);
}

TEST(TLSCert, ReuseAndRemakeRules) {
    TempDir dir, other;
    TLSFiles files = ensureTLSCertFor(dir.path(), {"192.168.1.20", "10.0.0.5"});
    TLSFiles otherFiles = ensureTLSCertFor(other.path(), {"192.168.1.20"});
    const std::string first = readAll(files.certPath);

    struct Step {
        const char* what;
        std::vector<std::string> lan;
        std::function<void()> before;
        bool remade;
    };
    const Step steps[] = {
        {"same network", {"192.168.1.20", "10.0.0.5"}, nullptr, false},
        {"an address disappeared", {"10.0.0.5"}, nullptr, false},
        {"no LAN address", {}, nullptr, false},
        {"a new address", {"192.168.1.20", "172.16.0.9"}, nullptr, true},
        {"key deleted", {"192.168.1.20"}, [&] { std::filesystem::remove(files.keyPath); }, true},
        {"certificate unreadable", {"192.168.1.20"}, [&] { test::writeAll(files.certPath, "basura"); }, true},
        {"certificate holds a key only", {"192.168.1.20"},
         [&] { test::writeAll(files.certPath, readAll(files.keyPath)); }, true},
        // What a stop between writing the new key and the new certificate leaves behind.
        {"key of another certificate", {"192.168.1.20"},
         [&] { test::writeAll(files.keyPath, readAll(otherFiles.keyPath)); }, true},
        {"key unreadable", {"192.168.1.20"}, [&] { test::writeAll(files.keyPath, "basura"); }, true},
    };
    std::string previous = first;
    for (const auto& step : steps) {
        if (step.before) step.before();
        ensureTLSCertFor(dir.path(), step.lan);
        std::string now = readAll(files.certPath);
        EXPECT_EQ(now != previous, step.remade) << step.what;
        EXPECT_TRUE(keyMatchesCertificate(files)) << step.what;
        previous = now;
    }
    EXPECT_TRUE(contains(run("openssl x509 -noout -ext subjectAltName -in " + files.certPath), "IP Address:192.168.1.20"));
}

TEST(TLSCert, UnwritableFolderFails) {
    TempDir dir;
    test::writeAll(dir.file("tls"), "a file where the folder should be");
    EXPECT_THROW(ensureTLSCertFor(dir.path(), {}), std::exception);
}

}  // namespace
}  // namespace mercavo
