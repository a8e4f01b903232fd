// A controller as the user names it — a dotted IPv4 address or a host name,
// with an optional ":port" for its web interface only — and the target a
// flash works on once that name has been looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::flash {

// What the user typed: `-i`, a line of a target list, the window's address
// field or "Add address…".
struct ControllerAddress {
    std::string host;                       // dotted IPv4 address or host name
    std::optional<std::uint16_t> web_port;  // for the web requests; TFTP and UDP keep their own ports

    // "10.0.0.5", "plc-7.site" or "10.0.0.5:8080", as the user gave it.
    std::string text() const;
    bool is_dotted() const;

    // None unless `text` is a dotted IPv4 address or a host name (letters,
    // digits, '-' and '.', labels of 1 to 63 characters), optionally followed
    // by ":" and a port from 1 to 65535.
    static std::optional<ControllerAddress> parse(std::string_view text);
};

// One controller to flash: its address looked up once, so that every step
// uses the same dotted address.
struct Target {
    std::string ip_address;                 // dotted IPv4; empty until a host name is resolved
    std::optional<std::uint16_t> web_port;  // as given with ":port"
    std::optional<std::string> name;        // what a discovery called it
    std::optional<std::string> host_name;   // as the user gave it, when it was a name
    std::optional<std::string> mac_address;  // as a discovery reported it

    // Where the web requests go: "10.0.0.5" or "10.0.0.5:8080".
    std::string web_address() const;
    // The address as the user would recognise it: the host name while it is
    // not resolved, else the dotted address.
    std::string shown_address() const;
    bool resolved() const { return !ip_address.empty(); }
    bool operator==(const Target&) const = default;
};

// The target for an address, its host name still to be resolved (a dotted
// address needs no lookup).
Target unresolved_target(const ControllerAddress& address, std::optional<std::string> name = std::nullopt);

// Looks the target's host name up once, unless it has its dotted address
// already. Throws AddressResolutionError "cannot resolve '<name>': <reason>".
void resolve(Target& target);

// `text` parsed and resolved. Throws AddressResolutionError, also for a
// text that is no address.
Target resolved_target(std::string_view text);

// True for a dotted IPv4 address or a host name, without a port.
bool is_address_or_host_name(std::string_view text);

}  // namespace vx::flash
