/*
 * Identifies a controller from its version texts by walking the tables of
 * identification_tables.hpp in order. When no hardware version is given, detect_version finds the
 * hardware generation from the software version's leading number. get_device_info then takes the
 * first rule whose hardware, software and suffix conditions hold, and to_json writes the result
 * with unset optional members left out.
 */
#include "device/model/device_info.hpp"

#include <algorithm>
#include <cctype>

#include "device/model/defaults.hpp"
#include "device/model/identification_tables.hpp"

namespace vx::model {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::span<const std::string_view> list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// "6.10a" -> "6.1": the leading version number with the fraction's trailing
// zeros removed, so that equal numbers compare equal as text. Empty when the
// text does not begin with one digit, a full stop and a digit.
std::string leading_version_number(std::string_view text) {
    // For "6.10a", the fraction "10" runs up to the first non-digit and gives "6.1". "6.00" gives
    // "6.", as does the table's "6.0", so the two compare equal. "10.1" gives nothing, because
    // text[1] is not a full stop.
    if (text.size() < 3 || !is_digit(text[0]) || text[1] != '.' || !is_digit(text[2])) return {};
    std::size_t end = 2;
    while (end < text.size() && is_digit(text[end])) ++end;
    std::string fraction(text.substr(2, end - 2));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::string(1, text[0]) + "." + fraction;
}

// Table entries go through the same step, so listed numbers with trailing zeros still match.
std::string normalised(std::string_view number) { return leading_version_number(number); }

// Gives an empty string when no page lists the tag, and get_device_info stores it as it is.
std::string changelog_page(std::string_view tag) {
    for (const auto& page : CHANGELOG_PAGES)
        if (page.fw_tag == tag) return std::string(page.url);
    return {};
}

// The hardware version must be in the rule's list. The software list, when not empty, must contain
// the whole text, and an empty suffix always holds.
bool rule_holds(const identification::IdentificationRule& rule, std::string_view hw, std::string_view sw) {
    if (!contains(rule.hw_versions, hw)) return false;
    if (!rule.sw_versions.empty() && !contains(rule.sw_versions, sw)) return false;
    return sw.ends_with(rule.sw_suffix);
}

}  // namespace

std::string detect_version(std::string_view version_text) {
    const std::string number = leading_version_number(version_text);
    if (number.empty()) return {};
    // The first row that lists the number decides; "3.10" normalises to "3.1" and gives "2.0".
    for (const auto& row : identification::DETECTION)
        for (std::string_view listed : row.numbers)
            if (normalised(listed) == number) return std::string(row.hw_version);
    return {};
}

device_info get_device_info(std::string_view sw_version, std::optional<std::string_view> hw_version) {
    device_info info;
    info.sw_version = std::string(sw_version);
    info.hw_version = hw_version ? std::string(*hw_version) : detect_version(sw_version);
    // Rules are tried in table order and the first that holds wins, so a 2.0 controller that
    // reports "6.12" matches the QZ rule before the general VX one. When no rule holds, device
    // stays "?" and the optional members stay empty.
    for (const auto& rule : identification::RULES) {
        if (!rule_holds(rule, info.hw_version, info.sw_version)) continue;
        info.device = std::string(rule.device);
        if (rule.fw_tag) {
            info.fw_tag = std::string(*rule.fw_tag);
            info.fw_changelog = changelog_page(*rule.fw_tag);
        }
        // Set only when true, so a rule without HTTP update leaves http_update empty and to_json
        // omits it.
        if (rule.http_update) info.http_update = true;
        break;
    }
    return info;
}

nlohmann::ordered_json to_json(const device_info& info) {
    nlohmann::ordered_json record;
    record["device"] = info.device;
    record["hw_version"] = info.hw_version;
    record["sw_version"] = info.sw_version;
    if (info.fw_tag) record["fw_tag"] = *info.fw_tag;
    if (info.fw_changelog) record["fw_changelog"] = *info.fw_changelog;
    if (info.http_update) record["http_update"] = *info.http_update;
    return record;
}

}  // namespace vx::model
