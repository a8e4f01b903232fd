// The transfer options: their ranges, how a write request carries them, and
// which option acknowledgements the client takes (and with what result).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "device/tftp/codec.hpp"
#include "device/tftp/options.hpp"

namespace vx::tftp {
namespace {

using namespace std::string_literals;

struct RangeCase {
    TransferOptions options;
    bool usable;
};

// TransferOptions reads as {block size, window}; the usable ranges are 8 to 65464 for the block
// size and 1 to 64 for the window, and a negative window is refused too.
TEST(TftpTransferOptions, ValuesOutsideTheirRangesAreUsageErrors) {
    const std::vector<RangeCase> cases = {
        {{}, true},
        {{7, {}}, false},
        {{8, {}}, true},
        {{65464, {}}, true},
        {{65465, {}}, false},
        {{{}, 0}, false},
        {{{}, 1}, true},
        {{{}, 64}, true},
        {{{}, 65}, false},
        {{1428, -1}, false},
    };
    for (const auto& k : cases) {
        if (k.usable) {
            EXPECT_NO_THROW(check_transfer_options(k.options));
        } else {
            EXPECT_THROW(check_transfer_options(k.options), UsageError);
        }
    }
}

TEST(TftpTransferOptions, WriteRequestCarriesWhatIsAskedInDecimal) {
    Packet p;
    p.opcode = OP_WRQ;
    p.filename = "fw.bin"s;
    p.mode = "octet"s;
    p.options = request_options({1428, 8});
    encode_request(p);
    // The split literal keeps the digits from joining the preceding octal escape.
    const std::string wire = "\0\2fw.bin\0octet\0blksize\0" "1428\0windowsize\0" "8\0"s;
    EXPECT_EQ(p.buffer, Bytes(wire.begin(), wire.end()));

    EXPECT_TRUE(request_options({}).empty());
    EXPECT_EQ(request_options({{}, 4}).size(), 1u);
}

struct NegotiationCase {
    const char* name;
    TransferOptions asked;
    OptionList acknowledged;
    // An empty value means negotiate must throw TftpProtocolError.
    std::optional<TransferParameters> granted;  // nothing: refused
};

TEST(TftpNegotiate, GrantedValuesWithinWhatWasAskedAndHarmlessExtras) {
    // Option names match in any case and the values may have leading zeros, up to a digit limit
    // that 13 digits exceed. A granted value may be smaller than what was asked, never larger. The
    // tsize and Timeout options are ignored. A blksize of 512 and a windowsize of 1 are accepted
    // even when unasked and give TransferParameters{}, while any other unasked value, or any
    // unknown option, is refused. An asked block size with no window granted gives a window of 1.
    const std::vector<NegotiationCase> cases = {
        {"nothing acknowledged", {1428, 8}, {}, TransferParameters{}},
        {"both granted", {1428, 8}, {{"blksize", "1428"s}, {"windowsize", "8"s}}, TransferParameters{1428, 8}},
        {"names in any case", {1428, 8}, {{"BlkSize", "1000"s}, {"WINDOWSIZE", "2"s}}, TransferParameters{1000, 2}},
        {"leading zeros", {1428, {}}, {{"blksize", "01428"s}}, TransferParameters{1428, 1}},
        {"smallest block size", {1428, {}}, {{"blksize", "8"s}}, TransferParameters{8, 1}},
        {"below the smallest block size", {1428, {}}, {{"blksize", "7"s}}, std::nullopt},
        {"window of none", {{}, 8}, {{"windowsize", "0"s}}, std::nullopt},
        {"not a number", {1428, {}}, {{"blksize", "1k"s}}, std::nullopt},
        {"empty value", {1428, {}}, {{"blksize", ""s}}, std::nullopt},
        {"too many digits to be a block size", {1428, {}}, {{"blksize", "0000000001428"s}}, std::nullopt},
        {"more than asked", {1428, {}}, {{"blksize", "1500"s}}, std::nullopt},
        {"sizes the device volunteers", {1428, {}}, {{"tsize", "0"s}, {"Timeout", "5"s}}, TransferParameters{}},
        {"standard values not asked for", {}, {{"blksize", "512"s}, {"windowsize", "1"s}}, TransferParameters{}},
        {"other values not asked for", {{}, 4}, {{"blksize", "1024"s}}, std::nullopt},
        {"an option nobody knows", {1428, {}}, {{"multicast", ""s}}, std::nullopt},
    };
    for (const auto& k : cases) {
        if (k.granted) {
            EXPECT_EQ(negotiate(k.acknowledged, k.asked), *k.granted) << k.name;
        } else {
            EXPECT_THROW(negotiate(k.acknowledged, k.asked), TftpProtocolError) << k.name;
        }
    }
}

TEST(TftpNegotiate, RefusalSaysWhatWasWrong) {
    try {
        // 2048 is more than the 1428 that was asked for, so the client refuses it.
        negotiate({{"blksize", "2048"s}}, {1428, {}});
        FAIL() << "not refused";
    } catch (const TftpProtocolError& e) {
        EXPECT_STREQ(e.what(), "Device granted more than was asked for: blksize 2048 (asked 1428)");
        // The refusal comes from the client itself, so it carries no device error code.
        EXPECT_FALSE(e.code.has_value());  // our refusal, not the device's error
    }
}

}  // namespace
}  // namespace vx::tftp
