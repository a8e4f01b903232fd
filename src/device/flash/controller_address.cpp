/*
 * Checks the controller names users type and turns them into Targets that carry a dotted IPv4
 * address. parse splits off a trailing ":port" at the last colon, then accepts the rest only as a
 * dotted address or as a host name made of letter, digit and hyphen labels. unresolved_target puts
 * a dotted host straight into ip_address and a name into host_name. resolve then fills ip_address
 * once through the platform resolver, and a non-empty ip_address is what makes a later resolve
 * return at once.
 */
#include "device/flash/controller_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "common/errors.hpp"
#include "platform/host_address.hpp"

namespace vx::flash {

namespace {

// The longest host name text, and the longest label between two dots.
constexpr std::size_t MAX_HOST_NAME = 253;
constexpr std::size_t MAX_LABEL = 63;

bool label_ok(std::string_view label) {
    // An empty label rejects "a..b" and a leading or trailing dot; a hyphen may not open or close
    // a label.
    if (label.empty() || label.size() > MAX_LABEL || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool is_dotted_address(std::string_view text) {
    in_addr ignored{};
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
           ::inet_pton(AF_INET, std::string(text).c_str(), &ignored) == 1;
}

std::optional<std::uint16_t> port_number(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be digits forming 1 to 65535: "8080" gives 8080, while "", "0", "80a"
    // and "70000" give none.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
        value > 65535 || digits.front() == '+')
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool is_address_or_host_name(std::string_view text) {
    // A text of only digits and dots must be a real dotted address; otherwise "1.2.3" would pass
    // as a host name of numeric labels.
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos)
        return is_dotted_address(text);
    if (text.empty() || text.size() > MAX_HOST_NAME) return false;
    std::size_t start = 0;
    // Walks the labels from dot to dot, and the last label runs to the end: "plc-7.site" checks
    // "plc-7" and then "site".
    for (;;) {
        const auto dot = text.find('.', start);
        if (!label_ok(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string ControllerAddress::text() const {
    return web_port ? host + ":" + std::to_string(*web_port) : host;
}

bool ControllerAddress::is_dotted() const { return is_dotted_address(host); }

std::optional<ControllerAddress> ControllerAddress::parse(std::string_view text) {
    ControllerAddress address;
    std::string_view host = text;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        address.web_port = port_number(text.substr(colon + 1));
        if (!address.web_port) return std::nullopt;
        host = text.substr(0, colon);
    }
    if (!is_address_or_host_name(host)) return std::nullopt;
    address.host = std::string(host);
    return address;
}

std::string Target::web_address() const {
    return web_port ? ip_address + ":" + std::to_string(*web_port) : ip_address;
}

std::string Target::shown_address() const { return resolved() ? ip_address : host_name.value_or(""); }

Target unresolved_target(const ControllerAddress& address, std::optional<std::string> name) {
    Target target;
    target.web_port = address.web_port;
    target.name = std::move(name);
    // A dotted host needs no lookup, so the target counts as resolved at once.
    if (address.is_dotted()) target.ip_address = address.host;
    else target.host_name = address.host;
    return target;
}

void resolve(Target& target) {
    if (target.resolved()) return;
    const std::string name = target.host_name.value_or("");
    try {
        target.ip_address = platform::resolve_ipv4(name);
    } catch (const AddressResolutionError& failure) {
        // The message is wrapped so that it starts with "cannot resolve", followed by the
        // resolver's own text.
        throw AddressResolutionError("cannot resolve " + std::string(failure.what()));
    }
}

Target resolved_target(std::string_view text) {
    // A text that is no address is still handed to the resolver, whose
    // answer says why it cannot be used.
    const auto address = ControllerAddress::parse(text);
    // A text that cannot be parsed becomes the host name, so the resolver's failure message names
    // what the user typed.
    Target target = address ? unresolved_target(*address) : Target{{}, {}, {}, std::string(text), {}};
    resolve(target);
    return target;
}

}  // namespace vx::flash
