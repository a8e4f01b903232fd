// Where a flash's progress goes: the window's queue, the console, and the
// flash's stop request.
#include <gtest/gtest.h>

#include <thread>

#include "common/cancel_token.hpp"
#include "device/flash/progress.hpp"
#include "device/tftp/log.hpp"

namespace vx::flash {
namespace {

// Leaving singleline unset makes the console print the text as a full line ending in "\n", as the
// "Done" case expects.
ProgressMessage text(std::string s, std::optional<bool> singleline = std::nullopt) {
    ProgressMessage m;
    m.msg = std::move(s);
    m.singleline = singleline;
    return m;
}

class ProgressChannel : public ::testing::Test {
protected:
    // Runs f with a console sink and returns what reached stdout.
    template <typename F>
    std::string console(F f) {
        ::testing::internal::CaptureStdout();
        {
            // The sink is scoped inside the capture so that it is destroyed before the capture
            // ends; flush() first pushes out any single line still held back.
            ConsoleSink sink;
            f(sink);
            sink.flush();
        }
        return ::testing::internal::GetCapturedStdout();
    }
    // gtest builds a new fixture for each test, so every test starts with an empty queue.
    QueueSink queue;
};

// The queue sink prints nothing and hands back every message in order and unchanged, including one
// that carries only a progress bar and no text.
TEST_F(ProgressChannel, QueueSinkKeepsEveryMessageUnchanged) {
    ProgressMessage bar_only;
    bar_only.progress = ProgressSettings{"determinate", 100, 0};
    ProgressMessage packet = text("Packet 1/3", true);
    packet.progress = ProgressSettings{"determinate", 3, 1};

    ::testing::internal::CaptureStdout();
    queue.put(text("Preparing device for flashing..."));
    queue.put(bar_only);
    queue.put(packet);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(queue.take(), text("Preparing device for flashing..."));
    EXPECT_EQ(queue.take(), bar_only);
    EXPECT_EQ(queue.take(), packet);
    EXPECT_TRUE(queue.empty());
}

// A single line ends in "\r" with no "\n", so the next text overwrites it; the progress settings
// are not printed.
TEST_F(ProgressChannel, ConsoleSingleLineEndsWithCarriageReturnOnly) {
    const std::string out = console([](ProgressSink& sink) {
        ProgressMessage m = text("Packet 7/12", true);
        m.progress = ProgressSettings{std::nullopt, std::nullopt, 7};
        sink.put(m);
    });
    EXPECT_EQ(out, "Packet 7/12\r");
}

TEST_F(ProgressChannel, ConsoleNextTextOverwritesTheSingleLine) {
    const std::string out = console([](ProgressSink& sink) {
        sink.put(text("Packet 1/2", true));
        sink.put(text("Packet 2/2", true));
        sink.put(text("Done"));
    });
    EXPECT_EQ(out, "Packet 1/2\rPacket 2/2\rDone\n");
}

// A message without text prints nothing, and the ERROR level adds no prefix; the fixture's queue
// stays empty because the console sink does not feed it.
TEST_F(ProgressChannel, ConsoleIgnoresLevelAndProgressAndSkipsMessagesWithoutText) {
    const std::string out = console([](ProgressSink& sink) {
        ProgressMessage bar_only;
        bar_only.progress = ProgressSettings{"determinate", 1000, 0};
        sink.put(bar_only);
        ProgressMessage error = text("Failed to enable bootloader via HTTP: x");
        error.level = "ERROR";
        sink.put(error);
    });
    EXPECT_EQ(out, "Failed to enable bootloader via HTTP: x\n");
    EXPECT_TRUE(queue.empty());
}

TEST_F(ProgressChannel, ConsoleTextComesBeforeWhatIsPrintedLater) {
    // Single-line text may be held back briefly, but never overtaken.
    const std::string out = console([](ProgressSink& sink) {
        // A thousand single lines in a row can be held back, yet the last one must still reach
        // stdout before the printf that follows.
        for (int i = 1; i <= 1000; ++i) sink.put(text("Packet " + std::to_string(i) + "/1000", true));
        std::printf("True\n");
    });
    EXPECT_TRUE(out.ends_with("Packet 1000/1000\rTrue\n")) << out.substr(out.size() - 40);
}

// Just constructing a ConsoleSink raises the TFTP client log threshold to critical, even from
// debug, without printing anything.
TEST_F(ProgressChannel, ConsoleSinkRestrictsTheTftpLogAndPrintsNothingOfItsOwn) {
    tftp::client_log().set_threshold(tftp::LogLevel::debug);
    ::testing::internal::CaptureStdout();
    { ConsoleSink sink; }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tftp::client_log().threshold(), tftp::LogLevel::critical);
}

// interrupt() also counts as a cancel, but cancel() alone does not count as an interrupt.
TEST(CancelTokenTest, StartsClearAndAnInterruptIsAlsoACancel) {
    CancelToken token;
    EXPECT_FALSE(token.cancelled());
    EXPECT_FALSE(token.interrupted());
    token.cancel();
    EXPECT_TRUE(token.cancelled());
    EXPECT_FALSE(token.interrupted());

    CancelToken other;
    EXPECT_FALSE(other.cancelled());
    other.interrupt();
    EXPECT_TRUE(other.cancelled());
    EXPECT_TRUE(other.interrupted());
}

// take() returns an empty optional when nothing is ready, so the consumer spins; 200000 items in
// strict order check that none is lost, duplicated or reordered.
TEST(SpscQueue, OneProducerOneConsumerKeepOrderAndDeliverEachOnce) {
    constexpr int COUNT = 200'000;
    SpscQueue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < COUNT; ++i) queue.put(i);
    });
    int expected = 0;
    while (expected < COUNT) {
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
}  // namespace vx::flash
