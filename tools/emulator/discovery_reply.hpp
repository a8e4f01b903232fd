// What an emulated controller sends back to a discovery query: the reply
// datagram of each address it holds, built from its description.
//
// By default a controller answers like the real ones: four lines (name, MAC
// with "-", software version, hardware version = "generation"), each ended
// by "\r\n"; generations "2.0" and "2.5" answer in three lines, the third
// carrying one more character after the software version. Its "discovery"
// member may change that, to make every odd reply a client must survive:
//   "enabled": false           no discovery side at all (the port stays free)
//   "answer": false            stay silent
//   "repeat": 2                answer each query twice ("repeat_gap_ms" apart, 50)
//   "burst": 100               each answer sent this many times at once: with
//                              "repeat" a discovery flood (100 x 100 = 10,000)
//   "delay_ms": 1200           answer late (a sender that asks again
//                              meanwhile gets only the newest answered)
//   "form": "three"|"four"     force the line count of the normal forms
//   "three_line_mark": "#"     the character after a three-line version (NUL)
//   "line_break": "\n"         text between lines (any, e.g. "\u2028")
//   "final_break": false       no break after the last line
//   "before", "after"          text around the whole reply (white space...)
//   "extra_lines": ["x"]       lines added at the end (five-line replies)
//   "drop_lines": 2            lines removed from the end (two-line replies)
//   "mac_separator": ":"       between the MAC's bytes ("-")
//   "raw_hex": "47ff"          the exact datagram, e.g. invalid UTF-8; "" is empty
//   "pad_to": 65507            grow the datagram to this size with "pad_byte" ("x")
//   "port": 30403              the port it listens on
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vx::emulator {

// One reply: the datagram's bytes and the local IPv4 address it leaves from
// (dotted text; empty lets the kernel choose).
struct DiscoveryReply {
    std::string source;
    std::string bytes;
};

// How the controller answers, read from its "discovery" member.
struct DiscoveryBehaviour {
    bool answer = true;          // false: a controller that stays silent
    int repeat = 1;              // replies per query (2: a controller that answers twice)
    int delay_ms = 0;            // wait before the first reply
    int repeat_gap_ms = 50;      // wait between repeated replies
    int burst = 1;               // copies of each reply sent at once per round
};

// The addresses the controller holds: "addresses" (a list, or a range
// {"first": "10.1.2.2", "count": 253}) or else the single "address".
std::vector<std::string> controller_addresses(const nlohmann::json& controller);

// The reply of the controller's `index`-th address (1-based). Throws
// std::runtime_error on a description it cannot use.
DiscoveryReply build_discovery_reply(const nlohmann::json& controller, const std::string& source,
                                     int index);

DiscoveryBehaviour read_discovery_behaviour(const nlohmann::json& controller);

}  // namespace vx::emulator
