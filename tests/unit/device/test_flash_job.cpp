// The flash job with stand-in controllers: how often a controller is asked
// what it is, where each request goes when the address has a web port, what
// each failure of a controller, the network or the file ends as, and which
// file a controller gets when its firmware is chosen by its model.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/errors.hpp"
#include "device/firmware/selection.hpp"
#include "device/flash/job.hpp"
#include "support/recorded_events.hpp"

namespace vx::flash {
namespace {

namespace fs = std::filesystem;

// A controller's web side and bootloader as the job meets them.
struct StandIn {
    // What each identification answers (the last again when more come).
    std::function<std::optional<model::device_info>()> identify = [] {
        // The default answer is software 1.16 on hardware 3.5. The first test compares what the
        // job kept against this same pair, and ChosenFirmware's cases expect hardware 3.5 to be
        // reported as tag vx35.
        return model::get_device_info("1.16", "3.5");
    };
    // The default upload hands the hook one DATA packet with block 1 and throws nothing, so the
    // job sees a transfer that made progress and ended normally. Failure cases replace this
    // function with one that throws before any packet.
    std::function<void(const tftp::PacketHook&)> upload = [](const tftp::PacketHook& hook) {
        tftp::Packet data;
        data.opcode = tftp::OP_DATA;
        data.blocknumber = data.block_index = 1;
        hook(data);
    };
    // Counted by the identify function that Job::environment installs. Tests that run the job
    // twice set it back to zero between runs.
    int identifications = 0;
    std::vector<std::string> identified_at;  // the web address of each identification
    std::vector<std::string> uploaded_to;    // the address each TFTP client was made for
    std::vector<std::string> uploaded_files;  // the file name of each upload
};

// The job receives this uploader from make_tftp_client. It records the file's name and then calls
// the StandIn's current upload, so a test changes the transfer's behaviour by replacing
// controller.upload, not this class.
struct StandInClient final : TftpUploader {
    // Points into the fixture's StandIn. It is set straight after construction in make_tftp_client
    // and is valid for as long as the fixture lives.
    StandIn* controller;
    void upload(std::string_view, const fs::path& file, const tftp::PacketHook& hook,
                const CancelToken&) override {
        controller->uploaded_files.push_back(file.filename().string());
        controller->upload(hook);
    }
    double socket_timeout() const override { return 0; }
    // A duration of 1 and a speed of 8 are the same values the expected messages in ChosenFirmware
    // pass to upload_success_text(1, 8).
    double duration() const override { return 1; }
    double speed() const override { return 8; }
};

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id, so test processes running side by side each
        // write their own fw.bin.
        dir = fs::path(VX_BINARY_DIR) / ("test_flash_job-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // A 100-byte file of 'x' is the default firmware, and options.firmware points at it until
        // a test changes it.
        std::ofstream(dir / "fw.bin", std::ios::binary) << std::string(100, 'x');
        options.firmware = (dir / "fw.bin").string();
    }
    // remove_all also deletes the extra .bin files that ChosenFirmware writes into the same
    // folder.
    void TearDown() override { fs::remove_all(dir); }

    FlashEnvironment environment() {
        // Only identify, the TFTP client, pause and the trigger port are replaced. Everything else
        // comes from the standard environment.
        FlashEnvironment env = standard_flash_environment();
        // The lambda reads controller.identify each time it is called, not when it is built. A
        // test may therefore replace controller.identify after environment() has run, as the
        // interrupt test does, and the job still sees the new behaviour.
        env.identify = [this](std::string_view web_address, std::string_view, std::string_view,
                              const CancelToken&) {
            ++controller.identifications;
            controller.identified_at.emplace_back(web_address);
            return controller.identify();
        };
        // Only the address given to the client is recorded here. TheWebPortIsForTheWebRequestsOnly
        // expects it to be the bare host, without the web port.
        env.make_tftp_client = [this](const std::string& ip,
                                      const tftp::TransferOptions&) -> std::unique_ptr<TftpUploader> {
            controller.uploaded_to.push_back(ip);
            auto client = std::make_unique<StandInClient>();
            client->controller = &controller;
            return client;
        };
        // Pausing does nothing, so the job's waits cost no time in these tests.
        env.pause = [](std::chrono::duration<double>, const CancelToken&) {};
        // The bootloader's web command is refused at once (nothing listens on
        // port 1) and the UDP trigger goes to a port nobody reads.
        env.trigger_port = 9;
        return env;
    }

    FlashOutcome run(Target target = {"127.0.0.1", 1, {}, {}, {}}) {
        FlashContext context(events, environment());
        return FlashJob(context, options, target).run();
    }

    fs::path dir;
    FlashOptions options;
    StandIn controller;
    test_support::RecordedEvents events;
};

TEST_F(Job, ASingleFlashAsksTwiceAFleetFlashOnce) {
    // With default options the job asks the controller twice before the flash ends. Only the count
    // is checked here, together with what the job kept from those answers.
    const FlashOutcome single = run();
    EXPECT_TRUE(single.success);
    EXPECT_EQ(controller.identifications, 2);
    // What the flash procedure asked is kept, without asking again.
    ASSERT_TRUE(single.identified);
    EXPECT_EQ(*single.identified, model::get_device_info("1.16", "3.5"));

    // The count is reset so that the fleet run's single identification can be told apart from the
    // single flash's two.
    controller.identifications = 0;
    options.fleet = true;
    const FlashOutcome outcome = run();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(controller.identifications, 1);
    EXPECT_EQ(outcome.identified->sw_version, "1.16");
    // A fleet flash without version options leaves sw_version_before empty, even though the
    // controller was identified.
    EXPECT_FALSE(outcome.sw_version_before);  // shown only where versions were asked about
    EXPECT_EQ(outcome.transport, Transport::tftp);
}

TEST_F(Job, TheWebPortIsForTheWebRequestsOnly) {
    run({"127.0.0.1", 8080, {}, {}, {}});
    EXPECT_EQ(controller.identified_at, (std::vector<std::string>{"127.0.0.1:8080", "127.0.0.1:8080"}));
    EXPECT_EQ(controller.uploaded_to, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(Job, AFleetControllerOnTheVersionToSkipIsLeftAlone) {
    options.fleet = true;
    // The skip version equals the default answer 1.16, so the job reports success and skipped, and
    // never makes a TFTP client.
    options.skip_if_version = "1.16";
    const FlashOutcome outcome = run();
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.skipped);
    EXPECT_EQ(outcome.message, "already on 1.16");
    EXPECT_TRUE(controller.uploaded_to.empty());
}

// Each failure the world can cause, and what the job makes of it.
struct FailureCase {
    std::string name;
    // Applied to a fresh StandIn and to the fixture's options before the run, so each case changes
    // exactly one thing.
    std::function<void(StandIn&, FlashOptions&)> arrange;
    FailureKind kind;
    bool has_result;  // false: the flash was left without its result
    std::string message;
};

TEST_F(Job, EveryFailureEndsAsAnOutcomeThatNamesItsKind) {
    const std::vector<FailureCase> cases = {
        {"missing file", [](StandIn&, FlashOptions& o) { o.firmware += ".missing"; }, FailureKind::file_unusable,
         true, std::string(MSG_INVALID_FILE)},
        {"status 403 while identifying",
         [](StandIn& c, FlashOptions&) { c.identify = [] () -> std::optional<model::device_info> {
             throw HttpStatusError(403, "Forbidden"); }; },
         FailureKind::device_refused, false, "403 Forbidden"},
        {"a page without a version",
         [](StandIn& c, FlashOptions&) { c.identify = [] () -> std::optional<model::device_info> {
             throw MissingKeyError("software_version"); }; },
         FailureKind::bad_reply, false, "'software_version'"},
        {"an error packet from the bootloader",
         [](StandIn& c, FlashOptions&) { c.upload = [](const tftp::PacketHook&) {
             throw TftpProtocolError("Disk full", 3); }; },
         FailureKind::device_error, false, "Disk full"},
        {"a bootloader that never answers",
         [](StandIn& c, FlashOptions&) { c.upload = [](const tftp::PacketHook&) {
             throw TftpTimeoutError("timed out"); }; },
         FailureKind::transfer_timed_out, true, std::string(MSG_NO_CONNECTION)},
        {"no bootloader at the address",
         [](StandIn& c, FlashOptions&) { c.upload = [](const tftp::PacketHook&) {
             throw ConnectionError("refused"); }; },
         FailureKind::bootloader_not_reached, true, std::string(MSG_NO_CONNECTION)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn fresh;
        // Copying a default-built StandIn restores both behaviours and clears every counter,
        // because the cases before this one replaced identify or upload.
        controller = fresh;
        // Options are saved and restored around each case, so the ".missing" suffix from the first
        // case does not reach the later ones.
        FlashOptions saved = options;
        c.arrange(controller, options);
        const FlashOutcome outcome = run();
        options = saved;
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.result.has_value(), c.has_result);
        // without_result() must always be the negation of result.has_value(), whatever the failure
        // kind.
        EXPECT_EQ(outcome.without_result(), !c.has_result);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.level, "ERROR");
    }
}

TEST_F(Job, AnUnresolvableNameEndsBeforeAnythingIsSent) {
    // Only the name field is set, and names under .invalid never resolve. The job must end with
    // address_unresolved before it makes any identification request.
    const FlashOutcome outcome = run({{}, {}, {}, std::string("no-such-controller.invalid"), {}});
    EXPECT_EQ(outcome.kind, FailureKind::address_unresolved);
    EXPECT_TRUE(outcome.without_result());
    EXPECT_EQ(controller.identifications, 0);
}

TEST_F(Job, AnInterruptBeforeTheBootloaderStartsNoOtherStep) {
    // The context is built here instead of by run(), so the identify lambda can reach its cancel
    // token.
    FlashContext context(events, environment());
    // The interrupt arrives during the first identification, which still returns a normal answer.
    // The job must notice the interrupt afterwards, with the count at 1 and no TFTP client made.
    controller.identify = [&context] {
        context.cancel.interrupt();  // Ctrl-C while the controller is asked
        return model::get_device_info("1.16", "3.5");
    };
    const FlashOutcome outcome = FlashJob(context, options, {"127.0.0.1", 1, {}, {}, {}}).run();
    EXPECT_EQ(outcome.kind, FailureKind::interrupted);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_TRUE(outcome.without_result());
    EXPECT_EQ(controller.identifications, 1);
    EXPECT_TRUE(controller.uploaded_to.empty());
}

// The firmware of each controller chosen by its model: a file per tag
// (for-vx35.bin), the server's newest with its version (vx35-1.20.bin), and
// the file for the rest (rest.bin).
struct ChoiceCase {
    std::string name;
    std::function<std::optional<model::device_info>()> identify;
    // Fills the sources and options for one case. run_with then builds a new chooser from the
    // filled sources.
    std::function<void(firmware::FirmwareSources&, FlashOptions&)> arrange;
    bool success;
    bool skipped;
    FailureKind kind;
    std::string message;
    std::vector<std::string> uploaded;  // file names sent
    // Only the chosen file's name and version are compared, or nullopt where no file was chosen.
    std::optional<std::string> firmware, firmware_version;
};

std::optional<model::device_info> on(const char* sw, const char* hw) {
    return model::get_device_info(sw, hw);
}

class ChosenFirmware : public Job {
protected:
    void SetUp() override {
        Job::SetUp();
        // Each file is 100 bytes, written beside the default fw.bin.
        for (const char* name : {"for-vx35.bin", "vx35-1.20.bin", "rest.bin"})
            std::ofstream(dir / name, std::ios::binary) << std::string(100, 'x');
        // Clearing the single firmware file means the file can only come from the chooser.
        options.firmware.clear();
    }

    // The server's newest: 1.20 for vx35; nothing published for the others.
    firmware::LatestResolver server() const {
        // The lambda captures the folder by value, so it does not depend on the fixture pointer.
        // vx35 gets vx35-1.20.bin at version 1.20, and every other tag gets no file together with
        // the text "nothing published".
        return [folder = dir](const std::string& tag) {
            if (tag == "vx35")
                return firmware::LatestFile{
                    firmware::FirmwareFile{folder / "vx35-1.20.bin", "1.20"}, false, {}};
            return firmware::LatestFile{std::nullopt, true, "nothing published"};
        };
    }

    FlashOutcome run_with(const firmware::FirmwareSources& sources) {
        // A new chooser for every call, so nothing a chooser keeps carries from one case to the
        // next.
        options.chooser = std::make_shared<firmware::FirmwareChooser>(sources, server());
        return run();
    }
};

TEST_F(ChosenFirmware, EachControllerGetsTheFileOfItsModelOrNothing) {
    // Maps only vx35. A controller on hardware 2.5 reports another tag, so under this rule it has
    // no file, as the "vx25" case shows.
    const auto per_tag = [this](firmware::FirmwareSources& s, FlashOptions&) {
        s.per_tag.emplace("vx35", dir / "for-vx35.bin");
    };
    const auto latest = [](firmware::FirmwareSources& s, FlashOptions&) { s.latest.emplace(); };
    // The "already on the newest" case still reports the chosen file and its version, yet uploads
    // nothing. Forcing uploads it anyway. When the skip rule matches, no file is chosen at all. An
    // unidentified controller gets rest.bin only if a fallback is set.
    const std::vector<ChoiceCase> cases = {
        {"a file named for its tag",
         [] { return on("1.16", "3.5"); },
         per_tag,
         true,
         false,
         FailureKind::none,
         upload_success_text(1, 8),
         {"for-vx35.bin"},
         "for-vx35.bin",
         std::nullopt},
        {"the newest of its tag",
         [] { return on("1.16", "3.5"); },
         latest,
         true,
         false,
         FailureKind::none,
         upload_success_text(1, 8),
         {"vx35-1.20.bin"},
         "vx35-1.20.bin",
         "1.20"},
        {"already on the newest",
         [] { return on("1.20", "3.5"); },
         latest,
         true,
         true,
         FailureKind::none,
         "already on 1.20",
         {},
         "vx35-1.20.bin",
         "1.20"},
        {"already on the newest, forced",
         [] { return on("1.20", "3.5"); },
         [](firmware::FirmwareSources& s, FlashOptions&) {
             s.latest.emplace();
             s.force = true;
         },
         true,
         false,
         FailureKind::none,
         upload_success_text(1, 8),
         {"vx35-1.20.bin"},
         "vx35-1.20.bin",
         "1.20"},
        {"the skip rule comes first",
         [] { return on("1.16", "3.5"); },
         [](firmware::FirmwareSources& s, FlashOptions& o) {
             s.latest.emplace();
             o.skip_if_version = "1.16";
         },
         true,
         true,
         FailureKind::none,
         "already on 1.16",
         {},
         std::nullopt,
         std::nullopt},
        {"no file for its model",
         [] { return on("3.01", "2.5"); },
         per_tag,
         false,
         false,
         FailureKind::file_unusable,
         "no firmware for model vx25",
         {},
         std::nullopt,
         std::nullopt},
        {"not identified, no file for the rest",
         [] { return std::optional<model::device_info>(); },
         latest,
         false,
         false,
         FailureKind::file_unusable,
         "no firmware for this controller's model",
         {},
         std::nullopt,
         std::nullopt},
        {"not identified, the file for the rest",
         [] { return std::optional<model::device_info>(); },
         [this](firmware::FirmwareSources& s, FlashOptions&) {
             s.latest.emplace();
             s.fallback = dir / "rest.bin";
         },
         true,
         false,
         FailureKind::none,
         upload_success_text(1, 8),
         {"rest.bin"},
         "rest.bin",
         std::nullopt},
        {"the login refused: that is why",
         []() -> std::optional<model::device_info> { throw HttpStatusError(401, "Unauthorized"); },
         per_tag,
         false,
         false,
         FailureKind::login_refused,
         "401 Unauthorized",
         {},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case begins with a default StandIn whose only change is the case's identify.
        controller = StandIn{};
        controller.identify = c.identify;
        // The saved options also keep skip_if_version from leaking out of "the skip rule comes
        // first".
        const FlashOptions saved = options;
        firmware::FirmwareSources sources;
        c.arrange(sources, options);
        const FlashOutcome outcome = run_with(sources);
        options = saved;
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.skipped, c.skipped);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(controller.uploaded_files, c.uploaded);
        // outcome.firmware is a path, so only its file name is compared with the case's expected
        // name.
        EXPECT_EQ(outcome.firmware ? std::optional(outcome.firmware->filename().string()) : std::nullopt,
                  c.firmware);
        EXPECT_EQ(outcome.firmware_version, c.firmware_version);
        // Asked once before the flash, whatever came of it.
        EXPECT_EQ(controller.identifications, 1);
    }
}

TEST_F(ChosenFirmware, ADryRunSaysWhatEachWouldGetAndSendsNothing) {
    // fallback_missing points the fallback at a file that was never written, which turns that case
    // into MSG_INVALID_FILE.
    struct DryCase {
        std::string name;
        std::function<std::optional<model::device_info>()> identify;
        bool fallback_missing;
        bool success;
        std::string message;
    };
    const std::vector<DryCase> cases = {
        {"the newest of its tag", [] { return on("1.16", "3.5"); }, false, true,
         "would flash vx35-1.20.bin (1.20)"},
        {"the file for the rest", [] { return on("3.01", "2.5"); }, false, true, "would flash rest.bin"},
        {"the file for the rest is missing", [] { return on("3.01", "2.5"); }, true, false,
         std::string(MSG_INVALID_FILE)},
        {"a page without a version",
         []() -> std::optional<model::device_info> { throw MissingKeyError("software_version"); }, false,
         false, "'software_version'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller = StandIn{};
        controller.identify = c.identify;
        firmware::FirmwareSources sources;
        sources.latest.emplace();
        // The vx25 controller gets nothing from the server, so it falls back to rest.bin or
        // missing.bin.
        sources.fallback = dir / (c.fallback_missing ? "missing.bin" : "rest.bin");
        // Set on each pass; it stays set for the rest of the test.
        options.dry_run = true;
        // The server's file is looked up only: not in the cache yet.
        options.chooser = std::make_shared<firmware::FirmwareChooser>(sources, [this](const std::string& tag) {
            if (tag == "vx35")
                return firmware::LatestFile{firmware::FirmwareFile{dir / "cache" / "vx35-1.20.bin", "1.20", true},
                                            false, {}};
            return firmware::LatestFile{std::nullopt, true, "nothing published"};
        });
        const FlashOutcome outcome = run();
        EXPECT_TRUE(outcome.dry_run);
        EXPECT_EQ(outcome.success, c.success);
        // A dry run never counts as flashed, even when it reports success.
        EXPECT_FALSE(outcome.flashed());
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_TRUE(controller.uploaded_to.empty());
        EXPECT_EQ(controller.identifications, 1);
    }
}

TEST_F(ChosenFirmware, AControllerTheRunHasIdentifiedIsNotAskedAgainBeforeItsFlash) {
    firmware::FirmwareSources sources;
    sources.latest.emplace();
    options.chooser = std::make_shared<firmware::FirmwareChooser>(sources, server());
    FlashContext context(events, environment());
    // The run has already identified this controller, so the job takes vx35 from here and must
    // never call identify, even for the check the flash procedure makes itself.
    context.known = Identification{on("1.16", "3.5"), nullptr};
    const FlashOutcome outcome = FlashJob(context, options, {"127.0.0.1", 1, {}, {}, {}}).run();
    EXPECT_TRUE(outcome.success) << outcome.message;
    EXPECT_EQ(controller.uploaded_files, std::vector<std::string>{"vx35-1.20.bin"});
    // The flash procedure's own question is answered by the run's too.
    EXPECT_EQ(controller.identifications, 0);
}

}  // namespace
}  // namespace vx::flash
