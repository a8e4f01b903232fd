// Lenient UTF-8 handling for text that comes from controllers.
#pragma once

#include <string>
#include <string_view>

namespace vx::model {

// The valid UTF-8 sequences of `bytes`, every other byte dropped. Overlong
// forms, surrogates and code points above U+10FFFF count as invalid.
std::string decode_utf8_lossy(std::string_view bytes);

// `bytes` with every byte that is not part of a valid UTF-8 sequence
// written as U+FFFD instead of dropped: for output that must keep a trace.
std::string replace_invalid_utf8(std::string_view bytes);

// Decodes one code point of valid UTF-8 at `pos`, advancing `pos`. The text
// must be valid UTF-8 (as decode_utf8_lossy returns).
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Number of code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// Any bytes as they may be shown on a terminal: control characters (C0,
// DEL, C1) written as visible escapes such as "\x1b", invisible format
// characters (bidirectional controls, zero-width characters) as "\u202e",
// bytes that are not UTF-8 as U+FFFD. So text from a controller, a server or
// a file cannot drive a terminal, split a line, or reorder or hide what is
// shown around it.
std::string terminal_safe(std::string_view bytes);

// True for the code points terminal_safe writes as escapes.
bool is_terminal_unsafe(char32_t code_point);

}  // namespace vx::model
