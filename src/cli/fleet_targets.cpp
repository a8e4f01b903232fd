/*
 * Builds the list of controllers to flash from -i values and a target list read from a file or
 * standard input. parse_targets reads the whole input and takes it as a JSON array when its first
 * non-blank character is '[', otherwise as one address or host name per line, skipping blank and
 * '#' lines; each entry is parsed, resolved through the given Resolver and turned into a Target.
 * merge_targets puts the -i entries first, keeps one target per IP address while filling its
 * missing name, host name and MAC address from later duplicates, and refuses an empty result.
 * Every problem is thrown as TargetListError naming its source and, for text lists, its line.
 */
#include "cli/fleet_targets.hpp"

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

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Empty or all-blank text gives an empty string, which the text parser skips as a blank line.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

[[noreturn]] void refuse(const std::string& name, std::size_t line, const std::string& why) {
    // Messages read "name:line: why", so the source and line come first.
    throw TargetListError(name + ":" + std::to_string(line) + ": " + why);
}

// `address` as a target: its dotted address, and its host name when it was
// one. Throws AddressResolutionError with the reason.
flash::Target resolved(const flash::ControllerAddress& address, std::optional<std::string> name,
                       const Resolver& resolve) {
    flash::Target target = flash::unresolved_target(address, std::move(name));
    target.ip_address = resolve(address.host);
    if (target.ip_address == address.host) target.host_name.reset();
    return target;
}

// The line of `text` on which byte `offset` lies, from 1.
std::size_t line_of(const std::string& text, std::size_t offset) {
    offset = std::min(offset, text.size());
    // Counts newlines before the offset; capping the offset keeps a position past the end on the
    // last line.
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

std::vector<flash::Target> parse_json_targets(const std::string& text, const std::string& name,
                                              const Resolver& resolve) {
    nlohmann::json list;
    try {
        list = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& bad) {
        // Subtracting one only from a nonzero byte keeps the unsigned offset from wrapping.
        refuse(name, line_of(text, bad.byte ? bad.byte - 1 : 0), "not a JSON array of controllers");
    }
    if (!list.is_array()) refuse(name, 1, "not a JSON array of controllers");
    std::vector<flash::Target> targets;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& item = list[i];
        const std::string where = "element " + std::to_string(i + 1);
        if (!item.is_object() || !item.contains("ip_address") || !item["ip_address"].is_string())
            refuse(name, 1, where + " has no \"ip_address\"");
        const std::string text = item["ip_address"].get<std::string>();
        const auto address = flash::ControllerAddress::parse(text);
        if (!address) refuse(name, 1, where + ": not an address: " + text);
        std::optional<std::string> controller_name;
        // A "name" that is not a string is ignored rather than refused, as is a non-string
        // "mac_address" below.
        if (item.contains("name") && item["name"].is_string()) controller_name = item["name"].get<std::string>();
        try {
            targets.push_back(resolved(*address, std::move(controller_name), resolve));
            // The MAC is set after push_back, on the target just added; when resolution throws,
            // nothing is added and the whole list is refused.
            if (item.contains("mac_address") && item["mac_address"].is_string())
                targets.back().mac_address = item["mac_address"].get<std::string>();
        } catch (const AddressResolutionError& failure) {
            refuse(name, 1, where + ": cannot resolve " + failure.what());
        }
    }
    return targets;
}

std::vector<flash::Target> parse_text_targets(const std::string& text, const std::string& name,
                                              const Resolver& resolve) {
    std::vector<flash::Target> targets;
    std::istringstream lines(text);
    std::string line;
    // Every line read is counted, blank and comment lines included, so reported line numbers match
    // the file.
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') continue;
        // Shown quoted and cut short: the line may hold anything.
        const auto address = flash::ControllerAddress::parse(entry);
        // At most 40 bytes of the entry are quoted in the message.
        if (!address) refuse(name, number, "not an address or host name: \"" + entry.substr(0, 40) + "\"");
        try {
            targets.push_back(resolved(*address, std::nullopt, resolve));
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

std::vector<flash::Target> parse_targets(std::istream& in, const std::string& name, const Resolver& resolve) {
    // The whole stream is read before the format is chosen; a read error throws, while empty input
    // goes to the text parser and yields no targets.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw TargetListError(name + ": cannot be read");
    const auto first = text.find_first_not_of(" \t\r\n");
    // Leading whitespace and newlines are skipped, so an array starting on a later line is still
    // read as JSON.
    const bool json = first != std::string::npos && text[first] == '[';
    return json ? parse_json_targets(text, name, resolve) : parse_text_targets(text, name, resolve);
}

std::vector<flash::Target> read_targets(const std::string& path, std::istream& standard_input,
                                        const Resolver& resolve) {
    // "-" also names standard input in every message.
    if (path == "-") return parse_targets(standard_input, path, resolve);
    // Binary mode reads the bytes as they are; the text parser's trimming strips a trailing
    // carriage return.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TargetListError(path + ": cannot be read");
    return parse_targets(file, path, resolve);
}

std::vector<flash::Target> merge_targets(const std::vector<std::string>& addresses,
                                         const std::vector<flash::Target>& listed, const Resolver& resolve) {
    std::vector<flash::Target> all;
    for (const auto& text : addresses) {
        const auto address = flash::ControllerAddress::parse(text);
        if (!address) throw TargetListError("-i: not an address or host name: \"" + text.substr(0, 40) + "\"");
        try {
            all.push_back(resolved(*address, std::nullopt, resolve));
        } catch (const AddressResolutionError& failure) {
            throw TargetListError(std::string("-i: cannot resolve ") + failure.what());
        }
    }
    // The -i targets come before the listed ones, so on a duplicate the -i entry keeps its place
    // and its values.
    all.insert(all.end(), listed.begin(), listed.end());
    std::vector<flash::Target> once;
    for (auto& target : all) {
        auto seen = std::find_if(once.begin(), once.end(),
                                 [&](const flash::Target& t) { return t.ip_address == target.ip_address; });
        if (seen == once.end()) {
            once.push_back(std::move(target));
            continue;
        }
        // Only fields the first entry lacks are filled; its own values are never replaced.
        if (!seen->name) seen->name = target.name;
        if (!seen->host_name) seen->host_name = target.host_name;
        if (!seen->mac_address) seen->mac_address = target.mac_address;
    }
    // Thrown only when both the -i values and the list give nothing, since dropping duplicates
    // always keeps one target per address.
    if (once.empty()) throw TargetListError("no controller to flash: the target list is empty");
    return once;
}

}  // namespace vx::cli
