/*
 * Builds random identifiers, a SHA-256 hash and a compare whose timing does not depend on content,
 * all on OpenSSL. Every byte string is rendered through one lowercase hex encoder. Random bytes
 * come from RAND_bytes, and a failure there throws runtime_error.
 */
#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace tillhaven {

namespace {
std::string to_hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::vector<unsigned char> random_bytes(size_t n) {
    std::vector<unsigned char> buf(n);
    if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("cryptographic random source unavailable");
    return buf;
}
}  // namespace

std::string random_hex(size_t nbytes) {
    auto b = random_bytes(nbytes);
    return to_hex(b.data(), b.size());
}

std::string uuid4() {
    auto b = random_bytes(16);
    // Byte 6's high nibble becomes 4 (the version), and below, byte 8's top two bits become 10
    // (the variant).
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string h = to_hex(b.data(), b.size());
    // The 32 hex digits are split 8-4-4-4-12.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    // The length of the token is no secret; only the position of the first difference is.
    if (a.size() != b.size()) return false;
    // Two empty texts are equal without their data pointers ever reaching CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    // SHA-256 yields 32 bytes, so the result is 64 hex digits.
    return to_hex(md, len);
}

}  // namespace tillhaven
