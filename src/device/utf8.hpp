// Decoding of reply bodies from controllers, whose pages are not always
// valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// The bytes as UTF-8 text with every byte that does not belong to a valid
// UTF-8 sequence dropped. An invalid sequence is dropped up to the first
// byte that cannot continue it; decoding resumes at that byte.
std::string decode_utf8_dropping_invalid(std::string_view bytes);

}  // namespace vx
