#pragma once
#include <string>
#include <vector>

namespace mercavo {

struct TLSFiles {
    std::string certPath;
    std::string keyPath;
};

// Makes sure the data folder holds a self-signed certificate that covers 127.0.0.1 and every
// current LAN address, remaking it when it is missing, unreadable, expired or out of date, or when
// key.pem is missing or is not the certificate's key.
// Throws on failure (start-up stops).
TLSFiles EnsureTLSCert(const std::string& dataDir);
TLSFiles ensureTLSCertFor(const std::string& dataDir, const std::vector<std::string>& lanAddresses);

}  // namespace mercavo
