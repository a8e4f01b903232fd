#include "device/tftp/log.hpp"

#include <cstdio>

namespace vx::tftp {

std::string_view level_name(log_level level) {
    switch (level) {
        case log_level::debug: return "DEBUG";
        case log_level::info: return "INFO";
        case log_level::warning: return "WARNING";
        case log_level::error: return "ERROR";
        case log_level::critical: return "CRITICAL";
    }
    return "?";
}

void log_channel::set_sink(sink s) { sink_ = std::move(s); }

void log_channel::write(log_level level, std::string_view line) const {
    if (!enabled(level)) return;
    if (sink_) {
        sink_(level, line);
        return;
    }
    // Progress text may still sit in stdout's buffer; it comes first.
    std::fflush(stdout);
    const std::string_view name = level_name(level);
    std::fprintf(stderr, "tftp %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(line.size()), line.data());
}

log_channel& client_log() {
    static log_channel channel;
    return channel;
}

std::string printable(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        }
    }
    return out;
}

}  // namespace vx::tftp
