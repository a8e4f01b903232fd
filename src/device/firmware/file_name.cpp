#include "device/firmware/file_name.hpp"

#include <algorithm>

namespace vx::firmware {

namespace {

// The longest file name common file systems take, in bytes.
constexpr std::size_t MAX_FILE_NAME = 255;

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > MAX_FILE_NAME) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || is_control(c); });
}

}  // namespace vx::firmware
