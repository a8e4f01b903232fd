// Lenient UTF-8 handling for text that comes from controllers.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// The valid UTF-8 sequences of `bytes`, every other byte dropped. Overlong
// forms, surrogates and code points above U+10FFFF count as invalid.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes one code point of valid UTF-8 at `pos`, advancing `pos`. The text
// must be valid UTF-8 (as decode_utf8_lossy returns).
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Number of code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// The bytes as UTF-8 text with every byte that does not belong to a valid
// UTF-8 sequence dropped. An invalid sequence is dropped up to the first
// byte that cannot continue it; decoding resumes at that byte.
std::string decode_utf8_dropping_invalid(std::string_view bytes);

}  // namespace vx
