// The fleet run with stand-in controllers: bounded parallel work, each
// controller's own outcome, progress tagged with its controller, a clean
// interrupt, and the guard against one file for several models. Stand-ins
// wait for known points instead of for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "device/firmware/selection.hpp"
#include "device/fleet/fleet_run.hpp"
#include "device/fleet/tally.hpp"
#include "platform/sha256.hpp"
#include "support/history_files.hpp"

namespace vx::fleet {
namespace {

using namespace std::chrono_literals;

// What one stand-in controller does.
struct Behaviour {
    std::optional<std::string> version;       // identification before; none: no answer
    // When false, the flash returns transfer_timed_out with MSG_NO_CONNECTION, and the controller
    // is never marked flashed.
    bool flash_ok = true;
    std::vector<std::optional<std::string>> after;  // identifications after, in order; then the last again
    // Copied into every answered identification. The refusal for several models counts controllers
    // by this tag.
    std::optional<std::string> fw_tag;
};

using flash::FlashOptions;
using flash::FlashOutcome;
using flash::Target;

class Recorder final : public RunObserver {
public:
    // Records which targets started and finished. event keeps only Notice texts, grouped by IP
    // address, and ignores every other kind of event.
    void started(const Target& target) override { started_ips.push_back(target.ip_address); }
    void event(const Target& target, const flash::FlashEvent& event) override {
        if (const auto* notice = std::get_if<flash::Notice>(&event)) messages[target.ip_address].push_back(notice->text);
    }
    void finished(const FlashOutcome& outcome) override { finished_ips.push_back(outcome.target.ip_address); }

    std::vector<std::string> started_ips, finished_ips;
    std::map<std::string, std::vector<std::string>> messages;
};

// Stand-ins for the flash and the identification of a lab of controllers.
class StandIns {
public:
    // The lab is taken by value and read through lab_.at, so an IP address that is not in the lab
    // throws.
    explicit StandIns(std::map<std::string, Behaviour> lab) : lab_(std::move(lab)) {}

    RunSeam seam() {
        RunSeam seam;
        // Each flash says its notice, logs "start", and enters the shared count. It then either
        // spins until interrupted or returns success or a transfer timeout, according to flash_ok.
        // It never marks the controller flashed; marking() adds that.
        seam.job.flash = [this](flash::FlashContext& context, std::string_view, std::string_view ip,
                                std::string_view, std::string_view) {
            // This is the only notice a flash produces. ProgressIsTaggedWithItsController expects
            // exactly this text once for each IP address.
            context.say("flashing " + std::string(ip));
            note("start " + std::string(ip));
            enter();
            if (hold_until_interrupt) {
                while (!context.cancel.interrupted()) std::this_thread::yield();
                leave();
                return flash::failed_result(flash::FailureKind::cancelled, flash::LEVEL_INFO, flash::MSG_CANCELLED);
            }
            // The flash leaves the in-flight count before it logs "end", so a later "start" can
            // never be counted together with one that has already ended.
            leave();
            note("end " + std::string(ip));
            flash::flash_result uploaded;
            uploaded.success = true;
            uploaded.level = flash::LEVEL_SUCCESS;
            uploaded.msg = "Uploaded";
            return lab_.at(std::string(ip)).flash_ok
                       ? uploaded
                       : flash::failed_result(flash::FailureKind::transfer_timed_out, flash::LEVEL_ERROR,
                                              flash::MSG_NO_CONNECTION);
        };
        // Confirmation retries follow each other without waiting.
        seam.job.verify_interval = 0s;
        seam.environment = [this] {
            flash::FlashEnvironment env = flash::standard_flash_environment();
            env.identify = [this](std::string_view ip, std::string_view, std::string_view,
                                  const CancelToken&) { return identify(ip); };
            return env;
        };
        return seam;
    }

    // Before a controller is marked flashed, it answers with its version. Afterwards it walks its
    // "after" list with a counter per IP address and repeats the last entry. For example, with
    // after {nullopt, "1.20"} it answers none, then 1.20, then 1.20 again. An empty list never
    // answers. Every call counts, answered or not.
    std::optional<model::device_info> identify(std::string_view ip) {
        {
            std::lock_guard lock(mutex_);
            Behaviour& b = lab_.at(std::string(ip));
            std::optional<std::string> version = b.version;
            if (flashed_.count(std::string(ip))) {
                auto& seen = asked_after_[std::string(ip)];
                // min clamps the index to size-1, so asking after the list is used up repeats its
                // last entry.
                version = b.after.empty() ? std::nullopt : b.after[std::min(seen, b.after.size() - 1)];
                ++seen;
            }
            ++identifications[std::string(ip)];
            if (!version) return std::nullopt;
            model::device_info info;
            info.sw_version = *version;
            info.fw_tag = b.fw_tag;
            return info;
        }
    }

    // How often each controller was asked what it is.
    std::map<std::string, int> identifications;
    // "start <ip>" and "end <ip>" of each stand-in flash, in the order they came.
    std::vector<std::string> order;

    // Blocks until `count` stand-in flashes are under way together.
    void wait_for_in_flight(int count) {
        // Waits on the same condition variable that enter notifies, so it returns as soon as
        // enough flashes are inside.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return in_flight_ >= count; });
    }

    void mark_flashed(const std::string& ip) {
        std::lock_guard lock(mutex_);
        // Any "after" answers begin from this point. notify_all wakes wait_until_flashed.
        flashed_.insert(ip);
        changed_.notify_all();
    }

    void wait_until_flashed(const std::string& ip) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return flashed_.count(ip) > 0; });
    }

    bool hold_until_interrupt = false;
    // The highest number of flashes that were inside at once. It is updated under the mutex in
    // enter.
    int most_at_once = 0;
    int hold_until_together = 0;  // each flash waits until this many are under way

private:
    void note(std::string what) {
        std::lock_guard lock(mutex_);
        order.push_back(std::move(what));
    }
    void enter() {
        // Raises the count and its maximum, then waits until hold_until_together flashes are
        // inside. With the default 0 nobody waits.
        std::unique_lock lock(mutex_);
        most_at_once = std::max(most_at_once, ++in_flight_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return in_flight_ >= hold_until_together || reached_; });
        // Once the first group has met, reached_ stays true and later flashes go straight through.
        // Without it, with 9 controllers and 3 jobs, a last flash that had no partners left could
        // wait for ever.
        reached_ = true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --in_flight_;
        changed_.notify_all();
    }
    std::map<std::string, Behaviour> lab_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int in_flight_ = 0;
    bool reached_ = false;
    std::set<std::string> flashed_;
    std::map<std::string, std::size_t> asked_after_;
};

std::vector<Target> targets_of(const std::map<std::string, Behaviour>& lab) {
    std::vector<Target> targets;
    // A std::map yields its IP addresses in string order, and the targets follow that order.
    for (const auto& [ip, behaviour] : lab) targets.push_back({ip, {}, {}, {}, {}});
    return targets;
}

FlashOptions fleet_options() {
    FlashOptions options;
    options.fleet = true;
    return options;
}

// Marks a controller flashed once its stand-in flash succeeded, so that
// later identifications give its "after" versions.
RunSeam marking(StandIns& stand_ins) {
    RunSeam seam = stand_ins.seam();
    // The flash is copied out before the seam's flash is replaced, so the wrapper calls the
    // original and not itself.
    auto flash = seam.job.flash;
    seam.job.flash = [flash, &stand_ins](flash::FlashContext& c, std::string_view f, std::string_view ip,
                                         std::string_view u, std::string_view p) {
        flash::flash_result result = flash(c, f, ip, u, p);
        // Only a successful flash is marked. A failed controller keeps answering its version from
        // before.
        if (result.success) stand_ins.mark_flashed(std::string(ip));
        return result;
    };
    return seam;
}

TEST(FleetRun, EachControllerGetsItsOwnOutcome) {
    const std::map<std::string, Behaviour> lab = {
        {"10.0.0.1", {"1.16", true, {std::nullopt, "1.20"}}},  // back after one unanswered try
        {"10.0.0.2", {"1.20", true, {}}},                        // already on the version
        {"10.0.0.3", {"1.16", false, {}}},                       // flash fails
        {"10.0.0.4", {"1.16", true, {std::nullopt}}},            // never comes back
        {"10.0.0.5", {"1.16", true, {"1.16"}}},                  // back on the old version
        {"10.0.0.6", {std::nullopt, true, {"1.20"}}},            // not identified before, fine after
    };
    StandIns stand_ins(lab);
    Recorder recorder;
    FlashOptions options = fleet_options();
    // Three jobs across six controllers. Outcomes still come back in target order, which is what
    // the expected list follows.
    options.jobs = 3;
    options.expect_version = "1.20";
    options.skip_if_version = "1.20";
    options.verify_timeout_s = 0;  // one try after the first pause
    FleetRun run(options, targets_of(lab), recorder, marking(stand_ins));
    const auto outcomes = run.run();

    struct Expected {
        bool success, skipped;
        std::string message;
        std::optional<std::string> before, after;
    };
    const std::vector<Expected> expected = {
        {false, false, "did not come back within 0 s", "1.16",
         std::nullopt},  // first try unanswered, time up
        {true, true, "already on 1.20", "1.20", std::nullopt},
        {false, false, std::string(flash::MSG_NO_CONNECTION), "1.16", std::nullopt},
        {false, false, "did not come back within 0 s", "1.16", std::nullopt},
        {false, false, "came back on 1.16, expected 1.20", "1.16", "1.16"},
        {true, false, "came back on 1.20", std::nullopt, "1.20"},
    };
    ASSERT_EQ(outcomes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(outcomes[i].target.ip_address);
        EXPECT_EQ(outcomes[i].success, expected[i].success);
        EXPECT_EQ(outcomes[i].skipped, expected[i].skipped);
        EXPECT_EQ(outcomes[i].interrupted, false);
        EXPECT_EQ(outcomes[i].message, expected[i].message);
        EXPECT_EQ(outcomes[i].sw_version_before, expected[i].before);
        EXPECT_EQ(outcomes[i].sw_version_after, expected[i].after);
        EXPECT_TRUE(outcomes[i].duration_s.has_value());
    }
    EXPECT_EQ(recorder.finished_ips.size(), lab.size());
}

TEST(FleetRun, AFleetControllerIsIdentifiedOnceBeforeItsFlashAndOncePerConfirmation) {
    const std::map<std::string, Behaviour> lab = {
        {"10.0.0.1", {"1.16", true, {std::nullopt, std::nullopt, "1.20"}}},  // back on the third try
        {"10.0.0.2", {"1.16", true, {}}},
    };
    StandIns stand_ins(lab);
    Recorder recorder;
    FlashOptions options = fleet_options();
    // One job, and two separate runs that share the StandIns. Counts are kept per IP address, so
    // the runs do not mix.
    options.jobs = 1;
    options.verify = true;
    options.verify_timeout_s = 1e9;
    FleetRun(options, {targets_of(lab)[0]}, recorder, marking(stand_ins)).run();
    // One identification before the flash, then three confirmations: none, none, 1.20. That makes
    // 4 in total.
    EXPECT_EQ(stand_ins.identifications.at("10.0.0.1"), 1 + 3);

    options.verify = false;
    // Without verify, the second controller is asked only once, before its flash.
    FleetRun(options, {targets_of(lab)[1]}, recorder, marking(stand_ins)).run();
    EXPECT_EQ(stand_ins.identifications.at("10.0.0.2"), 1);
}

TEST(FleetRun, InterruptEndsTheWaitForAControllerToComeBack) {
    const std::map<std::string, Behaviour> lab = {{"10.0.0.1", {"1.16", true, {std::nullopt}}}};
    StandIns stand_ins(lab);
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.verify = true;
    options.verify_timeout_s = 1e9;
    RunSeam seam = marking(stand_ins);
    // With an hour between tries and no answer after the flash, only the interrupt can end the
    // confirmation.
    seam.job.verify_interval = std::chrono::hours(1);  // only an interrupt ends the wait
    FleetRun run(options, targets_of(lab), recorder, seam);
    std::vector<FlashOutcome> outcomes;
    std::thread running([&] { outcomes = run.run(); });
    // Returns once the wrapped flash has marked the controller, so the interrupt arrives after the
    // flash has succeeded.
    stand_ins.wait_until_flashed("10.0.0.1");
    run.interrupt();
    running.join();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].interrupted);
    EXPECT_EQ(outcomes[0].message, flash::MSG_INTERRUPTED_WAITING);
}

TEST(FleetRun, ConfirmationWaitsUntilTheControllerAnswers) {
    const std::map<std::string, Behaviour> lab = {
        {"10.0.0.1", {"1.16", true, {std::nullopt, std::nullopt, std::nullopt, "1.20"}}},
    };
    StandIns stand_ins(lab);
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.verify = true;
    // The default verify_timeout_s must last long enough for three unanswered tries before 1.20
    // arrives, with no interval between them.
    FleetRun run(options, targets_of(lab), recorder, marking(stand_ins));
    const auto outcomes = run.run();
    EXPECT_EQ(outcomes[0].success, true);
    EXPECT_EQ(outcomes[0].sw_version_after, "1.20");
}

TEST(FleetRun, NeverMoreControllersAtOnceThanJobs) {
    std::map<std::string, Behaviour> lab;
    // Nine controllers across three jobs.
    for (int i = 1; i <= 9; ++i) lab["10.0.1." + std::to_string(i)] = {"1.16", true, {}};
    StandIns stand_ins(lab);
    // Holding until three are together proves that three can run at once. most_at_once equal to 3
    // then also shows there were never four.
    stand_ins.hold_until_together = 3;  // the first three meet before any ends
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.jobs = 3;
    FleetRun run(options, targets_of(lab), recorder, stand_ins.seam());
    const auto outcomes = run.run();
    EXPECT_EQ(stand_ins.most_at_once, 3);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.success, true);
}

TEST(FleetRun, ProgressIsTaggedWithItsController) {
    std::map<std::string, Behaviour> lab;
    for (int i = 1; i <= 4; ++i) lab["10.0.2." + std::to_string(i)] = {"1.16", true, {}};
    StandIns stand_ins(lab);
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.jobs = 4;
    FleetRun run(options, targets_of(lab), recorder, stand_ins.seam());
    run.run();
    // One key for each controller shows that every notice arrived under its own controller's
    // address.
    ASSERT_EQ(recorder.messages.size(), lab.size());
    for (const auto& [ip, texts] : recorder.messages) EXPECT_EQ(texts, std::vector<std::string>{"flashing " + ip});
}

// Counts the calls inside event() at the same time. Asked for concurrent
// calls, each controller's first call waits there until every controller
// is inside: they can only all get there when the run holds no lock of its
// own across the calls (should one be held, the wait gives up in the end
// and the count shows it).
class MeetingObserver final : public RunObserver {
public:
    MeetingObserver(ObserverCalls mode, int controllers) : mode_(mode), controllers_(controllers) {}
    // Counts the calls currently inside event. In concurrent mode, each controller's first call
    // waits, for up to 60 s, until every controller is inside. met_ then lets later calls pass at
    // once.
    void event(const Target& target, const flash::FlashEvent&) override {
        std::unique_lock lock(mutex_);
        most_inside = std::max(most_inside, ++inside_);
        changed_.notify_all();
        if (mode_ == ObserverCalls::concurrent && first_calls_.insert(target.ip_address).second)
            changed_.wait_for(lock, 60s, [&] { return met_ || inside_ == controllers_; });
        // Set before leaving, so a call arriving after the meeting does not wait the full 60 s
        // again.
        met_ = met_ || inside_ == controllers_;
        --inside_;
    }
    void finished(const FlashOutcome&) override {}
    // The run reads this to decide whether to call the observer from several threads at once.
    ObserverCalls calls() const override { return mode_; }

    int most_inside = 0;

private:
    const ObserverCalls mode_;
    const int controllers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool met_ = false;
    std::set<std::string> first_calls_;
};

TEST(FleetRun, ObserverCallsComeOneAtATimeUnlessTheObserverTakesThemSideBySide) {
    // One call at a time must never show more than 1 inside. Concurrent calls must reach all 4.
    const std::pair<ObserverCalls, int> cases[] = {{ObserverCalls::one_at_a_time, 1}, {ObserverCalls::concurrent, 4}};
    for (const auto& [mode, most_inside] : cases) {
        std::map<std::string, Behaviour> lab;
        for (int i = 1; i <= 4; ++i) lab["10.0.4." + std::to_string(i)] = {"1.16", true, {}};
        StandIns stand_ins(lab);
        // All four flashes must be under way together, so all four can meet inside the observer.
        stand_ins.hold_until_together = 4;  // all four under way together
        MeetingObserver observer(mode, 4);
        FlashOptions options = fleet_options();
        options.jobs = 4;
        FleetRun(options, targets_of(lab), observer, stand_ins.seam()).run();
        EXPECT_EQ(observer.most_inside, most_inside);
    }
}

TEST(FleetRun, InterruptStopsRunningControllersAndStartsNoOther) {
    std::map<std::string, Behaviour> lab;
    // Six controllers across two jobs. Every flash spins until the interrupt.
    for (int i = 1; i <= 6; ++i) lab["10.0.3." + std::to_string(i)] = {"1.16", true, {}};
    StandIns stand_ins(lab);
    stand_ins.hold_until_interrupt = true;
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.jobs = 2;
    FleetRun run(options, targets_of(lab), recorder, stand_ins.seam());
    std::vector<FlashOutcome> outcomes;
    std::thread running([&] { outcomes = run.run(); });
    // Interrupts only once both jobs are inside their flashes, so exactly the first two have
    // started.
    stand_ins.wait_for_in_flight(2);
    run.interrupt();
    running.join();

    ASSERT_EQ(outcomes.size(), 6u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].target.ip_address);
        EXPECT_EQ(outcomes[i].interrupted, true);
        EXPECT_EQ(outcomes[i].success, false);
        EXPECT_EQ(outcomes[i].kind, flash::FailureKind::interrupted);
        // The first two are interrupted mid-flash and report MSG_CANCELLED. The other four never
        // start and report MSG_NOT_STARTED.
        EXPECT_EQ(outcomes[i].started, i < 2);
        EXPECT_EQ(outcomes[i].message,
                  i < 2 ? std::string(flash::MSG_CANCELLED) : std::string(flash::MSG_NOT_STARTED));
    }
    EXPECT_EQ(recorder.started_ips.size(), 2u);
    // finished is called for all six, but started only for the two that ran.
    EXPECT_EQ(recorder.finished_ips.size(), 6u);
}


// Ten controllers, 10.0.4.1 to 10.0.4.10, each flashing as `fails` says.
std::map<std::string, Behaviour> numbered_lab(const std::set<int>& fails) {
    std::map<std::string, Behaviour> lab;
    // Index i fails when it is in fails, and the behaviour list after the flash stays empty.
    for (int i = 1; i <= 10; ++i) lab["10.0.4." + std::to_string(i)] = {"1.16", !fails.count(i), {}};
    return lab;
}

// The targets in the order 10.0.4.1 .. 10.0.4.10 (a map would sort 10 before 2).
std::vector<Target> numbered_targets(int count) {
    std::vector<Target> targets;
    // Targets numbered from 1 to count. The lab may hold more controllers than there are targets.
    for (int i = 1; i <= count; ++i) targets.push_back({"10.0.4." + std::to_string(i), {}, {}, {}, {}});
    return targets;
}

// Where `entry` stands in the stand-ins' order; past the end when absent.
std::size_t position(const std::vector<std::string>& order, const std::string& entry) {
    // An absent entry yields order.size(). A missing "end" therefore compares as greater than any
    // "start", and the check fails.
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), entry) - order.begin());
}

TEST(Rollout, CanariesEndBeforeAnyOtherControllerStarts) {
    StandIns stand_ins(numbered_lab({}));
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.jobs = 4;
    // Two canaries out of six, with four jobs available.
    options.rollout.canary = 2;
    const auto outcomes = FleetRun(options, numbered_targets(6), recorder, stand_ins.seam()).run();

    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.success) << outcome.target.ip_address;
    const auto& order = stand_ins.order;
    for (int other = 3; other <= 6; ++other)
        for (int canary = 1; canary <= 2; ++canary)
            EXPECT_LT(position(order, "end 10.0.4." + std::to_string(canary)),
                      position(order, "start 10.0.4." + std::to_string(other)))
                << "canary " << canary << ", controller " << other;
}

TEST(Rollout, AFailedCanaryKeepsEveryOtherControllerFromStarting) {
    StandIns stand_ins(numbered_lab({2}));
    Recorder recorder;
    FlashOptions options = fleet_options();
    options.jobs = 4;
    options.rollout.canary = 2;
    // Five failures would never stop this run, so only the failed canary can keep controllers 3 to
    // 6 from starting.
    options.rollout.max_failures = 5;  // the canary's rule comes first
    const auto outcomes = FleetRun(options, numbered_targets(6), recorder, stand_ins.seam()).run();

    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_TRUE(outcomes[0].success);
    EXPECT_FALSE(outcomes[1].success);
    EXPECT_TRUE(outcomes[1].started);
    for (std::size_t i = 2; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].target.ip_address);
        EXPECT_FALSE(outcomes[i].started);
        EXPECT_FALSE(outcomes[i].success);
        EXPECT_FALSE(outcomes[i].interrupted);
        EXPECT_EQ(outcomes[i].kind, flash::FailureKind::not_started);
        EXPECT_EQ(outcomes[i].message, MSG_CANARY_FAILED);
        // The controllers held back were never even identified.
        EXPECT_EQ(stand_ins.identifications.count(outcomes[i].target.ip_address), 0u) << "never asked";
    }
    // The two canaries run side by side: either may start first.
    EXPECT_EQ(std::set<std::string>(recorder.started_ips.begin(), recorder.started_ips.end()),
              (std::set<std::string>{"10.0.4.1", "10.0.4.2"}));
    EXPECT_EQ(recorder.started_ips.size(), 2u);
    EXPECT_EQ(recorder.finished_ips.size(), 6u);
    // The same outcomes counted by tally: one success, one failure and four not started, in
    // Tally's field order.
    EXPECT_EQ(tally(outcomes), (Tally{1, 0, 1, 0, 4}));
}

TEST(Rollout, NoControllerStartsOnceTheMostFailuresAllowedHaveHappened) {
    struct Case {
        std::string name;
        std::set<int> fails;
        int max_failures;
        int last_started;  // every controller after it is not started
    };
    const std::vector<Case> cases = {
        {"second_failure_stops", {3, 5, 8}, 2, 5},
        {"first_failure_stops", {1}, 1, 1},
        {"too_few_failures_to_stop", {2, 9}, 3, 10},
        {"stop_at_the_last_controller", {4, 10}, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns stand_ins(numbered_lab(c.fails));
        Recorder recorder;
        FlashOptions options = fleet_options();
        options.jobs = 1;
        options.rollout.max_failures = c.max_failures;
        const auto outcomes = FleetRun(options, numbered_targets(10), recorder, stand_ins.seam()).run();
        ASSERT_EQ(outcomes.size(), 10u);
        for (int i = 1; i <= 10; ++i) {
            const FlashOutcome& outcome = outcomes[static_cast<std::size_t>(i - 1)];
            SCOPED_TRACE(outcome.target.ip_address);
            EXPECT_EQ(outcome.started, i <= c.last_started);
            EXPECT_EQ(outcome.success, i <= c.last_started && !c.fails.count(i));
            if (i > c.last_started)
                EXPECT_EQ(outcome.message, c.max_failures == 1 ? "stopped after 1 failure"
                                                               : "stopped after " + std::to_string(c.max_failures) +
                                                                     " failures");
        }
    }
}

TEST(Rollout, AnInterruptWhileCanariesRunStartsNoOtherController) {
    StandIns stand_ins(numbered_lab({}));
    stand_ins.hold_until_interrupt = true;
    Recorder recorder;
    FlashOptions options = fleet_options();
    // Three jobs, but only the single canary may start before the rest wait for it.
    options.jobs = 3;
    options.rollout.canary = 1;
    FleetRun run(options, numbered_targets(4), recorder, stand_ins.seam());
    std::vector<FlashOutcome> outcomes;
    std::thread running([&] { outcomes = run.run(); });
    // Interrupts only once the canary is inside its flash.
    stand_ins.wait_for_in_flight(1);
    run.interrupt();
    running.join();

    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].started);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_FALSE(outcomes[i].started);
        EXPECT_TRUE(outcomes[i].interrupted);
        EXPECT_EQ(outcomes[i].message, flash::MSG_NOT_STARTED);
    }
    // All four outcomes are counted in the same tally field as the interrupted canary.
    EXPECT_EQ(tally(outcomes), (Tally{0, 0, 0, 4, 0}));
}

// Observes the calls that matter for the history: warnings and endings.
class HistoryWatcher final : public RunObserver {
public:
    void event(const Target&, const flash::FlashEvent&) override {}
    void finished(const FlashOutcome& outcome) override { calls.push_back("finished " + outcome.target.ip_address); }
    // A fault in writing the history arrives as its kind's name and is logged in order with the
    // endings.
    void history_not_written(const history::Fault& fault) override {
        calls.push_back("warning " + std::string(history::kind_name(fault.kind)));
    }
    std::vector<std::string> calls;
};

TEST(RunHistory, EveryControllerIsRecordedUnderOneRunId) {
    testing::TempFolder folder("fleet-history");
    StandIns stand_ins(numbered_lab({2}));
    HistoryWatcher watcher;
    FlashOptions options = fleet_options();
    options.jobs = 1;
    options.rollout.max_failures = 1;
    options.firmware = (folder / "fw.bin").string();
    FleetRun run(options, numbered_targets(3), watcher, stand_ins.seam());
    // The recorder writes to a new database in the temporary folder. record_into attaches it
    // before run().
    history::RunRecorder recorder(folder / "history.sqlite3", options.firmware, history::SOURCE_CLI);
    run.record_into(recorder);
    run.run();

    const auto stored = history::Store(folder / "history.sqlite3").query();
    ASSERT_FALSE(stored.fault);
    std::map<std::string, std::string> outcomes;
    for (const auto& record : stored.records) {
        // Every record carries the single run id of this recorder.
        EXPECT_EQ(record.run_id, recorder.run_id());
        outcomes[*record.ip_address] = record.outcome;
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                            {"10.0.4.1", "flashed"}, {"10.0.4.2", "failed"}, {"10.0.4.3", "not started"}}));
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"finished 10.0.4.1", "finished 10.0.4.2", "finished 10.0.4.3"}));
}

TEST(RunHistory, AHistoryThatCannotBeWrittenIsToldOnceBeforeTheFirstEnding) {
    testing::TempFolder folder("fleet-history");
    const auto file = folder / "history.sqlite3";
    // A text file at the database's path makes the history unusable before any controller starts.
    std::ofstream(file) << "not a database\n";
    const std::string before = testing::file_bytes(file);
    StandIns stand_ins(numbered_lab({}));
    HistoryWatcher watcher;
    FlashOptions options = fleet_options();
    options.jobs = 1;
    FleetRun run(options, numbered_targets(3), watcher, stand_ins.seam());
    history::RunRecorder recorder(file, options.firmware, history::SOURCE_CLI);
    run.record_into(recorder);
    const auto outcomes = run.run();

    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.success);
    // The warning comes once, before the first ending, and the flashes themselves are unaffected.
    EXPECT_EQ(watcher.calls, (std::vector<std::string>{"warning not_database", "finished 10.0.4.1",
                                                       "finished 10.0.4.2", "finished 10.0.4.3"}));
    // The unusable file keeps every byte it had before the run.
    EXPECT_EQ(testing::file_bytes(file), before);
}

// The run given only one file (-f) for everything.
FlashOptions one_file_for_all(bool any_model = false) {
    FlashOptions options = fleet_options();
    firmware::FirmwareSources sources;
    // A fallback file and no resolver, so every controller is sent the same path.
    sources.fallback = "/fw/one.bin";
    sources.any_model = any_model;
    options.chooser = std::make_shared<firmware::FirmwareChooser>(sources);
    return options;
}

std::map<std::string, Behaviour> mixed_site() {
    return {
        {"10.0.5.1", {"3.01", true, {}, "vx25"}},
        {"10.0.5.2", {"1.16", true, {}, "vx35"}},
        {"10.0.5.3", {"1.17", true, {}, "vx35"}},
        {"10.0.5.4", {std::nullopt, true, {}}},  // no answer: no model to count
    };
}

TEST(FleetRun, OneFileForSeveralModelsIsRefusedBeforeAnyControllerStarts) {
    const auto lab = mixed_site();
    StandIns stand_ins(lab);
    Recorder recorder;
    FleetRun run(one_file_for_all(), targets_of(lab), recorder, stand_ins.seam());
    const auto outcomes = run.run();
    // The run decides on refusal from the identifications alone. The message counts tags only
    // among controllers that answered: vx25 once and vx35 twice.
    ASSERT_TRUE(run.refusal());
    EXPECT_EQ(
        *run.refusal(),
        "the controllers are of 2 firmware tags (vx25: 1, vx35: 2) and -f names one file: give each tag its "
        "file with --firmware-for TAG=FILE, --firmware-dir DIR or --latest, or add --any-model to write "
        "one.bin into all of them");
    ASSERT_EQ(outcomes.size(), lab.size());
    for (const auto& outcome : outcomes) {
        EXPECT_FALSE(outcome.started);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, *run.refusal());
    }
    // A refused run calls neither started nor finished on the observer.
    EXPECT_TRUE(recorder.started_ips.empty());
    EXPECT_TRUE(recorder.finished_ips.empty());
    // Each controller is asked once, when the run identifies them all. None of them is asked
    // again.
    for (const auto& [ip, behaviour] : lab) EXPECT_EQ(stand_ins.identifications.at(ip), 1) << ip;
}

TEST(RunHistory, EachRecordNamesTheFileItsControllerGot) {
    testing::TempFolder folder("fleet-history-per-model");
    const auto for25 = folder / "for-vx25.bin", for35 = folder / "for-vx35.bin";
    // Contents of different lengths give the two files different digests.
    std::ofstream(for25) << "vx25 firmware";
    std::ofstream(for35) << "the vx35 firmware";
    const auto lab = mixed_site();
    StandIns stand_ins(lab);
    HistoryWatcher watcher;
    FlashOptions options = fleet_options();
    firmware::FirmwareSources sources;
    sources.per_tag = {{"vx25", for25}, {"vx35", for35}};
    options.chooser = std::make_shared<firmware::FirmwareChooser>(sources);
    FleetRun run(options, targets_of(lab), watcher, stand_ins.seam());
    history::RunRecorder recorder(folder / "history.sqlite3", options.firmware, history::SOURCE_CLI);
    run.record_into(recorder);
    run.run();

    const auto stored = history::Store(folder / "history.sqlite3").query();
    ASSERT_FALSE(stored.fault);
    std::map<std::string, std::pair<std::string, std::optional<std::string>>> files;
    // Each controller's record keeps the file path it got and that file's SHA-256.
    for (const auto& record : stored.records)
        files[*record.ip_address] = {record.firmware_file, record.firmware_sha256};
    const auto digest = [](const std::filesystem::path& file) {
        return std::optional(platform::sha256_of_file(file));
    };
    EXPECT_EQ(files, (std::map<std::string, std::pair<std::string, std::optional<std::string>>>{
                         {"10.0.5.1", {for25.string(), digest(for25)}},
                         {"10.0.5.2", {for35.string(), digest(for35)}},
                         {"10.0.5.3", {for35.string(), digest(for35)}},
                         // Not identified: no file was chosen for it.
                         {"10.0.5.4", {"", std::nullopt}}}));
}

TEST(FleetRun, OneFileGoesToEveryControllerOfOneModelOrWhenAnyModelIsAllowed) {
    struct Case {
        std::string name;
        std::map<std::string, Behaviour> lab;
        bool any_model;
    };
    std::map<std::string, Behaviour> one_model = mixed_site();
    // Removing the vx25 controller leaves vx35 twice plus the one with no tag, which still counts
    // as one model.
    one_model.erase("10.0.5.1");
    const std::vector<Case> cases = {
        {"one model and a controller of none", one_model, false},
        {"several models, --any-model", mixed_site(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns stand_ins(c.lab);
        Recorder recorder;
        FleetRun run(one_file_for_all(c.any_model), targets_of(c.lab), recorder, stand_ins.seam());
        const auto outcomes = run.run();
        EXPECT_FALSE(run.refusal());
        for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.flashed()) << outcome.message;
        EXPECT_EQ(recorder.finished_ips.size(), c.lab.size());
        // Asked once before its flash, whether the run asked them all first
        // or each job asked for itself.
        for (const auto& [ip, behaviour] : c.lab) EXPECT_EQ(stand_ins.identifications.at(ip), 1) << ip;
    }
}

TEST(FleetRun, AnInterruptWhileTheRunIdentifiesEveryControllerStartsNone) {
    const auto lab = mixed_site();
    std::mutex mutex;
    std::condition_variable asked;
    int waiting = 0;
    StandIns stand_ins(lab);
    RunSeam seam = stand_ins.seam();
    seam.environment = [&] {
        flash::FlashEnvironment env = flash::standard_flash_environment();
        // Every identification blocks until the interrupt and then throws InterruptedError, so the
        // run never learns any tag.
        env.identify = [&](std::string_view, std::string_view, std::string_view,
                           const CancelToken& stop) -> std::optional<model::device_info> {
            {
                std::lock_guard lock(mutex);
                ++waiting;
            }
            asked.notify_all();
            // An hour's limit, so only the interrupt ends the wait.
            stop.wait_for_interrupt(std::chrono::hours(1));
            throw InterruptedError();
        };
        return env;
    };
    Recorder recorder;
    FlashOptions options = one_file_for_all();
    options.jobs = 2;
    FleetRun run(options, targets_of(lab), recorder, seam);
    std::vector<FlashOutcome> outcomes;
    std::thread running([&] { outcomes = run.run(); });
    {
        std::unique_lock lock(mutex);
        // Two jobs means two identifications are waiting. The interrupt is sent only after both
        // have begun.
        asked.wait(lock, [&] { return waiting == 2; });
    }
    run.interrupt();
    running.join();
    EXPECT_FALSE(run.refusal());
    ASSERT_EQ(outcomes.size(), lab.size());
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.interrupted);
        EXPECT_EQ(outcome.message, flash::MSG_NOT_STARTED);
    }
    EXPECT_TRUE(recorder.started_ips.empty());
    // Still 2 after the join, so no further identification began after the interrupt.
    EXPECT_EQ(waiting, 2);
}

}  // namespace
}  // namespace vx::fleet
