/*
 * Computes SHA-256 through libcrypto's EVP digest interface, with the EVP context kept behind
 * Sha256::Context so the header holds no libcrypto types. A Sha256 starts the digest when
 * constructed, takes bytes through update in any number of pieces, and finishes once in
 * hex_digest. sha256_of_file drives the same object over a file read in 64 KiB blocks.
 */
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace vx::platform {

struct Sha256::Context {
    // EVP_MD_CTX_free releases the context when the Sha256 goes; a null from a failed allocation
    // is caught in the constructor.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

// libcrypto fails here only when it cannot allocate: a fault, not an outcome.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 cannot be started");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-256 could not be finished");
    constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    // Each byte gives two digits, high nibble first: 0xa5 becomes "a5", so the 32-byte digest
    // yields 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_of_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        throw std::filesystem::filesystem_error("cannot read", path,
                                                std::error_code(errno, std::system_category()));
    Sha256 digest;
    std::array<char, 1 << 16> buffer;
    for (;;) {
        // A zero read means end of file; EINTR retries the same read, and any other error is
        // raised with the path.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::filesystem::filesystem_error("cannot read", path,
                                                    std::error_code(errno, std::system_category()));
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return digest.hex_digest();
}

}  // namespace vx::platform
