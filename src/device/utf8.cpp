#include "device/utf8.hpp"

namespace vx {

namespace {

// The length of the sequence a lead byte starts, and the range allowed for
// its second byte (overlong forms, surrogates and values beyond U+10FFFF
// are shut out there); 0 for a byte that cannot start a sequence.
struct Lead {
    int length;
    unsigned char second_low, second_high;
};

Lead lead_of(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_dropping_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Lead lead = lead_of(static_cast<unsigned char>(bytes[i]));
        if (lead.length == 0) {
            ++i;
            continue;
        }
        // How many bytes of the sequence are well formed.
        std::size_t good = 1;
        while (good < static_cast<std::size_t>(lead.length) && i + good < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + good]);
            const unsigned char low = good == 1 ? lead.second_low : 0x80;
            const unsigned char high = good == 1 ? lead.second_high : 0xBF;
            if (c < low || c > high) break;
            ++good;
        }
        if (good == static_cast<std::size_t>(lead.length)) out.append(bytes.substr(i, good));
        i += good;
    }
    return out;
}

}  // namespace vx
