// Converters from the text of a controller's XML element to a field value.
// Each raises ValueError for text it cannot read as what it expects.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vx::web {

using Converter = nlohmann::ordered_json (*)(std::string_view text);

// A whole decimal number: optional sign, optional white space around it, no
// fraction. Numbers beyond 64 bits are refused too.
nlohmann::ordered_json text_to_int(std::string_view text);

// The text unchanged.
nlohmann::ordered_json text_as_is(std::string_view text);

// A decimal number with optional sign, fraction and exponent, or the words
// for infinity and not-a-number; white space around it. Divided as named.
nlohmann::ordered_json float_div10(std::string_view text);
nlohmann::ordered_json float_div100(std::string_view text);
nlohmann::ordered_json float_div1000(std::string_view text);

// 1 for exactly "up", 0 for any other text.
nlohmann::ordered_json up_to_int(std::string_view text);

// Whole numbers separated by "*", in order.
nlohmann::ordered_json strsplit_to_int_array(std::string_view text);

// "2." followed by the text.
nlohmann::ordered_json minor_to_hw2(std::string_view text);

// The bits of the magnitude of a whole number as 0/1 values, least
// significant first, padded with zeros to `length` entries (more when the
// number needs more bits).
nlohmann::ordered_json int_to_bit_array(std::string_view text, std::size_t length);

// strint_to_int_array with a length, usable as a Converter.
template <std::size_t Length>
nlohmann::ordered_json strint_to_int_array(std::string_view text) {
    return int_to_bit_array(text, Length);
}

}  // namespace vx::web
