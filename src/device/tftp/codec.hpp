// Encoding and decoding of TFTP packets, one record at a time, no state.
//
// Encoders fill `buffer` from the other fields; decoders fill the other
// fields from `buffer`. Each returns the record it worked on. An encoder that
// fails leaves `buffer` as it was.
//
// Failures:
//   encode_request  file name absent/empty   TftpProtocolError "filename required in initial packet"
//                   mode absent/empty        TftpProtocolError "mode required in initial packet"
//                   mode other than "octet"  TftpAssertionError "Unsupported mode: <mode>"
//   any encoder     text outside ASCII       TextEncodingError
//   encode_error    code without a text      TftpAssertionError
//   decode_request  empty buffer             TftpProtocolError "Can't decode, buffer is empty"
//                   fewer than two 0 bytes   TftpProtocolError "malformed packet"
//   decode_options  empty field              TftpProtocolError "Invalid options in buffer"
//                   bytes after the last 0   DecodingError
//                   odd number of fields     TftpProtocolError "packet with odd number of option/value pairs"
//   decoders        byte outside ASCII       TextDecodingError
//   decode_error    fewer than 4 bytes       TftpProtocolError "malformed ERR packet, too short"
#pragma once

#include <cstdint>
#include <span>

#include "device/tftp/packet.hpp"

namespace vx::tftp {

// Reads opcode, filename, mode, options.
Packet& encode_request(Packet& p);

// Reads buffer (after its 2-byte opcode); writes filename, mode (lower
// case), options. Neither name nor mode is validated further.
Packet& decode_request(Packet& p);

// The option list of a request or an option acknowledgement.
OptionList decode_options(std::span<const std::uint8_t> raw);

// Reads opcode, blocknumber, data. Never allocates once `buffer` has room
// for the packet, so the client can reuse one buffer for every block.
Packet& encode_data(Packet& p);

// Reads opcode, errorcode; the text comes from the client's error table.
Packet& encode_error(Packet& p);

// Reads buffer; writes opcode, errorcode, errmsg (absent for a 4-byte
// packet). Writes one error-level line to the client's log channel.
Packet& decode_error(Packet& p);

}  // namespace vx::tftp
