// The progress channel: queue mode, console mode and the shared objects.
#include <gtest/gtest.h>

#include <thread>

#include "device/progress.hpp"
#include "device/tftp_log.hpp"

namespace vx {
namespace {

progress_message text(std::string s, std::optional<bool> singleline = std::nullopt) {
    progress_message m;
    m.msg = std::move(s);
    m.singleline = singleline;
    return m;
}

class ProgressChannel : public ::testing::Test {
protected:
    void SetUp() override {
        TMP_STORE = {};
        while (Q_OUT.take()) {
        }
    }
    void TearDown() override { TMP_STORE = {}; }

    // Runs f in console mode and returns what reached stdout.
    template <typename F>
    std::string console(F f) {
        setup_queue(false);
        ::testing::internal::CaptureStdout();
        f();
        flush_console();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(ProgressChannel, BeforeSetupEveryMessageIsQueuedUnchanged) {
    progress_message bar_only;
    bar_only.progress = progress_settings{"determinate", 100, 0};
    progress_message packet = text("Packet 1/3", true);
    packet.progress = progress_settings{"determinate", 3, 1};

    ::testing::internal::CaptureStdout();
    print_msg(text("Preparing device for flashing..."));
    print_msg(bar_only);
    print_msg(packet);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(Q_OUT.take(), text("Preparing device for flashing..."));
    EXPECT_EQ(Q_OUT.take(), bar_only);
    EXPECT_EQ(Q_OUT.take(), packet);
    EXPECT_TRUE(Q_OUT.empty());
}

TEST_F(ProgressChannel, ConsoleSingleLineEndsWithCarriageReturnOnly) {
    const std::string out = console([] {
        progress_message m = text("Packet 7/12", true);
        m.progress = progress_settings{std::nullopt, std::nullopt, 7};
        print_msg(m);
    });
    EXPECT_EQ(out, "Packet 7/12\r");
}

TEST_F(ProgressChannel, ConsoleNextTextOverwritesTheSingleLine) {
    const std::string out = console([] {
        print_msg(text("Packet 1/2", true));
        print_msg(text("Packet 2/2", true));
        print_msg(text("Done"));
    });
    EXPECT_EQ(out, "Packet 1/2\rPacket 2/2\rDone\n");
}

TEST_F(ProgressChannel, ConsoleIgnoresLevelAndProgressAndSkipsMessagesWithoutText) {
    const std::string out = console([] {
        progress_message bar_only;
        bar_only.progress = progress_settings{"determinate", 1000, 0};
        print_msg(bar_only);
        progress_message error = text("Failed to enable bootloader via HTTP: x");
        error.level = "ERROR";
        print_msg(error);
    });
    EXPECT_EQ(out, "Failed to enable bootloader via HTTP: x\n");
    EXPECT_TRUE(Q_OUT.empty());
}

TEST_F(ProgressChannel, ConsoleTextComesBeforeWhatIsPrintedLater) {
    // Single-line text may be held back briefly, but never overtaken.
    const std::string out = console([] {
        for (int i = 1; i <= 1000; ++i) print_msg(text("Packet " + std::to_string(i) + "/1000", true));
        std::printf("True\n");
    });
    EXPECT_TRUE(out.ends_with("Packet 1000/1000\rTrue\n")) << out.substr(out.size() - 40);
}

TEST_F(ProgressChannel, SetupQueueTrueKeepsQueueModeAndRestrictsTheTftpLog) {
    tftp::client_log().set_threshold(tftp::log_level::debug);
    setup_queue(true);
    EXPECT_EQ(tftp::client_log().threshold(), tftp::log_level::critical);
    print_msg(text("x"));
    EXPECT_EQ(Q_OUT.take(), text("x"));

    tftp::client_log().set_threshold(tftp::log_level::debug);
    ::testing::internal::CaptureStdout();
    setup_queue(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tftp::client_log().threshold(), tftp::log_level::critical);
}

TEST_F(ProgressChannel, CancelFlagStartsClearedAndHasThreeOperations) {
    EXPECT_FALSE(STOP_FLASH.test());
    STOP_FLASH.set();
    EXPECT_TRUE(STOP_FLASH.test());
    STOP_FLASH.clear();
    EXPECT_FALSE(STOP_FLASH.test());
}

TEST(SpscQueue, OneProducerOneConsumerKeepOrderAndDeliverEachOnce) {
    constexpr int kCount = 200'000;
    spsc_queue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) queue.put(i);
    });
    int expected = 0;
    while (expected < kCount) {
        if (auto v = queue.take()) {
            ASSERT_EQ(*v, expected);
            ++expected;
        }
    }
    producer.join();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.take().has_value());
}

}  // namespace
}  // namespace vx
