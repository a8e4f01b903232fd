/*
 * Names the log levels, sends enabled lines to the one process-wide sink, and escapes peer bytes
 * for display.
 */
#include "device/tftp/log.hpp"

namespace vx::tftp {

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DEBUG";
        case LogLevel::info: return "INFO";
        case LogLevel::warning: return "WARNING";
        case LogLevel::error: return "ERROR";
        case LogLevel::critical: return "CRITICAL";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

void LogChannel::set_sink(Sink s) { sink_ = std::move(s); }

void LogChannel::write(LogLevel level, std::string_view line) const {
    // A line is dropped when it is below the threshold or when no sink is set.
    if (enabled(level) && sink_) sink_(level, line);
}

LogChannel& client_log() {
    // A function-local static, built on first use; C++ makes its initialisation thread-safe.
    static LogChannel channel;
    return channel;
}

std::string printable(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so input that reads \x41 is shown as \x5cx41 and
        // cannot pass for an escape.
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
