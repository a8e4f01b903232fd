/*
 * Encodes three bytes at a time as four digits, packing them into a 24-bit value and taking 6-bit
 * slices from the top.
 */
#include "platform/base64.hpp"

namespace vx {

std::string base64_encode(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        // A short last group pads: with one byte left the output ends in two '=', so 4 bytes give
        // 8 characters.
        out += left > 1 ? digits[(v >> 6) & 63] : '=';
        out += left > 2 ? digits[v & 63] : '=';
    }
    return out;
}

}  // namespace vx
