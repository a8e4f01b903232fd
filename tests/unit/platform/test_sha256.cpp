// SHA-256 against the test vectors of FIPS 180-4's examples (as RFC 6234
// repeats them), whole and handed in piece by piece.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sha256.hpp"

namespace {

// A message and its expected digest in lowercase hex.
struct Vector {
    std::string message;
    const char* digest;
};

// The empty message covers zero input and the 56-byte one an input that fills most of a block; the
// million bytes span many blocks.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownDigests) {
    for (const auto& [message, digest] : vectors) {
        vx::platform::Sha256 whole;
        whole.update(message);
        EXPECT_EQ(whole.hex_digest(), digest) << message.substr(0, 20);

        // Pieces of odd sizes cross the 64-byte blocks everywhere.
        vx::platform::Sha256 pieces;
        // 997-byte pieces: a million bytes become 1003 full pieces and a last one of 9 bytes; the
        // empty message gets no update at all, and "abc" a single short piece.
        for (std::size_t at = 0; at < message.size(); at += 997)
            pieces.update(std::string_view(message).substr(at, 997));
        EXPECT_EQ(pieces.hex_digest(), digest) << message.substr(0, 20);
    }
}

TEST(Sha256, OfAFileAndOfNone) {
    const auto path = std::filesystem::temp_directory_path() / ("vxh-sha256-" + std::to_string(::getpid()));
    // The file holds the million-'a' message, so its digest must match that vector.
    std::ofstream(path, std::ios::binary) << vectors[3].message;
    EXPECT_EQ(vx::platform::sha256_of_file(path), vectors[3].digest);
    std::filesystem::remove(path);
    // Once the file is gone, sha256_of_file reports it as filesystem_error.
    EXPECT_THROW(vx::platform::sha256_of_file(path), std::filesystem::filesystem_error);
}

}  // namespace
