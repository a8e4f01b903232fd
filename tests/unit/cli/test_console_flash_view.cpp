// The single flash on the console: messages on lines of their own, TFTP
// packets on one line that overwrites itself, the HTTP byte count a line
// per read, and nothing of the rest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/console_flash_view.hpp"

namespace vx::cli {
namespace {

using flash::FlashEvent;

// Runs the events through a ConsoleFlashView aimed at an open_memstream stream, then reports an
// empty outcome; the view lives in an inner scope, so it is gone before the stream is closed.
std::string shown(const std::vector<FlashEvent>& events, bool then_more = false) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    {
        ConsoleFlashView view(out);
        const flash::Target target{"10.0.0.5", {}, {}, {}, {}};
        for (const auto& event : events) view.event(target, event);
        view.finished(flash::FlashOutcome{});
        // What is written after the flash comes after all of it.
        if (then_more) std::fputs("Flashing successful: True\n", out);
    }
    // Closing the stream flushes it and sets buffer and size, so the text is copied only after
    // this, and the buffer is freed only after the copy.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ConsoleFlashView, ATftpFlashOfThreePackets) {
    const std::vector<FlashEvent> events = {
        flash::StageReached{flash::Stage::uploading},
        flash::Notice{"Uploading firmware fw.bin with size of 1024B in 3 packets", std::nullopt},
        flash::TransferStarted{3, flash::Unit::packets},
        flash::TransferProgress{1, 3, flash::Unit::packets},
        flash::TransferProgress{2, 3, flash::Unit::packets},
        flash::TransferProgress{3, 3, flash::Unit::packets},
    };
    // The stage and the start of the transfer print nothing; each packet line ends in a carriage
    // return, so the next one overwrites it, and the closing line is written over the last.
    EXPECT_EQ(shown(events, true),
              "Uploading firmware fw.bin with size of 1024B in 3 packets\n"
              "Packet 1/3\rPacket 2/3\rPacket 3/3\rFlashing successful: True\n");
}

TEST(ConsoleFlashView, AnHttpUploadGetsALinePerReadAndNoLevelOrBar) {
    const std::vector<FlashEvent> events = {
        flash::Notice{"Failed to enable bootloader via HTTP: x", "ERROR"},
        flash::TransferStarted{20000, flash::Unit::bytes},
        flash::TransferProgress{8192, 20000, flash::Unit::bytes},
        flash::TransferProgress{20000, 20000, flash::Unit::bytes},
    };
    // The notice's level is not printed; 8192 of 20000 bytes shows as 8/20 kB, counting thousands
    // of bytes, and 8192/20000 = 40.96 % shows as 41.0 %.
    EXPECT_EQ(shown(events),
              "Failed to enable bootloader via HTTP: x\nUploaded 8/20 kB (41.0 %)\nUploaded 20/20 kB (100.0 %)\n");
}

// The notice ends in an escape sequence closed by a bell; neither control byte may come out.
TEST(ConsoleFlashView, AControllersTextCannotReachTheTerminalRaw) {
    const std::string out = shown({flash::Notice{"Failed: 403 Forbidden\x1b]0;PWNED\x07", "ERROR"}});
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
}

TEST(ConsoleFlashView, AThousandPacketsComeOutWholeAndInOrder) {
    std::vector<FlashEvent> events;
    for (int k = 1; k <= 1000; ++k) events.push_back(flash::TransferProgress{k, 1000, flash::Unit::packets});
    const std::string out = shown(events, true);
    EXPECT_TRUE(out.starts_with("Packet 1/1000\rPacket 2/1000\r"));
    EXPECT_TRUE(out.ends_with("Packet 1000/1000\rFlashing successful: True\n"));
}

}  // namespace
}  // namespace vx::cli
