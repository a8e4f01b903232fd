// The TFTP codec, byte for byte, with the failure kinds and texts it owes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/log.hpp"

namespace vx::tftp {
namespace {

using namespace std::string_literals;

// Copies the characters as raw bytes, embedded zeros included.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "kind: text" of the failure that f raises, or "ok".
std::string failure_of(const std::function<void()>& f) {
    // The first matching handler wins, so the plain DecodingError comes last and catches only what
    // the more specific kinds do not; any other exception escapes and fails the test.
    try {
        f();
    } catch (const TftpProtocolError& e) {
        return "protocol: "s + e.what();
    } catch (const TftpAssertionError& e) {
        return "assertion: "s + e.what();
    } catch (const TextEncodingError&) {
        return "text-encoding";
    } catch (const TextDecodingError&) {
        return "text-decoding";
    } catch (const DecodingError&) {
        return "decoding";
    }
    return "ok";
}

// Builds a write request without encoding it; the tests then alter fields or call the encoder
// themselves.
Packet wrq(std::optional<TextOrBytes> name, std::optional<TextOrBytes> mode, OptionList options = {}) {
    Packet p;
    p.opcode = OP_WRQ;
    p.filename = std::move(name);
    p.mode = std::move(mode);
    p.options = std::move(options);
    return p;
}

TEST(TftpEncodeRequest, WriteRequestForSixCharacterNameIsFifteenBytes) {
    Packet p = wrq("fw.bin"s, "octet"s);
    encode_request(p);
    // The length is 2 opcode bytes, plus the 6-byte name, a zero, the 5-byte mode and a zero,
    // which makes 15.
    EXPECT_EQ(p.buffer, bytes_of("\0\2fw.bin\0octet\0"s));
    EXPECT_EQ(p.buffer.size(), 15u);
}

TEST(TftpEncodeRequest, OptionsInOrderWithIntegersAsDecimalText) {
    // The integer 512 goes out as decimal text, and the empty name and empty value still get their
    // terminators, which accounts for the three trailing zeros.
    Packet p = wrq(bytes_of("a"), bytes_of("octet"), {{"blksize", std::int64_t{512}}, {"tsize", "0"s}, {"", bytes_of("")}});
    p.opcode = OP_RRQ;
    encode_request(p);
    // The string literal is split after each "\0" so that a following digit is not read as part of
    // an octal escape.
    EXPECT_EQ(p.buffer, bytes_of("\0\1a\0octet\0blksize\0" "512\0tsize\0" "0\0\0\0"s));
}

struct RequestFailure {
    const char* name;
    Packet record;
    std::string expected;
};

TEST(TftpEncodeRequest, FailuresLeaveTheBufferAsItWas) {
    // Encoding is strict: the mode must be exactly lowercase "octet", while decoding lowercases
    // whatever mode it receives.
    const std::vector<RequestFailure> cases = {
        {"no file name", wrq(std::nullopt, "octet"s), "protocol: filename required in initial packet"},
        {"empty text name", wrq(""s, "octet"s), "protocol: filename required in initial packet"},
        {"empty bytes name", wrq(Bytes{}, "octet"s), "protocol: filename required in initial packet"},
        {"no mode", wrq("f"s, std::nullopt), "protocol: mode required in initial packet"},
        {"empty mode", wrq("f"s, ""s), "protocol: mode required in initial packet"},
        {"mode in capitals", wrq("f"s, "OCTET"s), "assertion: Unsupported mode: OCTET"},
        {"netascii", wrq("f"s, bytes_of("netascii")), "assertion: Unsupported mode: netascii"},
        {"name outside ASCII", wrq("fé"s, "octet"s), "text-encoding"},
        {"option value outside ASCII", wrq("f"s, "octet"s, {{"x", "ü"s}}), "text-encoding"},
        {"option name outside ASCII", wrq("f"s, "octet"s, {{"ä", "1"s}}), "text-encoding"},
    };
    // Each case is copied so its buffer can be seeded with the sentinel bytes 0xAA 0xBB, which
    // must survive every failure untouched.
    for (auto c : cases) {
        c.record.buffer = {0xAA, 0xBB};
        EXPECT_EQ(failure_of([&] { encode_request(c.record); }), c.expected) << c.name;
        EXPECT_EQ(c.record.buffer, (Bytes{0xAA, 0xBB})) << c.name;
    }
}

struct RequestDecoding {
    const char* name;
    std::string wire;
    std::string expected;  // "file|mode|k=v,k=v" or the failure
};

std::string summary(const Packet& p) {
    // This assumes the decoder yields text, not bytes, for the name, the mode and every option
    // value.
    std::string out = std::get<std::string>(*p.filename) + "|" + std::get<std::string>(*p.mode) + "|";
    for (const auto& [k, v] : p.options) out += k + "=" + std::get<std::string>(v) + ",";
    return out;
}

TEST(TftpDecodeRequest, Table) {
    // Decoding accepts an empty name and an empty mode that encoding would refuse; a repeated
    // option keeps its first position but takes the later value.
    const std::vector<RequestDecoding> cases = {
        {"plain", "\0\2fw.bin\0octet\0"s, "fw.bin|octet|"},
        {"mode in capitals", "\0\2f\0OcTeT\0"s, "f|octet|"},
        {"empty file name", "\0\1\0octet\0"s, "|octet|"},
        {"empty mode accepted", "\0\1f\0\0"s, "f||"},
        {"options keep case", "\0\2f\0octet\0BlkSize\0" "512\0tsize\0X\0"s, "f|octet|BlkSize=512,tsize=X,"},
        {"duplicate option name keeps the later value", "\0\2f\0octet\0a\0001\0b\0002\0a\0003\0"s, "f|octet|a=3,b=2,"},
        {"empty buffer", ""s, "protocol: Can't decode, buffer is empty"},
        {"opcode only", "\0\2"s, "protocol: malformed packet"},
        {"one byte", "\2"s, "protocol: malformed packet"},
        {"no mode terminator", "\0\2f\0octet"s, "protocol: malformed packet"},
        {"odd option list", "\0\2f\0octet\0a\0001\0b\0"s, "protocol: packet with odd number of option/value pairs"},
        {"empty option field", "\0\2f\0octet\0\0"s, "protocol: Invalid options in buffer"},
        {"empty option value", "\0\2f\0octet\0a\0\0"s, "protocol: Invalid options in buffer"},
        {"bytes after the last 0", "\0\2f\0octet\0a\0001"s, "decoding"},
        {"name outside ASCII", "\0\2f\xc3\xa9\0octet\0"s, "text-decoding"},
        {"option outside ASCII", "\0\2f\0octet\0a\0\xff\0"s, "text-decoding"},
    };
    for (const auto& c : cases) {
        Packet p;
        p.buffer = bytes_of(c.wire);
        std::string got = failure_of([&] { decode_request(p); });
        // The summary is only built after a clean decode, because a failed decode leaves the
        // fields unset.
        if (got == "ok") got = summary(p);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(TftpDecodeOptions, EmptyInputGivesEmptyList) {
    // With no bytes at all, the result is an empty list rather than an error.
    EXPECT_TRUE(decode_options({}).empty());
}

TEST(TftpEncodeData, FullAndEmptyBlocks) {
    const Bytes block(512, 0x5A);
    Packet p;
    p.opcode = OP_DATA;
    p.blocknumber = 1;
    p.data = std::span<const std::uint8_t>(block);
    encode_data(p);
    // The 516 bytes are a 4-byte header (opcode 3 and block 1) followed by the 512 data bytes.
    ASSERT_EQ(p.buffer.size(), 516u);
    EXPECT_EQ(Bytes(p.buffer.begin(), p.buffer.begin() + 4), (Bytes{0, 3, 0, 1}));
    EXPECT_EQ(Bytes(p.buffer.begin() + 4, p.buffer.end()), block);

    p.blocknumber = 0x1234;
    p.data = std::span<const std::uint8_t>();
    encode_data(p);
    // The block number is written big-endian, so 0x1234 becomes 0x12, 0x34, and empty data leaves
    // only the header.
    EXPECT_EQ(p.buffer, (Bytes{0, 3, 0x12, 0x34}));

    p.data = std::string_view("hi");
    encode_data(p);
    EXPECT_EQ(p.buffer, (Bytes{0, 3, 0x12, 0x34, 'h', 'i'}));

    // Text data must be ASCII; the three bytes of a non-ASCII character fail, and the buffer keeps
    // the previous packet.
    p.data = std::string_view("\xe2\x82\xac");
    EXPECT_EQ(failure_of([&] { encode_data(p); }), "text-encoding");
    EXPECT_EQ(p.buffer, (Bytes{0, 3, 0x12, 0x34, 'h', 'i'}));
}

TEST(TftpEncodeError, TextComesFromTheTable) {
    Packet p;
    p.opcode = OP_ERROR;
    p.errorcode = 5;
    encode_error(p);
    // The message comes from the error table, selected by the code, and is followed by a zero
    // terminator.
    EXPECT_EQ(p.buffer, bytes_of("\0\5\0\5Unknown transfer ID.\0"s));

    p.errorcode = 99;
    // A rfind at position 0 equal to 0 means the result begins with the "assertion: " prefix; code
    // 99 has no entry in the table.
    EXPECT_EQ(failure_of([&] { encode_error(p); }).rfind("assertion: ", 0), 0u);
    EXPECT_EQ(p.buffer, bytes_of("\0\5\0\5Unknown transfer ID.\0"s));
}

struct ErrorDecoding {
    const char* name;
    std::string wire;
    std::string expected;     // "code|message" (message "-" when absent) or the failure
    std::string logged;       // the line on the log channel, empty for none
};

TEST(TftpDecodeError, TableAndLogLine) {
    // The code is the big-endian bytes 2 and 3, so 1, 0 gives 256; the final byte is dropped
    // whatever it is, so "X" gives an empty message and "abc!" gives "abc".
    const std::vector<ErrorDecoding> cases = {
        {"three bytes", "\0\5\0"s, "protocol: malformed ERR packet, too short", ""},
        {"empty", ""s, "protocol: malformed ERR packet, too short", ""},
        {"four bytes: no message", "\0\5\0\2"s, "2|-", "ERR packet - errorcode: 2, message: (none)"},
        {"five bytes: empty message", "\0\5\0\3X"s, "3|", "ERR packet - errorcode: 3, message: "},
        {"message", "\0\5\0\1File not found\0"s, "1|File not found",
         "ERR packet - errorcode: 1, message: File not found"},
        {"last byte skipped whatever it is", "\0\5\1\0abc!"s, "256|abc",
         "ERR packet - errorcode: 256, message: abc"},
        {"control bytes escaped in the log", "\0\5\0\0\x1b[2J\0"s, "0|\x1b[2J",
         "ERR packet - errorcode: 0, message: \\x1b[2J"},
    };
    std::vector<std::string> lines;
    LogChannel& log = client_log();
    // The threshold is saved and restored afterwards so that the tests around this one see the log
    // as they found it.
    const LogLevel before = log.threshold();
    log.set_threshold(LogLevel::error);
    // Only error-level lines are kept, so each case expects at most one line.
    log.set_sink([&](LogLevel level, std::string_view line) {
        if (level == LogLevel::error) lines.emplace_back(line);
    });
    for (const auto& c : cases) {
        lines.clear();
        Packet p;
        p.buffer = bytes_of(c.wire);
        std::string got = failure_of([&] { decode_error(p); });
        if (got == "ok") {
            EXPECT_EQ(p.opcode, OP_ERROR) << c.name;
            got = std::to_string(p.errorcode) + "|" +
                  (p.errmsg ? std::string(p.errmsg->begin(), p.errmsg->end()) : "-");
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(lines, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.name;
    }
    // Clearing the sink is required, because the lambda refers to the local lines vector, which is
    // gone once the test returns.
    log.set_sink({});
    log.set_threshold(before);
}

TEST(TftpDecodeError, CriticalThresholdSilencesTheLine) {
    int lines = 0;
    LogChannel& log = client_log();
    // Raising the threshold above error means the ERR line that decode_error emits never reaches
    // the sink.
    log.set_threshold(LogLevel::critical);
    log.set_sink([&](LogLevel, std::string_view) { ++lines; });
    Packet p;
    p.buffer = bytes_of("\0\5\0\1x\0"s);
    decode_error(p);
    EXPECT_EQ(lines, 0);
    log.set_sink({});
    log.set_threshold(LogLevel::warning);
}

}  // namespace
}  // namespace vx::tftp
