// SHA-256 (FIPS 180-4) over libcrypto's EVP interface, which stays inside
// sha256.cpp like libcurl inside the HTTP client.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vx::platform {

// A digest computed over bytes handed in piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything handed in, as 64 lower-case hex digits. Ends
    // the computation: call it once.
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of a whole file. Raises std::filesystem::filesystem_error when
// it cannot be read.
std::string sha256_of_file(const std::filesystem::path& path);

}  // namespace vx::platform
