#include "cli/fleet_targets.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/errors.hpp"
#include "platform/host_address.hpp"

namespace vx::cli {

namespace {

constexpr std::size_t MAX_HOST_NAME = 253;
constexpr std::size_t MAX_LABEL = 63;

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

[[noreturn]] void refuse(const std::string& name, std::size_t line, const std::string& why) {
    throw TargetListError(name + ":" + std::to_string(line) + ": " + why);
}

bool label_ok(std::string_view label) {
    if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// `given` as a target: its dotted address, and its host name when it was one.
// Throws AddressResolutionError with the reason.
fleet::Target resolved(const std::string& given, std::optional<std::string> name, const Resolver& resolve) {
    fleet::Target target{resolve(given), std::move(name), std::nullopt};
    if (target.ip_address != given) target.host_name = given;
    return target;
}

// The line of `text` on which byte `offset` lies, from 1.
std::size_t line_of(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

std::vector<fleet::Target> parse_json_targets(const std::string& text, const std::string& name,
                                              const Resolver& resolve) {
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& bad) {
        refuse(name, line_of(text, bad.byte ? bad.byte - 1 : 0), "not a JSON array of controllers");
    }
    if (!list.is_array()) refuse(name, 1, "not a JSON array of controllers");
    std::vector<fleet::Target> targets;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& item = list[i];
        const std::string where = "element " + std::to_string(i + 1);
        if (!item.is_object() || !item.contains("ip_address") || !item["ip_address"].is_string())
            refuse(name, 1, where + " has no \"ip_address\"");
        const std::string address = item["ip_address"].get<std::string>();
        if (!is_address_or_host_name(address)) refuse(name, 1, where + ": not an address: " + address);
        std::optional<std::string> controller_name;
        if (item.contains("name") && item["name"].is_string()) controller_name = item["name"].get<std::string>();
        try {
            targets.push_back(resolved(address, std::move(controller_name), resolve));
        } catch (const AddressResolutionError& failure) {
            refuse(name, 1, where + ": cannot resolve " + failure.what());
        }
    }
    return targets;
}

std::vector<fleet::Target> parse_text_targets(const std::string& text, const std::string& name,
                                              const Resolver& resolve) {
    std::vector<fleet::Target> targets;
    std::istringstream lines(text);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        // Shown quoted and cut short: the line may hold anything.
        if (!is_address_or_host_name(entry))
            refuse(name, number, "not an address or host name: \"" + entry.substr(0, 40) + "\"");
        try {
            targets.push_back(resolved(entry, std::nullopt, resolve));
        } catch (const AddressResolutionError& failure) {
            refuse(name, number, std::string("cannot resolve ") + failure.what());
        }
    }
    return targets;
}

}  // namespace

Resolver host_lookup() {
    return [](const std::string& given) { return platform::resolve_ipv4(given); };
}

bool is_address_or_host_name(std::string_view text) {
    in_addr ignored{};
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos)
        return ::inet_pton(AF_INET, std::string(text).c_str(), &ignored) == 1;
    if (text.empty() || text.size() > MAX_HOST_NAME) return false;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (!label_ok(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::vector<fleet::Target> parse_targets(std::istream& in, const std::string& name, const Resolver& resolve) {
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw TargetListError(name + ": cannot be read");
    const auto first = text.find_first_not_of(" \t\r\n");
    const bool json = first != std::string::npos && text[first] == '[';
    return json ? parse_json_targets(text, name, resolve) : parse_text_targets(text, name, resolve);
}

std::vector<fleet::Target> read_targets(const std::string& path, std::istream& standard_input,
                                        const Resolver& resolve) {
    if (path == "-") return parse_targets(standard_input, path, resolve);
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TargetListError(path + ": cannot be read");
    return parse_targets(file, path, resolve);
}

std::vector<fleet::Target> merge_targets(const std::vector<std::string>& addresses,
                                         const std::vector<fleet::Target>& listed, const Resolver& resolve) {
    std::vector<fleet::Target> all;
    for (const auto& address : addresses) {
        if (!is_address_or_host_name(address))
            throw TargetListError("-i: not an address or host name: \"" + address.substr(0, 40) + "\"");
        try {
            all.push_back(resolved(address, std::nullopt, resolve));
        } catch (const AddressResolutionError& failure) {
            throw TargetListError(std::string("-i: cannot resolve ") + failure.what());
        }
    }
    all.insert(all.end(), listed.begin(), listed.end());
    std::vector<fleet::Target> once;
    for (auto& target : all) {
        auto seen = std::find_if(once.begin(), once.end(),
                                 [&](const fleet::Target& t) { return t.ip_address == target.ip_address; });
        if (seen == once.end()) {
            once.push_back(std::move(target));
            continue;
        }
        if (!seen->name) seen->name = target.name;
        if (!seen->host_name) seen->host_name = target.host_name;
    }
    if (once.empty()) throw TargetListError("no controller to flash: the target list is empty");
    return once;
}

}  // namespace vx::cli
