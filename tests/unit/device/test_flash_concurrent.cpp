// Two flashes at the same time in one process, each with its own context,
// against emulated controllers on loopback: neither sees the other's
// events, values or cancel request.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/model/constants.hpp"
#include "device/flash/flash.hpp"
#include "support/emulator.hpp"
#include "support/tftpd_server.hpp"

namespace vx::flash {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Emulator;
using test_support::TftpdServer;

// The text a person would read for an event: a notice's, or the
// transfer's progress; none for the others.
std::optional<std::string> text_of(const FlashEvent& event) {
    if (const auto* notice = std::get_if<Notice>(&event)) return notice->text;
    if (const auto* progress = std::get_if<TransferProgress>(&event)) return progress_text(*progress);
    return std::nullopt;
}

// Records its flash's events. At the first event for which `meet` holds,
// it waits until the other flash has reached its own meeting point, so the
// two flashes are certain to be under way together.
class MeetingSink final : public FlashEvents {
public:
    MeetingSink(std::latch& both_there, std::function<bool(const FlashEvent&)> meet)
        : both_there_(both_there), meet_(std::move(meet)) {}

    void on_event(const FlashEvent& event) override {
        events.push_back(event);
        if (on_message) on_message(event);
        if (!met && meet_(event)) arrive();
    }
    // Also called when the flash ends without reaching the meeting point,
    // so that the other one is never left waiting.
    void arrive() {
        met = true;
        both_there_.arrive_and_wait();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& event : events)
            if (const auto text = text_of(event)) out.push_back(*text);
        return out;
    }

    std::function<void(const FlashEvent&)> on_message;
    std::vector<FlashEvent> events;
    bool met = false;

private:
    std::latch& both_there_;
    std::function<bool(const FlashEvent&)> meet_;
};

// A controller generation on loopback with the web side and the flashing
// side; its flashing folder is named after `name`.
json controller(const std::string& generation, const std::string& name) {
    return json{{"namespace", name},
                {"generation", generation},
                {"sw_version", "1.16"},
                {"mac", "00:04:A3:11:22:33"},
                {"name", name},
                {"web", {{"username", "admin"}, {"password", "pulso"}}},
                {"flash", json::object()}};
}

// The TFTP side of a flash goes to `bootloader` instead of port 69.
FlashEnvironment bootloader_at(const TftpdServer& bootloader) {
    FlashEnvironment env = standard_flash_environment();
    const std::uint16_t port = bootloader.port();
    env.make_tftp_client = [port](const std::string&, const tftp::TransferOptions& options) {
        return make_tftp_uploader("127.0.0.1", port, options);
    };
    return env;
}

// One flash of a pair: where it reports, what it flashes where, how it ended.
struct FlashPair {
    FlashContext& context;
    MeetingSink& sink;
    std::string firmware;
    std::string address;
    std::optional<flash_result> result{};
    std::exception_ptr failure{};
};

// Runs the flashes on threads of their own, all at once, and waits for them.
void run_together(std::vector<FlashPair*> jobs) {
    std::vector<std::thread> threads;
    for (FlashPair* job : jobs) {
        threads.emplace_back([job] {
            try {
                job->result = run_flash(job->context, job->firmware, job->address, "admin", "pulso");
            } catch (...) {
                job->failure = std::current_exception();
            }
            if (!job->sink.met) job->sink.arrive();
        });
    }
    for (auto& thread : threads) thread.join();
}

std::string failure_text(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// tftpd acknowledges a block before it writes it, so the stored file may
// still grow for a moment after the upload has ended.
std::string stored_file(const fs::path& path, std::size_t size) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::file_size(path, ec) == size) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(path);
}

std::vector<std::string> tftp_texts(const std::string& name, std::size_t size) {
    const std::int64_t packets = packet_count(size);
    std::vector<std::string> texts{"Checking device version before flashing...", "Preparing device for flashing...",
                                   "Starting bootloader mode via HTTP...",
                                   "Uploading firmware " + name + " with size of " + std::to_string(size) + "B in " +
                                       std::to_string(packets) + " packets"};
    for (std::int64_t block = 1; block <= packets; ++block)
        texts.push_back("Packet " + std::to_string(block) + "/" + std::to_string(packets));
    return texts;
}

class FlashConcurrent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_support::tftpd_available()) GTEST_SKIP() << "tftpd-hpa is not installed";
        dir_ = test_support::make_temp_dir(fs::temp_directory_path(), "vxt-concurrent-");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        // The emulators' flashing folders lie beside their configs.
        for (const auto& name : names_) fs::remove_all(fs::temp_directory_path() / "controllers" / name, ignored);
    }

    std::string firmware(const std::string& name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + name.size());
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string unique(const std::string& stem) {
        names_.push_back("vxt-" + stem + "-" + std::to_string(::getpid()));
        return names_.back();
    }

    fs::path dir_;
    std::vector<std::string> names_;
};

TEST_F(FlashConcurrent, EachSinkGetsOnlyItsOwnFlashsMessagesInOrder) {
    Emulator tftp_device(controller("3.5", unique("tftp")));
    Emulator http_device(controller("4.0", unique("http")));
    TftpdServer bootloader;
    const std::size_t tftp_size = 40 * 512 + 7;
    const std::size_t http_size = 300'000;
    const std::string tftp_file = firmware("tftp.bin", tftp_size);
    const std::string http_file = firmware("http.bin", http_size);

    std::latch both_there(2);
    const auto first_message = [](const FlashEvent&) { return true; };
    MeetingSink tftp_sink(both_there, first_message), http_sink(both_there, first_message);
    FlashContext tftp_flash(tftp_sink, bootloader_at(bootloader));
    FlashContext http_flash(http_sink);
    FlashPair tftp_run{tftp_flash, tftp_sink, tftp_file, tftp_device.address()};
    FlashPair http_run{http_flash, http_sink, http_file, http_device.address()};
    run_together({&tftp_run, &http_run});
    ASSERT_FALSE(tftp_run.failure) << failure_text(tftp_run.failure);
    ASSERT_FALSE(http_run.failure) << failure_text(http_run.failure);
    EXPECT_TRUE(tftp_run.result->success) << tftp_run.result->msg;
    EXPECT_TRUE(http_run.result->success) << http_run.result->msg;

    EXPECT_EQ(tftp_sink.texts(), tftp_texts("tftp.bin", tftp_size));
    EXPECT_EQ(tftp_flash.values.packets, packet_count(tftp_size));
    EXPECT_EQ(stored_file(bootloader.dir() / "tftp.bin", tftp_size), read_file(tftp_file));

    // The HTTP upload: its start, then its byte count rising to the file's size.
    std::vector<FlashEvent> transfer;
    for (const auto& event : http_sink.events)
        if (std::holds_alternative<TransferStarted>(event) || std::holds_alternative<TransferProgress>(event))
            transfer.push_back(event);
    ASSERT_GE(transfer.size(), 2u);
    EXPECT_EQ(transfer.front(), FlashEvent(TransferStarted{300'000, Unit::bytes}));
    std::int64_t counted = 0;
    for (std::size_t i = 1; i < transfer.size(); ++i) {
        const auto& progress = std::get<TransferProgress>(transfer[i]);
        EXPECT_EQ(progress.unit, Unit::bytes);
        ASSERT_GE(progress.done, counted);
        counted = progress.done;
    }
    EXPECT_EQ(counted, static_cast<std::int64_t>(http_size));
    EXPECT_EQ(http_flash.values.uploaded, static_cast<std::int64_t>(http_size));
    EXPECT_FALSE(http_flash.values.packets);
}

TEST_F(FlashConcurrent, CancellingOneFlashLeavesTheOtherToFinish) {
    Emulator first_device(controller("3.5", unique("first")));
    Emulator second_device(controller("3.5", unique("second")));
    TftpdServer first_bootloader, second_bootloader;
    const std::size_t first_size = 3000, second_size = 5000;
    const std::string first_file = firmware("first.bin", first_size);
    const std::string second_file = firmware("second.bin", second_size);

    // Both meet once their bootloaders have been started; the first flash is
    // cancelled right there, before its first upload attempt.
    std::latch both_there(2);
    const auto uploading = [](const FlashEvent& event) {
        const auto text = text_of(event);
        return text && text->starts_with("Uploading firmware");
    };
    MeetingSink first_sink(both_there, uploading), second_sink(both_there, uploading);
    FlashContext first(first_sink, bootloader_at(first_bootloader));
    FlashContext second(second_sink, bootloader_at(second_bootloader));
    first_sink.on_message = [&first, &uploading](const FlashEvent& event) {
        if (uploading(event)) first.cancel.cancel();
    };
    FlashPair first_run{first, first_sink, first_file, first_device.address()};
    FlashPair second_run{second, second_sink, second_file, second_device.address()};
    run_together({&first_run, &second_run});
    ASSERT_FALSE(first_run.failure) << failure_text(first_run.failure);
    ASSERT_FALSE(second_run.failure) << failure_text(second_run.failure);
    EXPECT_EQ(*first_run.result, failed_result(FailureKind::cancelled, LEVEL_INFO, MSG_CANCELLED));
    EXPECT_TRUE(second_run.result->success) << second_run.result->msg;
    EXPECT_FALSE(second.cancel.cancelled());

    std::vector<std::string> first_expected = tftp_texts("first.bin", first_size);
    first_expected.resize(4);  // up to "Uploading firmware ...": no packet went out
    EXPECT_EQ(first_sink.texts(), first_expected);
    EXPECT_FALSE(fs::exists(first_bootloader.dir() / "first.bin"));

    EXPECT_EQ(second_sink.texts(), tftp_texts("second.bin", second_size));
    EXPECT_EQ(stored_file(second_bootloader.dir() / "second.bin", second_size), read_file(second_file));
}

}  // namespace
}  // namespace vx::flash
