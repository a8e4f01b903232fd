/*
 * Builds the discovery reply datagram of each address an emulated controller holds and reads how
 * it answers, all from the controller's JSON description. controller_addresses yields the address
 * list, and build_discovery_reply is then called once per address with its 1-based index, which
 * numbers the name and shifts the MAC. Every tuning key is looked up through option in the
 * "discovery" object. Any description it cannot use ends in std::runtime_error.
 */
#include "discovery_reply.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <stdexcept>

#include "hex.hpp"

namespace vx::emulator {

namespace {

using Json = nlohmann::json;

// A static empty object stands in when "discovery" is missing or not an object, so the returned
// reference stays valid and lookups need no check.
const Json& options_of(const Json& controller) {
    static const Json none = Json::object();
    auto it = controller.find("discovery");
    return it != controller.end() && it->is_object() ? *it : none;
}

template <typename T>
T option(const Json& controller, const char* key, T fallback) {
    const Json& options = options_of(controller);
    auto it = options.find(key);
    // A key that is present but of the wrong JSON type makes get throw rather than fall back.
    return it == options.end() ? fallback : it->get<T>();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement containing `from` cannot loop;
    // "ctl-{n}" with index 3 gives "ctl-3".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "00:04:A3:11:22:33" plus `offset`, written with `separator` between the bytes.
std::string shifted_mac(const std::string& mac, unsigned offset, const std::string& separator) {
    unsigned b[6];
    char tail;
    // Exactly six hex bytes joined by single ':' or '-' are accepted; the trailing %c turns any
    // extra text into a count of 7, which is refused.
    if (std::sscanf(mac.c_str(), "%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%*1[:-]%2x%c", &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        throw std::runtime_error("\"mac\" is not a MAC address: " + mac);
    // The bytes become one 48-bit number so the offset carries across them: "00:04:A3:11:22:FF"
    // plus 1 gives "00-04-A3-11-23-00".
    std::uint64_t value = 0;
    for (unsigned byte : b) value = value << 8 | byte;
    value += offset;
    std::string text;
    for (int i = 5; i >= 0; --i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(value >> (8 * i) & 0xFF));
        if (!text.empty()) text += separator;
        text += hex;
    }
    return text;
}

// The oldest generations leave the hardware version out of their reply.
bool answers_in_three_lines(const Json& controller) {
    auto form = option<std::string>(controller, "form", "auto");
    if (form == "three") return true;
    if (form == "four") return false;
    if (form != "auto") throw std::runtime_error("\"form\" must be \"auto\", \"three\" or \"four\"");
    // The generation decides the line count only in "auto".
    auto generation = controller.value("generation", "");
    return generation == "2.0" || generation == "2.5";
}

}  // namespace

std::vector<std::string> controller_addresses(const Json& controller) {
    std::vector<std::string> addresses;
    auto it = controller.find("addresses");
    if (it == controller.end()) {
        // Without "addresses" there is one reply, possibly from "", which lets the kernel choose
        // its source.
        addresses.push_back(controller.value("address", ""));
        return addresses;
    }
    if (it->is_array()) {
        for (const auto& address : *it) addresses.push_back(address.get<std::string>());
        return addresses;
    }
    in_addr first{};
    // The range form needs both "first" and "count"; at() throws when either is missing.
    if (inet_pton(AF_INET, it->at("first").get<std::string>().c_str(), &first) != 1)
        throw std::runtime_error("\"addresses\".\"first\" is not an IPv4 address");
    int count = it->at("count").get<int>();
    for (int i = 0; i < count; ++i) {
        in_addr next{htonl(ntohl(first.s_addr) + static_cast<std::uint32_t>(i))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &next, text, sizeof text);
        addresses.emplace_back(text);
    }
    return addresses;
}

DiscoveryReply build_discovery_reply(const Json& controller, const std::string& source, int index) {
    DiscoveryReply reply{source, {}};
    const Json& options = options_of(controller);
    if (auto raw = options.find("raw_hex"); raw != options.end()) {
        // Raw bytes skip all line building but still go through the padding below.
        reply.bytes = from_hex(raw->get<std::string>(), "raw_hex");
    } else {
        std::vector<std::string> lines;
        lines.push_back(replace_all(controller.value("name", ""), "{n}", std::to_string(index)));
        lines.push_back(shifted_mac(controller.value("mac", "00:00:00:00:00:00"),
                                    static_cast<unsigned>(index - 1),
                                    option<std::string>(controller, "mac_separator", "-")));
        auto sw_version = controller.value("sw_version", "");
        if (answers_in_three_lines(controller)) {
            // One character follows the version on the third line.
            lines.push_back(sw_version + option<std::string>(controller, "three_line_mark", std::string(1, '\0')));
        } else {
            lines.push_back(sw_version);
            lines.push_back(controller.value("generation", ""));
        }
        for (const auto& extra : option<Json>(controller, "extra_lines", Json::array()))
            lines.push_back(extra.get<std::string>());
        // Lines are dropped after extra lines are added: four lines plus one extra, drop 2, leaves
        // three.
        auto drop = option<int>(controller, "drop_lines", 0);
        if (drop < 0 || drop > static_cast<int>(lines.size()))
            throw std::runtime_error("\"drop_lines\" out of range");
        lines.resize(lines.size() - static_cast<std::size_t>(drop));

        auto line_break = option<std::string>(controller, "line_break", "\r\n");
        reply.bytes = option<std::string>(controller, "before", "");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) reply.bytes += line_break;
            reply.bytes += lines[i];
        }
        // With every line dropped, no break is added and only "before" and "after" remain.
        if (option<bool>(controller, "final_break", true) && !lines.empty()) reply.bytes += line_break;
        reply.bytes += option<std::string>(controller, "after", "");
    }
    auto pad_to = option<std::size_t>(controller, "pad_to", 0);
    auto pad_byte = option<std::string>(controller, "pad_byte", "x");
    if (pad_byte.size() != 1) throw std::runtime_error("\"pad_byte\" must be one byte");
    // Padding only grows the datagram; a longer reply keeps its size.
    if (reply.bytes.size() < pad_to) reply.bytes.resize(pad_to, pad_byte[0]);
    return reply;
}

DiscoveryBehaviour read_discovery_behaviour(const Json& controller) {
    DiscoveryBehaviour behaviour;
    behaviour.answer = option<bool>(controller, "answer", behaviour.answer);
    behaviour.repeat = option<int>(controller, "repeat", behaviour.repeat);
    behaviour.delay_ms = option<int>(controller, "delay_ms", behaviour.delay_ms);
    behaviour.repeat_gap_ms = option<int>(controller, "repeat_gap_ms", behaviour.repeat_gap_ms);
    behaviour.burst = option<int>(controller, "burst", behaviour.burst);
    // Checked only after all keys are read, so "burst" stays at least 1 and each round sends at
    // least one copy.
    if (behaviour.repeat < 0 || behaviour.delay_ms < 0 || behaviour.repeat_gap_ms < 0 || behaviour.burst < 1)
        throw std::runtime_error(
            "\"repeat\", \"delay_ms\" and \"repeat_gap_ms\" must not be negative, \"burst\" at least 1");
    return behaviour;
}

}  // namespace vx::emulator
