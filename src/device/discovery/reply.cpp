/*
 * Turns one discovery datagram into a device_data record, and a record into JSON. The datagram is
 * trimmed of ASCII whitespace, decoded as UTF-8 with invalid bytes replaced, and split into lines.
 * The first line is the name and the second the MAC address; the remaining lines give the software
 * and hardware versions, from which get_device_info fills the identification fields. to_json
 * writes the address, name and MAC first, then adds those fields in their own order.
 */
#include "device/discovery/reply.hpp"

#include <algorithm>

#include "device/model/utf8.hpp"

namespace vx::discovery {
namespace {

// The same six characters isspace accepts in the C locale, without depending on the current
// locale.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_ascii_space(std::string_view bytes) {
    while (!bytes.empty() && is_ascii_space(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && is_ascii_space(bytes.back())) bytes.remove_suffix(1);
    return bytes;
}

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n': case U'\r': case U'\v': case U'\f':
        case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte and cuts there, so a
// multibyte last character goes whole: "1.2é" (é as C3 A9) becomes "1.2". Empty text stays empty.
std::string without_last_code_point(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    return text.substr(0, end == 0 ? 0 : end - 1);
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool line_open = false;
    // Reads code point by code point so that multibyte breaks such as U+2028 are recognised, while
    // every other character is copied as its original bytes.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = model::next_code_point(text, pos);
        if (!is_line_break(c)) {
            current.append(text.substr(start, pos - start));
            line_open = true;
            continue;
        }
        // For example, "a\r\nb" yields "a" and "b"; without this step the LF would end a second,
        // empty line.
        if (c == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;  // CR LF is one break
        lines.push_back(std::move(current));
        current.clear();
        line_open = false;
    }
    // line_open keeps a final break from adding an empty line, while "a\n\nb" still yields the
    // empty line between "a" and "b".
    if (line_open) lines.push_back(std::move(current));
    return lines;
}

std::optional<device_data> parse_discovery_reply(std::string_view datagram, std::string_view sender_address,
                                                 std::string_view own_address) {
    // Trimming comes before splitting, so leading blank lines and a trailing break never count as
    // lines.
    const std::string_view bytes = trim_ascii_space(datagram);
    if (sender_address == own_address) return std::nullopt;  // our own query, back from the broadcast
    const std::vector<std::string> lines = split_lines(model::decode_utf8_lossy(bytes));
    if (lines.size() < 3) return std::nullopt;

    std::string sw_version;
    std::optional<std::string_view> hw_version;
    // Only exactly four lines carry a hardware version. Three lines, or five or more, are read as
    // the old layout: the third line loses its last character and there is no hardware version.
    if (lines.size() == 4) {
        sw_version = lines[2];
        hw_version = lines[3];
    } else {
        // The oldest controllers end the version line with one extra character.
        sw_version = without_last_code_point(lines[2]);
    }

    device_data record;
    // Assigning through the base reference fills only the inherited identification fields; the
    // fields set below are untouched.
    static_cast<model::device_info&>(record) = model::get_device_info(sw_version, hw_version);
    record.ip_address = std::string(sender_address);
    record.name = lines[0];
    record.mac_address = lines[1];
    // For example, "00-1A-2B" becomes "00:1A:2B".
    std::replace(record.mac_address.begin(), record.mac_address.end(), '-', ':');
    return record;
}

nlohmann::ordered_json to_json(const device_data& data) {
    nlohmann::ordered_json record;
    record["ip_address"] = data.ip_address;
    record["name"] = data.name;
    record["mac_address"] = data.mac_address;
    const nlohmann::ordered_json identification = to_json(static_cast<const model::device_info&>(data));
    for (const auto& [key, value] : identification.items()) record[key] = value;
    return record;
}

}  // namespace vx::discovery
