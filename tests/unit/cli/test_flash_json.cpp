// The JSON Lines of `flash --json`: a single flash and a fleet of one over
// the same stand-in controller write the same objects; the fleet adds its
// summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/flash_json.hpp"
#include "common/errors.hpp"

namespace vx::cli {
namespace {

using nlohmann::json;

// What the stand-in flash does after its messages and its transfer.
struct Ending {
    // Shown by SCOPED_TRACE, so a failing check names its ending.
    std::string name;
    std::function<flash::flash_result()> result;  // may throw, as a flash may
    json result_event;                            // the "result" line expected
};

// Parses each line as one JSON object; an empty text gives an empty vector.
std::vector<json> lines_of(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Runs one controller with `fleet` set or not; returns the writer's lines
// and the summary a fleet adds.
std::pair<std::vector<json>, std::vector<flash::FlashOutcome>> run(const Ending& ending, bool fleet) {
    // The seam supplies the flash function and the environment that the run uses, so every ending
    // goes through the same scripted flash.
    fleet::RunSeam seam;
    // Each run says two messages (the second with an invalid byte), starts a 2-packet transfer,
    // reports both progress steps and then calls the ending.
    seam.job.flash = [&ending](flash::FlashContext& context, std::string_view, std::string_view, std::string_view,
                               std::string_view) {
        context.say("Checking device version before flashing...");
        context.say("Failed to enable bootloader via HTTP: Gar\xff" "age", "ERROR");
        // The expected lines hold only the two messages and the two progress steps, so
        // TransferStarted must give no line of its own.
        context.print_msg(flash::TransferStarted{2, flash::Unit::packets});
        // The first and the last progress of a transfer always show.
        context.print_msg(flash::TransferProgress{1, 2, flash::Unit::packets});
        context.print_msg(flash::TransferProgress{2, 2, flash::Unit::packets});
        // A throw here must still end in a result line: the third ending expects "403 Forbidden"
        // with level ERROR.
        return ending.result();
    };
    seam.environment = [] {
        flash::FlashEnvironment env = flash::standard_flash_environment();
        // identify is replaced so that it answers with no device info for any address.
        env.identify = [](std::string_view, std::string_view, std::string_view, const CancelToken&) {
            return std::optional<model::device_info>();
        };
        return env;
    };
    flash::FlashOptions options;
    options.fleet = fleet;

    char* buffer = nullptr;
    std::size_t size = 0;
    // POSIX open_memstream collects writes in a malloc'd buffer; buffer and size can be relied on
    // only after fflush or fclose, which is why fclose comes before the string is built.
    std::FILE* out = ::open_memstream(&buffer, &size);
    JsonFlashWriter writer(out);
    auto outcomes = fleet::FleetRun(options, {{"10.0.0.5", {}, {}, {}, {}}}, writer, seam).run();
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    return {lines_of(text), outcomes};
}

TEST(FlashJson, ASingleFlashAndAFleetOfOneWriteTheSameObjects) {
    // Three ways to end: success with duration and speed fields, a failed result without them, and
    // a thrown HttpStatusError written as "403 Forbidden".
    const std::vector<Ending> endings = {
        {"uploaded", [] { return flash::uploaded_result("fw.bin", 1.25, 46.0); },
         json::parse(R"({"event":"result","ip_address":"10.0.0.5","success":true,
             "message":"Uploaded firmware in 1.2s with avg speed of 46 kbps.","level":"SUCCESS",
             "duration_s":1.25,"speed_kbps":46.0})")},
        {"no bootloader", [] {
             return flash::failed_result(flash::FailureKind::transfer_timed_out, flash::LEVEL_ERROR,
                                         flash::MSG_NO_CONNECTION);
         },
         json::parse(R"({"event":"result","ip_address":"10.0.0.5","success":false,
             "message":"Unable to connect with device. Try again.","level":"ERROR"})")},
        {"left without a result", []() -> flash::flash_result { throw HttpStatusError(403, "Forbidden"); },
         json::parse(R"({"event":"result","ip_address":"10.0.0.5","success":false,
             "message":"403 Forbidden","level":"ERROR"})")},
    };
    const std::vector<json> events_before_result = {
        json::parse(R"({"event":"message","ip_address":"10.0.0.5",
            "text":"Checking device version before flashing...","level":null})"),
        json::parse(R"({"event":"message","ip_address":"10.0.0.5",
            "text":"Failed to enable bootloader via HTTP: Gar\ufffdage","level":"ERROR"})"),
        json::parse(R"({"event":"progress","ip_address":"10.0.0.5","done":1,"total":2,"unit":"packets"})"),
        json::parse(R"({"event":"progress","ip_address":"10.0.0.5","done":2,"total":2,"unit":"packets"})"),
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        const auto [single, single_outcomes] = run(ending, false);
        const auto [fleet, fleet_outcomes] = run(ending, true);
        // Both runs must write the same lines; the fleet's summary is not among them and comes
        // only from summary_json.
        EXPECT_EQ(single, fleet);
        std::vector<json> expected = events_before_result;
        expected.push_back(ending.result_event);
        EXPECT_EQ(single, expected);

        // One result in the summary; the totals are flashed 1 and failed 0 for the uploaded
        // ending, and the reverse for the other two.
        const json summary = json::parse(summary_json(fleet_outcomes));
        EXPECT_EQ(summary["event"], "summary");
        ASSERT_EQ(summary["results"].size(), 1u);
        EXPECT_EQ(summary["results"][0]["success"], ending.result_event["success"]);
        EXPECT_EQ(summary["totals"]["flashed"], ending.result_event["success"] == true ? 1 : 0);
        EXPECT_EQ(summary["totals"]["failed"], ending.result_event["success"] == true ? 0 : 1);
    }
}

}  // namespace
}  // namespace vx::cli
