/*
 * Checks and re-encodes UTF-8 from raw bytes, and escapes code points that could steer a terminal.
 * valid_sequence_length is the one check that both decode_utf8_lossy and replace_invalid_utf8 use.
 * They differ only in whether a rejected byte is dropped or replaced. terminal_safe runs
 * replace_invalid_utf8 first, so next_code_point, which trusts its input, only walks valid text;
 * it then escapes control and format characters one code point at a time.
 */
#include "device/model/utf8.hpp"

#include <cstdio>

namespace vx::model {
namespace {

// C0 controls below U+0020, DEL, and the C1 range up to U+009F; tab and newline are C0, so
// terminal_safe escapes them too.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Invisible characters that change how a terminal shows the text around
// them: bidirectional marks, embeddings, overrides and isolates, zero-width
// characters, and the Unicode line and paragraph separators.
constexpr CodePointRange FORMAT_CHARACTERS[] = {
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200B, 0x200F},  // zero-width space, non-joiner, joiner; left-to-right and right-to-left marks
    {0x2028, 0x202E},  // line and paragraph separators; embeddings and overrides
    {0x2060, 0x2069},  // word joiner, invisible operators; isolates
    {0xFEFF, 0xFEFF},  // zero-width no-break space
};

bool is_format_character(char32_t c) {
    for (const auto& range : FORMAT_CHARACTERS)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 gives 0x80, while 0xC3 & 0xC0 gives 0xC0.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid sequence starting at `pos`, or 0 when none starts there.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return 1;
    std::size_t length;
    char32_t minimum;
    char32_t value;
    // The lead byte's high bits give the length and its low bits start the value: 0xC3 matches
    // 110xxxxx, giving length 2 and value 0x03. Leads 0x80–0xBF and 0xF8–0xFF reach the final
    // else.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is rejected, so the caller moves on by only its
    // lead byte.
    if (pos + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        if (!is_continuation(byte)) return 0;
        value = (value << 6) | (byte & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum 0x80, so the overlong form is rejected; ED A0
    // 80 decodes to 0xD800, a surrogate.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = valid_sequence_length(bytes, pos);
        // Only one byte is skipped per rejection, so the bytes after a bad lead are examined
        // again: E2 41 keeps the 41.
        if (length == 0) {
            ++pos;  // drop the byte; stray continuation bytes follow the same way
            continue;
        }
        text.append(bytes.substr(pos, length));
        pos += length;
    }
    return text;
}

std::string replace_invalid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = valid_sequence_length(bytes, pos);
        if (length == 0) {
            // One U+FFFD per rejected byte: a trailing E2 82 gives two, since E2 is cut off and 82
            // cannot start a sequence.
            append_utf8(text, 0xFFFD);
            ++pos;
            continue;
        }
        text.append(bytes.substr(pos, length));
        pos += length;
    }
    return text;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    // Clamping keeps the read inside the text even when the lead promises more bytes than remain.
    if (pos + length > text.size()) length = text.size() - pos;
    // The mask 0x7F >> length leaves 5, 4 or 3 value bits for lengths 2, 3 and 4 (0x1F, 0x0F,
    // 0x07).
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += length;
    return value;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // In valid text each code point has exactly one non-continuation byte.
    for (unsigned char byte : text) count += !is_continuation(byte);
    return count;
}

// U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_terminal_unsafe(char32_t code_point) { return is_control(code_point) || is_format_character(code_point); }

std::string terminal_safe(std::string_view bytes) {
    // After this step the text is valid; U+FFFD is neither a control nor a format character, so it
    // passes through unescaped.
    const std::string text = replace_invalid_utf8(bytes);
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        char escape[12];
        if (is_control(c)) {
            // ESC becomes "\x1b"; every control is at most 0x9F, so two hex digits suffice.
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            safe += escape;
        } else if (is_format_character(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            safe += escape;
        } else {
            safe.append(text, start, pos - start);
        }
    }
    return safe;
}

}  // namespace vx::model
