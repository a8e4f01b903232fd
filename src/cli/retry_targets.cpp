/*
 * Reads the output of an earlier `flash --json` run and picks the controllers to flash again. The
 * whole input is read, the last summary line is found, and each failed entry of its "results" list
 * becomes a Target, each address and port once, in first order. Any malformed part throws
 * TargetListError naming the source, the summary's line number and the result's position.
 */
#include "cli/retry_targets.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/errors.hpp"

namespace vx::cli {

namespace {

using Json = nlohmann::json;

// `number` counts lines from 1, so errors can point at the summary line.
struct SummaryLine {
    std::size_t number = 0;
    Json summary;
};

// The last line that is a JSON object with "event": "summary".
std::optional<SummaryLine> last_summary(std::string_view text) {
    // A later summary replaces an earlier one. Lines that are not JSON are skipped, because
    // parsing without exceptions gives a value that is not an object.
    std::optional<SummaryLine> found;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        // value() gives null when "event" is absent, which does not equal "summary".
        if (parsed.is_object() && parsed.value("event", Json()) == "summary") found = SummaryLine{number, std::move(parsed)};
    }
    return found;
}

// A member that must be text when present; none when absent or null.
std::optional<std::string> optional_text(const Json& entry, const char* key, const std::string& where) {
    const auto member = entry.find(key);
    // An absent member and an explicit null both count as not given.
    if (member == entry.end() || member->is_null()) return std::nullopt;
    if (!member->is_string()) throw TargetListError(where + ": \"" + key + "\" is not text");
    return member->get<std::string>();
}

flash::Target target_of(const Json& entry, const std::string& where) {
    const auto shown = optional_text(entry, "ip_address", where);
    // The address must be a dotted IPv4 without ":port", because the port has its own "web_port"
    // member.
    const auto address = shown ? flash::ControllerAddress::parse(*shown) : std::nullopt;
    if (!address || !address->is_dotted() || address->web_port)
        throw TargetListError(where + ": no dotted \"ip_address\"");
    flash::Target target;
    target.ip_address = address->host;
    if (const auto port = entry.find("web_port"); port != entry.end() && !port->is_null()) {
        // Non-integers and negative numbers become 0 and fail the range check, so 8080 is taken
        // while -1, 0 and 70000 throw.
        const auto value = port->is_number_unsigned() ? port->get<std::uint64_t>() : 0;
        if (value < 1 || value > std::numeric_limits<std::uint16_t>::max())
            throw TargetListError(where + ": \"web_port\" is not a port");
        target.web_port = static_cast<std::uint16_t>(value);
    }
    target.host_name = optional_text(entry, "host_name", where);
    // A host name is kept only if it passes the same check as a typed target.
    if (target.host_name && !flash::is_address_or_host_name(*target.host_name))
        throw TargetListError(where + ": \"host_name\" is not a host name");
    target.name = optional_text(entry, "name", where);
    return target;
}

std::string whole_text(std::istream& in, const std::string& name) {
    // Only bad() counts as a read failure, since reaching the end of the input is expected here.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw TargetListError(name + ": cannot be read");
    return text;
}

}  // namespace

std::vector<flash::Target> parse_retry_targets(std::string_view text, const std::string& name) {
    const auto line = last_summary(text);
    if (!line)
        throw TargetListError(name + ": holds no summary line of flash --json (a run of several controllers ends "
                                     "with one)");
    // Errors below are prefixed with source and line, e.g. "run.jsonl:12".
    const std::string at = name + ":" + std::to_string(line->number);
    const auto results = line->summary.find("results");
    if (results == line->summary.end() || !results->is_array())
        throw TargetListError(at + ": the summary has no \"results\" list");

    std::vector<flash::Target> targets;
    for (std::size_t i = 0; i < results->size(); ++i) {
        const Json& entry = (*results)[i];
        const std::string where = at + ": result " + std::to_string(i + 1);
        // Every entry must carry a boolean "success", even a successful one that is then skipped.
        if (!entry.is_object() || !entry.contains("success") || !entry["success"].is_boolean())
            throw TargetListError(where + " has no \"success\"");
        if (entry["success"].get<bool>()) continue;
        flash::Target target = target_of(entry, where);
        // Two results with the same address and port become one target; the first one's host name
        // and name are kept.
        const bool listed = std::any_of(targets.begin(), targets.end(), [&](const flash::Target& t) {
            return t.ip_address == target.ip_address && t.web_port == target.web_port;
        });
        if (!listed) targets.push_back(std::move(target));
    }
    // A summary with no failed results is an error, so a retry never runs with an empty list.
    if (targets.empty()) throw TargetListError(at + ": every controller of the summary succeeded: nothing to retry");
    return targets;
}

std::vector<flash::Target> read_retry_targets(const std::string& path, std::istream& standard_input) {
    // "-" reads standard input; a file is opened in binary mode and read whole.
    if (path == "-") return parse_retry_targets(whole_text(standard_input, path), path);
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TargetListError(path + ": cannot be read");
    return parse_retry_targets(whole_text(file, path), path);
}

}  // namespace vx::cli
