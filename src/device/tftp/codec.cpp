/*
 * Turns TFTP packet records into wire bytes and back: the request, data and error encoders fill a
 * record's buffer from its fields, and the request, option and error decoders fill its fields from
 * the buffer. The helpers below write big-endian 16-bit numbers, hold text to ASCII and append
 * 0-terminated fields. Any peer text that reaches a log line or an exception message first goes
 * through printable(). No state is kept between calls. encode_data reuses the record's buffer,
 * while the request and error encoders build a new vector and move it in only after all checks
 * have passed.
 */
#include "device/tftp/codec.hpp"

#include <algorithm>
#include <string>

#include "common/errors.hpp"
#include "device/tftp/error_texts.hpp"
#include "device/tftp/log.hpp"

namespace vx::tftp {
namespace {

// The high byte goes first: 0x0102 appends 0x01, then 0x02.
void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// Reads two bytes as big-endian, so the caller must make sure p has at least two bytes.
std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The cast matters: as a signed char, a byte from 0x80 up would be negative and would pass the
// test.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view view_of(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Text must be ASCII; bytes go as they are.
Bytes to_wire(const TextOrBytes& field) {
    // Bytes pass through unchecked; only the string alternative is held to ASCII.
    if (const auto* b = std::get_if<Bytes>(&field)) return *b;
    const auto& text = std::get<std::string>(field);
    if (!is_ascii(text)) throw TextEncodingError("text is not ASCII: " + printable(text));
    return Bytes(text.begin(), text.end());
}

Bytes to_wire(const OptionValue& value) {
    // A number goes out as its decimal digits, so 1428 becomes the four bytes '1' '4' '2' '8'.
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
        const std::string digits = std::to_string(*n);
        return Bytes(digits.begin(), digits.end());
    }
    if (const auto* b = std::get_if<Bytes>(&value)) return *b;
    // Text is wrapped again so that it gets the same ASCII check as a name or a mode.
    return to_wire(TextOrBytes(std::get<std::string>(value)));
}

bool is_empty(const std::optional<TextOrBytes>& field) {
    if (!field) return true;
    // Absent and empty count the same, whichever alternative the field holds.
    return std::visit([](const auto& v) { return v.empty(); }, *field);
}

std::string ascii_text(const std::uint8_t* first, const std::uint8_t* last) {
    std::string out(reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first));
    if (!is_ascii(out)) throw TextDecodingError("text is not ASCII: " + printable(out));
    return out;
}

// Each field is followed by the 0 byte that ends a string in a TFTP packet.
void append(Bytes& out, const Bytes& field) {
    out.insert(out.end(), field.begin(), field.end());
    out.push_back(0);
}

}  // namespace

Packet& encode_request(Packet& p) {
    if (is_empty(p.filename)) throw TftpProtocolError("filename required in initial packet");
    if (is_empty(p.mode)) throw TftpProtocolError("mode required in initial packet");
    const Bytes name = to_wire(*p.filename);
    const Bytes mode = to_wire(*p.mode);
    // The check runs after conversion, so it covers both text and bytes. The comparison is exact
    // and does not fold case.
    if (view_of(mode) != MODE_OCTET) throw TftpAssertionError("Unsupported mode: " + printable(view_of(mode)));

    Bytes out;
    // The reserve covers the opcode, name and mode with their terminators; options may still make
    // the vector grow.
    out.reserve(2 + name.size() + 1 + mode.size() + 1);
    put_u16(out, p.opcode);
    append(out, name);
    append(out, mode);
    // Options go out in the list's order, name then value: asking for blksize 1428 adds
    // "blksize\0" and then "1428\0".
    for (const auto& [option_name, value] : p.options) {
        append(out, to_wire(TextOrBytes(option_name)));
        append(out, to_wire(value));
    }
    // The buffer is replaced only here, after every check, so a failed encode leaves it untouched.
    p.buffer = std::move(out);
    return p;
}

// Splits raw at each 0 byte into fields and pairs them as name and value; an empty raw gives an
// empty list.
OptionList decode_options(std::span<const std::uint8_t> raw) {
    std::vector<std::span<const std::uint8_t>> fields;
    std::size_t start = 0;
    while (start < raw.size()) {
        const auto zero = std::find(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end(), 0);
        // Trailing bytes without a terminator are a DecodingError, not a protocol error.
        if (zero == raw.end()) throw DecodingError("option list does not end with a 0 byte");
        const auto end = static_cast<std::size_t>(zero - raw.begin());
        // A leading 0 byte or two 0 bytes in a row make an empty field, and that is refused.
        if (end == start) throw TftpProtocolError("Invalid options in buffer");
        fields.push_back(raw.subspan(start, end - start));
        start = end + 1;
    }
    // "blksize\0" on its own is one field and fails here.
    if (fields.size() % 2 != 0) throw TftpProtocolError("packet with odd number of option/value pairs");

    OptionList options;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        const auto& n = fields[i];
        const auto& v = fields[i + 1];
        // Both fields must be ASCII. Values are kept as text, so callers parse any numbers
        // themselves.
        options.set(ascii_text(n.data(), n.data() + n.size()), ascii_text(v.data(), v.data() + v.size()));
    }
    return options;
}

Packet& decode_request(Packet& p) {
    if (p.buffer.empty()) throw TftpProtocolError("Can't decode, buffer is empty");
    // Skips the 2-byte opcode. The min keeps a 1-byte buffer from pointing past its end: begin
    // then equals end, and the search below fails.
    const std::uint8_t* const begin = p.buffer.data() + std::min<std::size_t>(2, p.buffer.size());
    const std::uint8_t* const end = p.buffer.data() + p.buffer.size();
    // The first 0 byte ends the file name and the second ends the mode; whatever follows is the
    // option list.
    const std::uint8_t* const first_zero = std::find(begin, end, 0);
    if (first_zero == end) throw TftpProtocolError("malformed packet");
    const std::uint8_t* const second_zero = std::find(first_zero + 1, end, 0);
    if (second_zero == end) throw TftpProtocolError("malformed packet");

    std::string name = ascii_text(begin, first_zero);
    std::string mode = ascii_text(first_zero + 1, second_zero);
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    // Options are decoded before any field is assigned, so a failure here leaves the record's
    // fields as they were.
    OptionList options =
        decode_options(std::span<const std::uint8_t>(second_zero + 1, static_cast<std::size_t>(end - second_zero - 1)));

    p.filename = std::move(name);
    p.mode = std::move(mode);
    p.options = std::move(options);
    return p;
}

Packet& encode_data(Packet& p) {
    std::span<const std::uint8_t> payload;
    // Either form is viewed without copying, so the caller's storage must stay alive for this
    // call.
    if (const auto* text = std::get_if<std::string_view>(&p.data)) {
        if (!is_ascii(*text)) throw TextEncodingError("text is not ASCII: " + printable(*text));
        payload = {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
    } else {
        payload = std::get<std::span<const std::uint8_t>>(p.data);
    }
    // resize() within capacity does not allocate; the client keeps a buffer
    // reserved for a full block.
    p.buffer.resize(DATA_HEADER_SIZE + payload.size());
    // Writes the header by index into the resized buffer: opcode 3 with block 258 gives the bytes
    // 00 03 01 02.
    std::uint8_t* out = p.buffer.data();
    out[0] = static_cast<std::uint8_t>(p.opcode >> 8);
    out[1] = static_cast<std::uint8_t>(p.opcode & 0xff);
    out[2] = static_cast<std::uint8_t>(p.blocknumber >> 8);
    out[3] = static_cast<std::uint8_t>(p.blocknumber & 0xff);
    if (!payload.empty()) std::copy(payload.begin(), payload.end(), out + DATA_HEADER_SIZE);
    return p;
}

Packet& encode_error(Packet& p) {
    // Texts come only from the fixed table, so codes 0 to 8 are accepted, and any higher code
    // fails before the buffer is touched.
    const auto text = error_text(p.errorcode);
    if (!text) throw TftpAssertionError("No error text for code " + std::to_string(p.errorcode));
    Bytes out;
    out.reserve(4 + text->size() + 1);
    put_u16(out, p.opcode);
    put_u16(out, p.errorcode);
    out.insert(out.end(), text->begin(), text->end());
    out.push_back(0);
    p.buffer = std::move(out);
    return p;
}

Packet& decode_error(Packet& p) {
    const Bytes& b = p.buffer;
    if (b.size() < 4) throw TftpProtocolError("malformed ERR packet, too short");
    // The opcode is taken from the bytes as they are, with no check.
    p.opcode = get_u16(b.data());
    p.errorcode = get_u16(b.data() + 2);
    // Exactly 4 bytes means there is no message field at all. A 5-byte packet gives an empty
    // message, because its one extra byte is taken as the terminator.
    if (b.size() == 4) {
        p.errmsg.reset();
    } else {
        p.errmsg = Bytes(b.begin() + 4, b.end() - 1);  // the last byte is the terminator, whatever it holds
    }
    LogChannel& log = client_log();
    // The line is only built when error level is enabled, so a silenced channel costs no string
    // work.
    if (log.enabled(LogLevel::error)) {
        log.write(LogLevel::error, "ERR packet - errorcode: " + std::to_string(p.errorcode) +
                                        ", message: " + (p.errmsg ? printable(view_of(*p.errmsg)) : "(none)"));
    }
    return p;
}

}  // namespace vx::tftp
