/*
 * Hashes passwords with bcrypt under a fresh random salt and checks them later. The stored text
 * carries its own prefix, cost and salt, so checking runs crypt_r again with that text as the
 * setting and compares the results.
 */
#include "util/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>

#include "util/crypto.h"

namespace mercavo {

// bcrypt reads a C string: a NUL byte would silently cut the password short.
std::string hashPassword(const std::string& password) {
    if (password.find('\0') != std::string::npos) throw std::invalid_argument("clave con un byte nulo");
    std::string random = randomBytes(16);
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 10, random.data(), static_cast<int>(random.size()), salt, sizeof salt))
        throw std::runtime_error("no se pudo preparar la sal de la clave");
    // The work area is too large to put lightly on a thread's stack, and one per call lets threads
    // hash at the same time.
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, data.get());
    if (!hash || hash[0] == '*') throw std::runtime_error("no se pudo cifrar la clave");
    return hash;
}

bool checkPassword(const std::string& password, const std::string& hash) {
    if (hash.size() < 7 || hash[0] != '$' || password.find('\0') != std::string::npos) return false;
    auto data = std::make_unique<crypt_data>();
    const char* computed = crypt_r(password.c_str(), hash.c_str(), data.get());
    if (!computed || computed[0] == '*') return false;
    std::string result = computed;
    // The time CRYPTO_memcmp takes does not depend on where the bytes differ. It needs equal
    // lengths, hence the size test first.
    return result.size() == hash.size() && CRYPTO_memcmp(result.data(), hash.data(), hash.size()) == 0;
}

}  // namespace mercavo
