#include "device/history/run_facts.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "common/app.hpp"
#include "device/history/account.hpp"

namespace vx::history {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string hex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += HEX_DIGITS[bytes[i] >> 4];
        text += HEX_DIGITS[bytes[i] & 0x0f];
    }
    return text;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string new_run_id() {
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (auto& byte : bytes) byte = static_cast<unsigned char>(source() & 0xff);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    const std::string digits = hex(bytes.data(), bytes.size());
    return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' + digits.substr(16, 4) +
           '-' + digits.substr(20);
}

FlashRecord run_record(std::string run_id, std::string_view source) {
    FlashRecord record;
    record.run_id = std::move(run_id);
    record.program_version = std::string(APP_VERSION);
    record.os_user = account_name();
    record.source = std::string(source);
    return record;
}

std::optional<FirmwareDigest> firmware_digest(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    FirmwareDigest digest;
    std::vector<char> chunk(READ_CHUNK);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
        digest.size += got;
    }
    if (in.bad()) return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), value.data(), &length) != 1) return std::nullopt;
    digest.sha256 = hex(value.data(), length);
    return digest;
}

}  // namespace vx::history
