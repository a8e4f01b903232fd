// The packet record that the TFTP client and its codec share, and the
// protocol's fixed numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vx::tftp {

using Bytes = std::vector<std::uint8_t>;

// Opcodes (RFC 1350, RFC 2347).
inline constexpr std::uint16_t OP_RRQ = 1;
inline constexpr std::uint16_t OP_WRQ = 2;
inline constexpr std::uint16_t OP_DATA = 3;
inline constexpr std::uint16_t OP_ACK = 4;
inline constexpr std::uint16_t OP_ERROR = 5;
inline constexpr std::uint16_t OP_OACK = 6;

inline constexpr std::uint16_t DEFAULT_PORT = 69;
inline constexpr std::size_t BLOCK_SIZE = 512;  // without the block size option
inline constexpr std::size_t DATA_HEADER_SIZE = 4;
inline constexpr std::size_t MAX_DATA_PACKET = DATA_HEADER_SIZE + BLOCK_SIZE;
inline constexpr std::string_view MODE_OCTET = "octet";

// A field that is either text (must be ASCII on the wire) or raw bytes.
using TextOrBytes = std::variant<std::string, Bytes>;

// An option value; integers are sent as decimal text. Decoded values are text.
using OptionValue = std::variant<std::string, Bytes, std::int64_t>;

// Options in the order given. Setting a name that is already there replaces
// its value in place, so a received list with a repeated name keeps the
// last value.
class OptionList {
public:
    using Entry = std::pair<std::string, OptionValue>;

    OptionList() = default;
    OptionList(std::initializer_list<Entry> init) {
        for (const auto& e : init) set(e.first, e.second);
    }

    void set(std::string name, OptionValue value) {
        for (auto& e : items_) {
            if (e.first == name) {
                e.second = std::move(value);
                return;
            }
        }
        items_.emplace_back(std::move(name), std::move(value));
    }
    const OptionValue* find(std::string_view name) const {
        for (const auto& e : items_)
            if (e.first == name) return &e.second;
        return nullptr;
    }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool operator==(const OptionList&) const = default;

private:
    std::vector<Entry> items_;
};

// Payload of a data packet: a view, so that sending a block copies nothing
// but the bytes into the packet buffer. Text is sent as ASCII.
using DataView = std::variant<std::span<const std::uint8_t>, std::string_view>;

// One packet: the fields of its kind plus `buffer`, the encoded form.
struct Packet {
    std::uint16_t opcode = 0;
    std::optional<TextOrBytes> filename;  // RRQ, WRQ
    std::optional<TextOrBytes> mode;      // RRQ, WRQ
    OptionList options;                   // RRQ, WRQ
    std::uint16_t blocknumber = 0;        // DATA
    DataView data;                        // DATA
    std::uint16_t errorcode = 0;          // ERROR
    std::optional<Bytes> errmsg;          // ERROR, as received
    Bytes buffer;                         // the packet on the wire

    // Not part of the wire format: the block's position in the file,
    // counted from 1 and never wrapped, so progress over files of more than
    // 65535 blocks keeps counting up while `blocknumber` rolls over.
    std::uint64_t block_index = 0;
    // Not part of the wire format either: the block size of the transfer a
    // data packet belongs to (BLOCK_SIZE unless the device granted another),
    // so that a caller can count its packets as file size / block_size + 1.
    std::size_t block_size = BLOCK_SIZE;
};

}  // namespace vx::tftp
