/*
 * Accepts a target text that is either a dotted IPv4 address, checked by inet_pton, or a host name
 * split on dots into labels of ASCII letters, digits and inner hyphens.
 */
#include "device/fleet/target_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace vx::fleet {

namespace {

constexpr std::size_t MAX_HOST_NAME = 253;
constexpr std::size_t MAX_LABEL = 63;

bool label_ok(std::string_view label) {
    if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

bool is_address_or_host_name(std::string_view text) {
    in_addr ignored{};
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos)
        return ::inet_pton(AF_INET, std::string(text).c_str(), &ignored) == 1;
    if (text.empty() || text.size() > MAX_HOST_NAME) return false;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        // A leading, trailing or doubled dot gives an empty label, which fails.
        if (!label_ok(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace vx::fleet
