/*
 * Produces the facts a run fills in itself: a random UUID as the run id, a base record with the
 * program version, account name and source, and a firmware file's SHA-256 and size.
 */
#include "device/history/run_facts.hpp"

#include <array>
#include <random>
#include <system_error>

#include "common/app.hpp"
#include "device/history/account.hpp"
#include "platform/sha256.hpp"

namespace vx::history {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first, then low: byte 0x4f becomes "4f", so 16 bytes give 32 digits.
        text += HEX_DIGITS[bytes[i] >> 4];
        text += HEX_DIGITS[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::string new_run_id() {
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    // Only the low byte of each random_device draw is used, one draw per byte.
    for (auto& byte : bytes) byte = static_cast<unsigned char>(source() & 0xff);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    const std::string digits = hex(bytes.data(), bytes.size());
    // The 32 digits are cut 8-4-4-4-12, the textual UUID layout.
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
    // A folder, a missing file or any non-regular file gives nothing, as does a size that cannot
    // be read.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    try {
        return FirmwareDigest{platform::sha256_of_file(file), static_cast<std::int64_t>(size)};
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;  // a file that cannot be read has no digest to record
    }
}

}  // namespace vx::history
