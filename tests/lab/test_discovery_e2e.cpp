// The real vxtools run inside the lab's host namespace, against emulated
// controllers: what `vxtools discovery` lists, what it leaves out, and how
// the command line answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "lab_support.hpp"

namespace {

using vx::lab::command_result;
using vx::lab::lines_of;

// One `vxtools discovery` in the host namespace, shared by the tests that
// read its output (a discovery takes two seconds).
class HostDiscovery : public ::testing::Test {
protected:
    // The first test to get here runs the discovery, and later tests in the same process reuse it
    // through the static shared_, so the tests can run in any order. A skip returns from SetUp
    // before any discovery runs.
    void SetUp() override {
        VX_REQUIRE_LAB();
        if (!shared_) shared_ = vx::lab::run_on_host({vx::lab::vxtools(), "discovery"});
        // result_ points into the static optional, which lives until the program ends.
        result_ = &*shared_;
        lines_ = lines_of(result_->out);
    }

    // Counts whole-line matches only, because one controller may be listed more than once.
    long count(const std::string& line) const { return std::count(lines_.begin(), lines_.end(), line); }

    bool lists_address(const std::string& address) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.rfind(address + " ", 0) == 0; });
    }

    static inline std::optional<command_result> shared_;
    const command_result* result_ = nullptr;
    std::vector<std::string> lines_;
};

TEST_F(HostDiscovery, EndsWithStatusZeroAndNothingOnStderr) {
    EXPECT_FALSE(result_->timed_out);
    EXPECT_EQ(result_->status, 0);
    EXPECT_EQ(result_->err, "");
    EXPECT_FALSE(result_->out.empty());
    EXPECT_EQ(result_->out.back(), '\n');
}

TEST_F(HostDiscovery, ListsEveryGoodReplyWithItsExactLine) {
    struct Case {
        const char* what;
        std::string line;
        long times;
    };
    const Case cases[] = {
        {"four lines ended by CR LF",
         "10.77.1.10          Office              00:04:A3:11:22:33   3.5       1.16           ", 1},
        {"a 25-character name is written whole and pushes the rest right",
         "10.77.1.11          Warehouse Gate North East00:04:A3:11:22:34   3.6       1.17           ", 1},
        {"a non-ASCII name is padded by code points",
         "10.77.1.12          Küche               00:04:A3:11:22:35   4.0       2.3            ", 1},
        {"an old three-line reply: last character cut, hardware detected",
         "10.77.1.13          Boiler              00:04:A3:00:20:01   2.0       3.10           ", 1},
        {"a controller that answers twice is listed twice (lone CR breaks)",
         "10.77.1.14          Echo                00:04:A3:11:22:36   3.0       1.05           ", 2},
        {"white space around the reply is trimmed (LF breaks)",
         "10.77.1.15          Padded              00:04:A3:11:22:37   3.7       1.16           ", 1},
        {"Unicode line separators",
         "10.77.1.16          Breaks              00:04:A3:11:22:38   3.8       1.18           ", 1},
        {"invalid UTF-8 bytes are dropped from a reply that is otherwise used",
         "10.77.1.17          Garage              00:04:A3:11:22:39   3.5       1.16           ", 1},
        {"five lines (NEL breaks): read as an old reply",
         "10.77.1.18          Cellar              00:04:A3:00:25:01   2.5       3.01           ", 1},
        {"an old three-line reply of generation 2.5",
         "10.77.1.20          Pump                00:04:A3:00:25:02   2.5       2.01           ", 1},
        {"a reply well within the two seconds",
         "10.77.1.21          Slow                00:04:A3:11:22:43   3.5       1.16           ", 1},
        {"a second network with a gateway gets a listener of its own",
         "10.77.4.10          Annex               00:04:A3:11:22:42   3.5       1.16           ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A controller that is missing or listed too often fails with the whole output attached,
        // labelled by the case's description.
        EXPECT_EQ(count(c.line), c.times) << "output:\n" << result_->out;
    }
}

TEST_F(HostDiscovery, FieldsSitAtFixedColumnsCountedInCodePoints) {
    auto line_of = [&](const std::string& address) {
        for (const auto& line : lines_)
            if (line.rfind(address + " ", 0) == 0) return line;
        // An address that is not listed gives an empty line, so the size checks below fail instead
        // of the test crashing.
        return std::string();
    };
    // The address and name fields are 20 columns each, so the MAC starts at 40. The MAC field (17
    // + 3) and the fields for "3.5" (10) and "1.16" (15) bring the line to 85, and its last 11
    // characters are the padding after "1.16".
    const auto office = line_of("10.77.1.10");
    EXPECT_EQ(office.size(), 85u);
    EXPECT_EQ(office.find("00:04:A3:11:22:33"), 40u);
    EXPECT_EQ(office.substr(office.size() - 11), std::string(11, ' '));

    // A 25-character name overflows its 20 columns with no separator, so every field after it
    // moves 5 to the right.
    const auto long_name = line_of("10.77.1.11");
    EXPECT_EQ(long_name.find("00:04:A3:11:22:34"), 45u);  // character 46, not 41

    // "ü" takes two bytes in UTF-8, so the line is 85 code points but 86 bytes. Küche counts as 5
    // characters, so 15 spaces fill its field.
    const auto kueche = line_of("10.77.1.12");
    EXPECT_EQ(vx::lab::code_points(kueche), 85u);
    EXPECT_EQ(kueche.size(), 86u);
    EXPECT_EQ(kueche.find("Küche" + std::string(15, ' ') + "00:"), 20u);
}

TEST_F(HostDiscovery, DropsBadRepliesWithoutLosingAGoodOne) {
    // two lines, an empty datagram, a 64 KiB datagram, another host's query
    for (const char* name : {"twolines", "empty", "huge", "query"}) {
        SCOPED_TRACE(name);
        auto entry = vx::lab::controller(name);
        ASSERT_TRUE(entry.is_object());
        // ASSERT_TRUE stops only on a missing entry, and get<std::string> would throw if the entry
        // had no address.
        EXPECT_FALSE(lists_address(entry["address"].get<std::string>())) << result_->out;
    }
    // Every line comes from a controller of the host's gatewayed networks.
    for (const auto& line : lines_)
        EXPECT_TRUE(line.rfind("10.77.1.", 0) == 0 || line.rfind("10.77.4.", 0) == 0) << line;
}

TEST_F(HostDiscovery, NeverSearchesAnInterfaceWithoutGateway) {
    auto hidden = vx::lab::controller("hidden");
    ASSERT_TRUE(hidden.is_object());
    EXPECT_FALSE(lists_address(hidden["address"].get<std::string>())) << result_->out;
    // The name is checked as well, so the controller is not let through under a different address
    // either.
    EXPECT_EQ(result_->out.find("Hidden"), std::string::npos);
}

TEST_F(HostDiscovery, ControlCharactersOfANameNeverReachTheTerminal) {
    auto ansi = vx::lab::controller("ansi");
    ASSERT_TRUE(ansi.is_object());
    // The controller must still be listed, but the escape and bell bytes of its name must not
    // appear anywhere in the output.
    EXPECT_TRUE(lists_address(ansi["address"].get<std::string>())) << result_->out;
    EXPECT_EQ(result_->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result_->out.find('\x07'), std::string::npos);
}

TEST(DiscoveryWithoutControllers, PrintsNothingAndEndsWithStatusZero) {
    VX_REQUIRE_LAB();
    // "quiethost": an interface with a gateway, and no controller on its network.
    // "bare": only loopback, so no address to search at all.
    for (const char* host : {"quiethost", "bare"}) {
        SCOPED_TRACE(host);
        // Each host runs a discovery of its own here, not the shared one of HostDiscovery.
        auto result = vx::lab::run_in(host, {vx::lab::vxtools(), "discovery"});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(DiscoveryTimeLimit, AReplyAfterTheTimeLimitIsNotListed) {
    VX_REQUIRE_LAB();
    // The only controller of "latehost"'s network answers 3.5 s after the query.
    // The second run starts while the answer to the first is still due: it
    // must not take the earlier run's answer for its own.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Both runs have to finish within run_in's default limit of 20 s and print nothing,
        // neither the late answer to the first query nor the second run's own.
        auto result = vx::lab::run_in("latehost", {vx::lab::vxtools(), "discovery"});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
    }
}

TEST(CommandLine, AnswersEachFormOfTheCommandLine) {
    VX_REQUIRE_LAB();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> in_stdout;
        bool stderr_empty;
    };
    const Case cases[] = {
        {{"--version"}, 0, {"1.3.2"}, true},
        {{"--help"},
         0,
         {"Command-line utility for discovering and flashing Vexaboards.", "discovery",
          "Discover Vexaboards in networks."},
         true},
        {{"discovery", "--help"}, 0, {"Discover Vexaboards in networks."}, true},
        {{"frobnicate"}, 2, {}, false},
        {{"discovery", "--no-such-option"}, 2, {}, false},
        // An empty argument still means the command line: a window would
        // keep running (offscreen) until killed.
        {{""}, 2, {}, false},
    };
    for (const auto& c : cases) {
        // DISPLAY and WAYLAND_DISPLAY are unset and Qt is put offscreen, so a case that opened a
        // window reaches no screen. Such a case would only show up as a time-out after 10 s.
        std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=offscreen",
                                      vx::lab::vxtools()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto result = vx::lab::run_on_host(argv, std::chrono::seconds(10));
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        // Each expected text may appear anywhere in stdout; it does not have to be a whole line.
        for (const auto& text : c.in_stdout) EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
        if (c.stderr_empty) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err, "");
        }
        // A command line that fails prints nothing on stdout; its message goes to stderr only.
        if (c.status != 0) {
            EXPECT_EQ(result.out, "");
        }
    }
}

}  // namespace
