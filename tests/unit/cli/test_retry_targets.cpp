// --retry-failed: the controllers that did not succeed, read back from the
// JSON Lines an earlier flash printed, and the files it refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/flash_json.hpp"
#include "cli/retry_targets.hpp"
#include "cli/rollout_options.hpp"
#include "common/errors.hpp"
#include "device/flash/job.hpp"

namespace vx::cli {
namespace {

using flash::Target;

// started defaults to true; passing false gives the outcome of a controller whose flashing never
// began.
flash::FlashOutcome ended(Target target, bool success, bool started = true) {
    flash::FlashOutcome outcome;
    outcome.target = std::move(target);
    outcome.success = success;
    outcome.started = started;
    return outcome;
}

TEST(RetryTargets, TheSummaryOfARunGivesBackWhatDidNotSucceed) {
    const Target named{"10.0.0.6", {}, "Hall A", "hall-a.site", {}};
    const Target on_port{"10.0.0.7", 8080, {}, {}, {}};
    const Target held_back{"10.0.0.8", {}, {}, {}, {}};
    const Target stopped{"10.0.0.9", {}, {}, {}, {}};
    // Only the first of the five outcomes succeeded. The other four come back in their order
    // whether they failed, never started, or came from not_started_outcome, with their ports,
    // names and host names intact.
    const std::vector<flash::FlashOutcome> outcomes = {
        ended({"10.0.0.5", {}, {}, {}, {}}, true), ended(named, false), ended(on_port, false),
        ended(held_back, false, false), flash::not_started_outcome(stopped)};
    // What `flash --json` prints: events, a warning, the summary last.
    const std::string output = R"({"event":"message","ip_address":"10.0.0.5","text":"x","level":null})"
                               "\n"
                               R"({"event":"warning","text":"the flash history could not be written"})"
                               "\n" +
                               summary_json(outcomes);

    // The message and warning lines are skipped and only the summary's results are read. The file
    // name appears only in errors.
    EXPECT_EQ(parse_retry_targets(output, "run.jsonl"), (std::vector<Target>{named, on_port, held_back, stopped}));
}

TEST(RetryTargets, TheLastSummaryCounts) {
    const std::string first = summary_json({ended({"10.0.0.5", {}, {}, {}, {}}, false)});
    const std::string second = summary_json({ended({"10.0.0.6", {}, {}, {}, {}}, false)});
    EXPECT_EQ(parse_retry_targets(first + "not JSON at all\n" + second, "two.jsonl"),
              (std::vector<Target>{{"10.0.0.6", {}, {}, {}, {}}}));
}

// Each error starts with the file name. It then says either ": holds no summary line" or
// ":<line>:" giving the 1-based line of the summary and, for a bad entry, its 1-based position in
// "results".
TEST(RetryTargets, FilesThatNameNothingToRetryAreRefusedWithTheirName) {
    struct Case {
        std::string name;
        std::string text;
        std::string reason;  // what the error says after the file's name
    };
    const std::string ok = R"({"ip_address":"10.0.0.5","success":true})";
    // Wraps the text of a results array into one summary line ending in "\n".
    const auto summary = [](const std::string& results) {
        return R"({"event":"summary","results":)" + results + "}\n";
    };
    const std::vector<Case> cases = {
        {"empty", "", ": holds no summary line"},
        {"single_flash_output", R"({"event":"result","ip_address":"10.0.0.5","success":false})" "\n",
         ": holds no summary line"},
        {"not_json_lines", "ip,name\n10.0.0.5,Hall\n", ": holds no summary line"},
        {"summary_without_results", R"({"event":"summary"})" "\n", ":1: the summary has no \"results\" list"},
        {"all_succeeded", summary("[" + ok + "]"), ":1: every controller of the summary succeeded"},
        {"no_success_member", summary(R"([{"ip_address":"10.0.0.5"}])"), ":1: result 1 has no \"success\""},
        {"no_address", summary(R"([{"success":false}])"), ":1: result 1: no dotted \"ip_address\""},
        {"host_name_as_address", summary(R"([{"ip_address":"hall-a.site","success":false}])"),
         ":1: result 1: no dotted \"ip_address\""},
        {"port_in_address", summary(R"([{"ip_address":"10.0.0.5:80","success":false}])"),
         ":1: result 1: no dotted \"ip_address\""},
        {"bad_port", summary(R"([{"ip_address":"10.0.0.5","web_port":70000,"success":false}])"),
         ":1: result 1: \"web_port\" is not a port"},
        {"bad_host_name", summary(R"([{"ip_address":"10.0.0.5","host_name":"a b\u001b[2J","success":false}])"),
         ":1: result 1: \"host_name\" is not a host name"},
        {"name_not_text", summary(R"([{"ip_address":"10.0.0.5","name":7,"success":false}])"),
         ":1: result 1: \"name\" is not text"},
        {"second_line", "{}\n" + summary("[" + ok + ",[]]"), ":2: result 2 has no \"success\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_retry_targets(c.text, "run.jsonl");
            ADD_FAILURE() << "accepted";
        } catch (const TargetListError& refused) {
            // rfind with position 0 returns 0 only when the message begins with the file name
            // followed by the reason. Anything after that prefix is not checked.
            EXPECT_EQ(std::string(refused.what()).rfind("run.jsonl" + c.reason, 0), 0u) << refused.what();
        }
    }
}

TEST(RetryTargets, OtherTargetsBesideTheFileAreAUsageErrorNamingIt) {
    std::istringstream nothing;
    try {
        // With the second argument true the call is refused as a UsageError, and the message names
        // the file.
        retry_failed_targets("site-run.jsonl", true, nothing);
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& refused) {
        EXPECT_NE(std::string(refused.what()).find("site-run.jsonl"), std::string::npos) << refused.what();
    }
    std::istringstream piped(summary_json({ended({"10.0.0.5", {}, {}, {}, {}}, false)}));
    // "-" reads the JSON Lines from the given stream instead of a file; here that is one summary
    // with one failure.
    EXPECT_EQ(retry_failed_targets("-", false, piped), (std::vector<Target>{{"10.0.0.5", {}, {}, {}, {}}}));
}

}  // namespace
}  // namespace vx::cli
