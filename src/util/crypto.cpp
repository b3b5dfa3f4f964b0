/*
 * Thin wrappers over OpenSSL that take and return byte strings. Random bytes and digests are
 * binary, so they may hold NUL bytes and must be handled by size.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace mercavo {

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no se pudo leer la fuente aleatoria del sistema");
    return out;
}

std::string sha256(std::string_view data) {
    std::string out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

std::string base64RawStd(std::string_view data) {
    // EVP_EncodeBlock ends its output with a NUL, hence the extra byte: 32 input bytes need 4 * 11
    // + 1 = 45, and 43 characters remain once the NUL and the padding are gone.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

}  // namespace mercavo
