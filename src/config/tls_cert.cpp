/*
 * Keeps a self-signed certificate and its key in the data folder's "tls" subfolder for the HTTPS
 * server. Each request first checks the stored pair against its key, the current time and the PC's
 * present LAN addresses. It makes a new pair only when a check fails, so a browser's acceptance of
 * the certificate can last across starts. OpenSSL failures while making it become exceptions that
 * carry the library's own text.
 */
#include "config/tls_cert.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "config/lan.h"
#include "util/files.h"

namespace mercavo {
namespace {

// The free function is part of the type, so the pointer needs no stored deleter and cannot be
// given the wrong one.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using X509Ptr = Owned<X509, X509_free>;
using PKeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using BNPtr = Owned<BIGNUM, BN_free>;
using NamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

// Reports the oldest queued OpenSSL error and clears the rest, since the queue belongs to the
// thread and would otherwise colour a later failure.
[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    char buf[256] = "error desconocido";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    throw std::runtime_error("certificado TLS: " + what + ": " + buf);
}

std::string ipBytes(const std::string& text) {
    boost::system::error_code ec;
    if (auto v4 = boost::asio::ip::make_address_v4(text, ec); !ec) {
        auto bytes = v4.to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    // A zone ("fe80::1%eth0") is no part of an address in a certificate.
    if (auto v6 = boost::asio::ip::make_address_v6(text, ec); !ec && v6.scope_id() == 0) {
        auto bytes = v6.to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    return {};
}

// The same date and time `years` calendar years later; 29 February becomes 1 March when the
// later year has none.
std::time_t plusCalendarYears(std::time_t t, int years) {
    using namespace std::chrono;
    auto tp = sys_seconds(seconds(t));
    auto day = floor<days>(tp);
    year_month_day date(day);
    // May name a day that does not exist: 2028-02-29 plus 10 years is 2038-02-29, which the
    // conversion below counts on to 2038-03-01. The time of day is added back unchanged.
    year_month_day later(date.year() + std::chrono::years(years), date.month(), date.day());
    // sys_days of a date past its month's end counts on into the next month.
    auto result = sys_days(later) + (tp - day);
    return static_cast<std::time_t>(result.time_since_epoch().count());
}

// Null stands for both a missing file and one that does not parse; the caller treats them alike
// and makes a new pair.
PKeyPtr readPrivateKey(const std::string& keyPath) {
    std::string pem;
    if (!readFile(keyPath, pem)) return nullptr;
    // The BIO reads from pem without copying it, so pem must live longer than the BIO.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return key;
}

bool certificateUsable(const TLSFiles& files, const std::vector<std::string>& lanAddresses) {
    std::string pem;
    if (!readFile(files.certPath, pem)) return false;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!cert) return false;
    // The pair is written key first: a stop between the two files leaves a new key beside the old
    // certificate, which must not be served.
    PKeyPtr key = readPrivateKey(files.keyPath);
    // EVP_PKEY_eq returns 1 only for a match; 0 and the negative results for different or
    // unsupported key types all reject the pair.
    if (!key || EVP_PKEY_eq(X509_get0_pubkey(cert.get()), key.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    // The comparison gives 0 when the stored time cannot be read, so both tests include 0 and
    // reject such a certificate.
    if (X509_cmp_current_time(X509_get0_notBefore(cert.get())) >= 0) return false;
    if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) <= 0) return false;

    std::vector<std::string> certIPs;
    NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    // A certificate without alternative names gives a null list; the loop is skipped and the
    // loopback test below then fails.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_IPADD) continue;
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        certIPs.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip)), ASN1_STRING_length(ip));
    }
    auto covers = [&](const std::string& text) {
        std::string want = ipBytes(text);
        for (const auto& have : certIPs)
            if (have == want) return true;
        return false;
    };
    if (!covers("127.0.0.1")) return false;
    // Only a missing address forces a new certificate. Addresses the PC no longer has may stay
    // listed, so losing one network does not replace it.
    for (const auto& ip : lanAddresses)
        if (!covers(ip)) return false;
    return true;
}

void addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension " + value);
    int ok = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores its own copy, so this one is freed whether or not the call succeeded,
    // and before fail can throw.
    X509_EXTENSION_free(ext);
    if (!ok) fail("extension " + value);
}

std::string pemOf(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied out before the BIO
    // goes away.
    return std::string(data, static_cast<size_t>(n));
}

void makeCertificate(const TLSFiles& files, const std::vector<std::string>& lanAddresses) {
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("clave");

    X509Ptr cert(X509_new());
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    BNPtr serial(BN_new());
    // Every certificate made here has the same issuer name, so a random 128-bit serial tells a new
    // one from the one it replaces.
    if (!serial || !BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail("numero de serie");

    std::time_t now = std::time(nullptr);
    // Starting one hour back lets a device whose clock runs slightly behind accept the certificate
    // at once.
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - 3600) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), plusCalendarYears(now, 10)))
        fail("vigencia");

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Mercavo Local"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Mercavo"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());

    std::string san = "DNS:localhost";
    // Each LAN address is listed twice, as a DNS name and below as an IP entry. certificateUsable
    // looks only at the IP entries, so dropping those would cause a new certificate on every call.
    for (const auto& ip : lanAddresses) san += ",DNS:" + ip;
    san += ",IP:127.0.0.1,IP:::1";
    for (const auto& ip : lanAddresses) san += ",IP:" + ip;
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_subject_alt_name, san);
    // The signature covers all the fields and extensions set above, so nothing in the certificate
    // may change after this.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("firma");

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    if (!PEM_write_bio_X509(certBio.get(), cert.get())) fail("PEM del certificado");
    // The traditional form of an EC key is SEC 1 ("EC PRIVATE KEY").
    if (!PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("PEM de la clave");
    // Key first: a certificate on disk never names a key that is not there yet.
    writeFile(files.keyPath, pemOf(keyBio.get()), 0600, true);
    // If this write does not happen, the next call finds that key and certificate do not match and
    // makes both again.
    writeFile(files.certPath, pemOf(certBio.get()), 0600, true);
}

}  // namespace

TLSFiles ensureTLSCertFor(const std::string& dataDir, const std::vector<std::string>& lanAddresses) {
    std::string dir = (std::filesystem::path(dataDir) / "tls").string();
    mkdirAll(dir, 0700);
    TLSFiles files{dir + "/cert.pem", dir + "/key.pem"};
    if (certificateUsable(files, lanAddresses)) return files;
    makeCertificate(files, lanAddresses);
    return files;
}

// The addresses are read at the time of the call; one gained later is covered only after another
// call.
TLSFiles EnsureTLSCert(const std::string& dataDir) { return ensureTLSCertFor(dataDir, LocalIPv4Addresses()); }

}  // namespace mercavo
