/*
 * Turns the text of a controller's XML element into a JSON value. Whole numbers go through
 * read_whole, which checks every character before from_chars reads the digits. Floats go through
 * read_float, which checks the shape with is_decimal before strtod_l reads it in the C locale.
 * Every refusal goes through refuse, so each failure is a ValueError quoting the untrimmed text.
 */
#include "device/web/converters.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cstdint>
#include <limits>
#include <string>

#include "common/errors.hpp"

namespace vx::web {

namespace {

using Json = nlohmann::ordered_json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

[[noreturn]] void refuse(std::string_view what, std::string_view text) {
    throw ValueError("invalid " + std::string(what) + ": '" + std::string(text) + "'");
}

// Sign and magnitude of a whole decimal number.
struct Whole {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// Example: " -42 " trims to "-42", giving negative true and magnitude 42; "", "+" and "4 2" are
// refused, and so is anything above 2^64-1, which from_chars reports as out of range.
Whole read_whole(std::string_view text) {
    std::string_view s = trim(text);
    Whole w;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        w.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) refuse("whole number", text);
    for (char c : s)
        if (!is_digit(c)) refuse("whole number", text);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), w.magnitude);
    if (ec != std::errc{} || end != s.data() + s.size()) refuse("whole number", text);
    return w;
}

// Only the first argument is folded to lower case, so the second must already be lower-case ASCII,
// as every caller here passes it.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Digits with an optional fraction ("1", "1.", "1.5", ".5"), then an
// optional exponent.
bool is_decimal(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // "." alone and "e5" have no digits and fail here; an exponent needs a digit of its own, so
    // "1e" and "1e+" fail below, while "1." and ".5e-3" pass.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == s.size();
}

double read_float(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double value = 0;
    // The sign is taken first, so "-INF" and "+nan" are read too; a second sign, as in "--1", is
    // not decimal and is refused.
    if (iequals_ascii(s, "inf") || iequals_ascii(s, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (iequals_ascii(s, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (!is_decimal(s)) refuse("number", text);
        // strtod rounds out-of-range values to infinity or zero, as a float
        // reader should; the C locale keeps "." the decimal mark whatever
        // locale the window has set.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        const std::string digits(s);
        // is_decimal has accepted the whole string, so strtod_l consumes all of it and no end
        // pointer is needed.
        value = strtod_l(digits.c_str(), nullptr, c_locale);
    }
    return negative ? -value : value;
}

}  // namespace

Json text_to_int(std::string_view text) {
    const Whole w = read_whole(text);
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side allows one more: 9223372036854775808 with a minus sign passes, and 0 minus
    // it, cast to int64, gives the smallest int64.
    if (w.magnitude > max + (w.negative ? 1 : 0)) refuse("whole number", text);
    if (w.negative) return Json(static_cast<std::int64_t>(0 - w.magnitude));
    return Json(static_cast<std::int64_t>(w.magnitude));
}

Json text_as_is(std::string_view text) { return Json(std::string(text)); }

Json float_div10(std::string_view text) { return Json(read_float(text) / 10); }
Json float_div100(std::string_view text) { return Json(read_float(text) / 100); }
Json float_div1000(std::string_view text) { return Json(read_float(text) / 1000); }

Json up_to_int(std::string_view text) { return Json(text == "up" ? 1 : 0); }

Json strsplit_to_int_array(std::string_view text) {
    Json out = Json::array();
    std::size_t start = 0;
    while (true) {
        const std::size_t star = text.find('*', start);
        // When no "*" remains, substr takes the rest of the text; an empty piece, as in "" or
        // "1**2", makes text_to_int refuse the whole call. Example: "1*20*3" gives [1, 20, 3].
        out.push_back(text_to_int(text.substr(start, star - start)));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    return out;
}

Json minor_to_hw2(std::string_view text) { return Json("2." + std::string(text)); }

Json int_to_bit_array(std::string_view text, std::size_t length) {
    std::uint64_t rest = read_whole(text).magnitude;
    Json bits = Json::array();
    // The sign is ignored. Example: "5" with length 4 gives [1, 0, 1, 0]; "20" with length 4 needs
    // five bits and gives [0, 0, 1, 0, 1].
    while (rest != 0 || bits.size() < length) {
        bits.push_back(static_cast<int>(rest & 1));
        rest >>= 1;
    }
    return bits;
}

}  // namespace vx::web
