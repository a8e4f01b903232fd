/*
 * Tests the writer that turns flash events into one JSON object per line on a stream. It thins
 * progress lines by time, writes a held-back progress line before the result, and turns messages
 * and failures into message and result lines. The fixture gives the writer a clock that the test
 * moves by hand, so the time-based thinning gives the same lines on every run. events() reads the
 * written text back line by line.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "cli/flash_events.hpp"

namespace {

using ClockType = vx::cli::FlashEventWriter::Clock;
using std::chrono::milliseconds;

// A writer whose clock the test moves by hand.
struct Fixture {
    std::ostringstream out;
    ClockType::time_point now{};
    // The clock reads now at each call, so moving now later changes the times the writer sees. out
    // and now are declared before writer, so both exist when writer is built.
    vx::cli::FlashEventWriter writer{out, [this] { return now; }};

    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> parsed;
        std::istringstream lines(out.str());
        // Every written line must be one complete JSON object, or parse throws and the test fails.
        for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
        return parsed;
    }
};

TEST(FlashEvents, ProgressAtMostTenASecondAndTheLastOneAlways) {
    Fixture f;
    // 1000 packets, one every millisecond: one second of upload.
    for (int k = 1; k <= 1000; ++k) {
        // 1000 calls spread over one second; at ten lines a second plus the last call, which
        // always shows, that gives 10 or 11 lines.
        f.writer.progress(k, 1000, "packets");
        f.now += milliseconds(1);
    }
    const auto events = f.events();
    ASSERT_GE(events.size(), 10u);
    EXPECT_LE(events.size(), 11u);
    // The first progress call is always written, so done starts at 1.
    EXPECT_EQ(events.front(), nlohmann::json::parse(R"({"event":"progress","done":1,"total":1000,"unit":"packets"})"));
    EXPECT_EQ(events.back()["done"], 1000);
}

TEST(FlashEvents, HeldProgressComesBeforeTheResult) {
    Fixture f;
    f.writer.progress(1, 4, "bytes");
    f.now += milliseconds(10);
    f.writer.progress(3, 4, "bytes");  // held back: too soon
    // The result first writes the held line (done 3), so three lines come out. The message rounds
    // 1.25 s to 1.2s, while duration_s keeps 1.25.
    f.writer.result(vx::flash::uploaded_result("fw.bin", 1.25, 46.0));
    const auto events = f.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["done"], 3);
    EXPECT_EQ(events[2], nlohmann::json::parse(R"({"event":"result","success":true,
        "message":"Uploaded firmware in 1.2s with avg speed of 46 kbps.","level":"SUCCESS",
        "duration_s":1.25,"speed_kbps":46.0})"));
}

TEST(FlashEvents, MessagesAndAFailureWithoutResult) {
    Fixture f;
    // A level of std::nullopt is written as JSON null.
    f.writer.message("Checking device version before flashing...", std::nullopt);
    // The 0xff byte is not valid UTF-8; the writer must put U+FFFD (bytes EF BF BD) in its place,
    // so the line stays valid JSON.
    f.writer.message("Gar\xff" "age", "ERROR");
    // A failure becomes a result line with success false and level ERROR, and it has no duration
    // or speed fields.
    f.writer.failure("403 Forbidden");
    const auto events = f.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], nlohmann::json::parse(
                             R"({"event":"message","text":"Checking device version before flashing...","level":null})"));
    EXPECT_EQ(events[1]["text"], "Gar\xef\xbf\xbd" "age");
    EXPECT_EQ(events[2], nlohmann::json::parse(
                             R"({"event":"result","success":false,"message":"403 Forbidden","level":"ERROR"})"));
}

}  // namespace
