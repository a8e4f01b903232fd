// The real `vxtools flash` in the lab's host namespace against emulated
// controllers: the progress lines in their order, the way the bootloader was
// started, the firmware as the controller stored it, and the traffic each
// controller saw (its request log).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "lab_support.hpp"
#include "support/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using vx::lab::CommandResult;
using vx::lab::address_of;
using vx::lab::controller_folder;
using vx::lab::lines_of;
using vx::lab::read_file;
using vx::lab::request_log;

// The controllers of the "flash" network (tests/lab/controllers.json).
const std::vector<std::string> FLASH_CONTROLLERS = {"fl35",     "fllocked", "fl25",   "flrefuse", "fl40",
                                                     "flpelto",  "fl40lock", "flhang", "fl25dead", "flrefdead",
                                                     "fllockfail", "flhold",   "fldelay", "flport"};


// Byte for byte, without printing megabytes when they differ.
// tftpd acknowledges a block before it writes it ("write-behind"), so the
// stored file may still grow for a moment after the client is done.
bool same_bytes(const fs::path& stored, const fs::path& original) {
    // Polls every 10 ms, for at most 60 s, until the stored file has the original's size. While
    // the stored file is missing, file_size reports an error value through ec and the polling
    // continues. After that, the two files are compared in full.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (fs::file_size(stored, ec) != fs::file_size(original) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // exists is needed because read_file of a missing file gives "", which equals an empty
    // original, as in the 0-byte case of FileSizesAndPacketCounts.
    return fs::exists(stored) && read_file(stored) == read_file(original);
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long index_of(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    // Gives -1 when the line is absent, so order checks can compare positions: with enable at -1,
    // the ASSERT_GE fails before the order is compared.
    return it == lines.end() ? -1 : it - lines.begin();
}

// The console output split at line feeds and carriage returns alike.
std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : out) {
        // Each "\r" ends a line, so every "Packet k/N\r" becomes a line of its own. "\r\n" would
        // give an extra empty line, which the output here does not use.
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A last piece with no terminator is kept, but an empty last piece is not.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

class FlashInLab : public ::testing::Test {
protected:
    void SetUp() override {
        VX_REQUIRE_LAB();
        // Every controller of the flash network starts switched off and on:
        // no bootloader running, nothing received, an empty log, no transfer held.
        std::error_code ignored;
        // The flhold hold markers are removed first, so that a marker left from an earlier test or
        // run does not hold this test's transfer.
        fs::remove(controller_folder("flhold") / "tftp-hold", ignored);
        fs::remove(controller_folder("flhold") / "tftp-held", ignored);
        for (const auto& name : FLASH_CONTROLLERS) {
            const auto r = vx::lab::power_cycle(name);
            // A controller that cannot be power-cycled, or whose log is not empty afterwards,
            // stops the test before anything is flashed.
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
            ASSERT_TRUE(request_log(name).empty()) << name;
        }
        // The folder is named after the prefix, so labs with different prefixes keep their files
        // apart. TearDown removes it after every test.
        dir_ = fs::path(VX_BINARY_DIR) / ("flash-e2e-" + vx::lab::prefix());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A firmware file of `size` pseudo-random bytes.
    fs::path firmware(std::size_t size, const std::string& name = "firmware.bin") {
        // The seed comes from the size (size + 7), so two files of the same size have the same
        // bytes whatever their names.
        return vx::lab::write_random_file(dir_ / name, size, static_cast<unsigned>(size) + 7);
    }

    CommandResult flash(const std::vector<std::string>& options,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::vector<std::string> args = {"flash"};
        args.insert(args.end(), options.begin(), options.end());
        // Every flash runs through vxtools_on_host, so it runs in the host namespace, by default
        // with a 60 s limit.
        return vx::lab::vxtools_on_host(args, limit);
    }
    CommandResult flash(const fs::path& file, const std::string& controller) {
        // The common form: one file and one controller, addressed by its layout address.
        return flash({"-f", file.string(), "-i", address_of(controller)});
    }

    fs::path dir_;
};

// The console output with a data packet's repeated text kept once: a block
// that the client re-sends (a slow answer under load) is reported again.
std::string without_resends(const std::string& out) {
    std::string kept;
    std::string previous;
    std::size_t start = 0;
    while (start < out.size()) {
        // Each piece keeps its own "\r" or "\n", so the kept pieces join back into the original
        // text minus the repeats.
        std::size_t end = out.find_first_of("\r\n", start);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string piece = out.substr(start, end - start);
        // A piece is dropped only if it is a "Packet " text ending in "\r" and equal to the piece
        // just before it: "Packet 1/3\rPacket 1/3\rPacket 2/3\r" becomes "Packet 1/3\rPacket
        // 2/3\r". Any other repeated line is kept.
        if (!(piece == previous && piece.starts_with("Packet ") && piece.ends_with("\r"))) kept += piece;
        // previous is updated for dropped pieces too, so three copies in a row also shrink to one.
        previous = piece;
        start = end;
    }
    return kept;
}

// The "Packet k/N" texts of an upload of N packets, each ended by '\r'.
std::string packet_lines(long packets) {
    std::string out;
    // For example, 2 gives "Packet 1/2\rPacket 2/2\r".
    for (long k = 1; k <= packets; ++k) out += "Packet " + std::to_string(k) + "/" + std::to_string(packets) + "\r";
    return out;
}

TEST_F(FlashInLab, BootloaderStartedOverHttpWhenUpgradesAreOn) {
    const auto file = firmware(1024, "vx35.hex");
    const auto r = flash(file, "fl35");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The packet count follows size / 512 + 1, as in FileSizesAndPacketCounts, so 1024 bytes give
    // 3.
    EXPECT_EQ(without_resends(r.out),
              "Checking device version before flashing...\n"
              "Preparing device for flashing...\n"
              "Starting bootloader mode via HTTP...\n"
              "Uploading firmware vx35.hex with size of 1024B in 3 packets\n" +
                  packet_lines(3) + "Flashing successful: True\n");
    EXPECT_TRUE(same_bytes(controller_folder("fl35") / "files" / "vx35.hex", file));

    const auto log = request_log("fl35");
    EXPECT_TRUE(has_line(log, "HTTP GET /stm.cgi?upgrade=imvdefa0"));
    EXPECT_TRUE(has_line(log, "bootloader started (http)"));
    // Upgrades are already on for fl35, so the log must show neither the re-enabling request nor a
    // UDP trigger.
    for (const auto& line : log) {
        EXPECT_FALSE(line.starts_with("HTTP GET /stm.cgi?auth=")) << "no re-enabling request expected";
        EXPECT_FALSE(line.starts_with("UDP")) << "no UDP trigger expected";
    }
}

// The relay of tools/emulator/tftp_relay.hpp, 5 ms late each way: every
// datagram still gets through, and in order.
TEST_F(FlashInLab, ATransferThroughADelayingRelayArrivesWhole) {
    // 64 KiB is 129 packets by the size rule, so a datagram lost or reordered by the relay would
    // show up in the stored bytes.
    const auto file = firmware(64 * 1024, "relayed.bin");
    const auto r = flash(file, "fldelay");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_bytes(controller_folder("fldelay") / "files" / "relayed.bin", file));
    EXPECT_TRUE(has_line(request_log("fldelay"), "bootloader started (http)"));
}

TEST_F(FlashInLab, UpgradesAreReenabledBeforeTheBootloaderCommandAndTheSecretNeverShows) {
    const auto file = firmware(700);
    const auto r = flash(file, "fllocked");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_resends(r.out),
              "Checking device version before flashing...\n"
              "Preparing device for flashing...\n"
              "Upgrade is disabled on device - trying to enable it.\n"
              "Starting bootloader mode via HTTP...\n"
              "Uploading firmware firmware.bin with size of 700B in 2 packets\n" +
                  packet_lines(2) + "Flashing successful: True\n");
    // The password must appear on neither stream, even though the log below shows that it was
    // sent.
    EXPECT_EQ(r.out.find("Kx7pQ2secret"), std::string::npos);
    EXPECT_EQ(r.err.find("Kx7pQ2secret"), std::string::npos);
    EXPECT_TRUE(same_bytes(controller_folder("fllocked") / "files" / "firmware.bin", file));

    const auto log = request_log("fllocked");
    const long enable = index_of(log, "HTTP GET /stm.cgi?auth=31Kx7pQ2secret");
    const long command = index_of(log, "HTTP GET /stm.cgi?upgrade=imvdefa0");
    ASSERT_GE(enable, 0);
    // Re-enabling must happen first: the bootloader command has to come later in the log.
    EXPECT_GT(command, enable);
    EXPECT_TRUE(has_line(log, "bootloader started (http)"));
}

TEST_F(FlashInLab, FailedReenablingShowsItsPathOnlyUpToTheSecret) {
    const auto file = firmware(100);
    const auto r = flash(file, "fllockfail");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_resends(r.out),
              "Checking device version before flashing...\n"
              "Preparing device for flashing...\n"
              "Upgrade is disabled on device - trying to enable it.\n"
              "Failed to enable bootloader via HTTP: ERROR `request`: GET http://10.77.6.21/stm.cgi?auth= "
              "Server Error\n"
              "Starting bootloader mode via UDP...\n"
              "Uploading firmware firmware.bin with size of 100B in 1 packets\n" +
                  packet_lines(1) + "Flashing successful: True\n");
    // The expected output above already shows the URL cut off right after "auth="; here the secret
    // itself is checked on both streams.
    EXPECT_EQ((r.out + r.err).find("Zu8wSecret"), std::string::npos);
    const auto log = request_log("fllockfail");
    EXPECT_TRUE(has_line(log, "HTTP GET /stm.cgi?auth=71Zu8wSecret"));
    // Once re-enabling has failed, the HTTP bootloader command is not sent at all, and the UDP
    // trigger starts the bootloader.
    EXPECT_FALSE(has_line(log, "HTTP GET /stm.cgi?upgrade=imvdefa0"));
    EXPECT_TRUE(has_line(log, "bootloader started (udp)"));
}

TEST_F(FlashInLab, OldBoardWithoutTheUpgradePageGetsTheUdpTrigger) {
    const auto file = firmware(5000);
    const auto r = flash(file, "fl25");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_resends(r.out),
              "Checking device version before flashing...\n"
              "Preparing device for flashing...\n"
              "Failed to enable bootloader via HTTP: ERROR `request`: GET http://10.77.6.12/xml/st.xml Not Found\n"
              "Starting bootloader mode via UDP...\n"
              "Uploading firmware firmware.bin with size of 5000B in 10 packets\n" +
                  packet_lines(10) + "Flashing successful: True\n");
    EXPECT_TRUE(same_bytes(controller_folder("fl25") / "files" / "firmware.bin", file));
    const auto log = request_log("fl25");
    // The emulator logs the trigger datagram with its sender, which is the host's address on the
    // flash network, and its size.
    EXPECT_TRUE(has_line(log, "UDP trigger from 10.77.6.1 (3 bytes)"));
    EXPECT_TRUE(has_line(log, "bootloader started (udp)"));
}

TEST_F(FlashInLab, RefusedLoginLeavesTheBoardUnidentifiedAndUsesTheTrigger) {
    const auto file = firmware(512);
    const auto r = flash(file, "flrefuse");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_resends(r.out),
              "Checking device version before flashing...\n"
              "Preparing device for flashing...\n"
              "Failed to enable bootloader via HTTP: ERROR `request`: GET http://10.77.6.13/xml/st.xml "
              "Authorization Error\n"
              "Starting bootloader mode via UDP...\n"
              "Uploading firmware firmware.bin with size of 512B in 2 packets\n" +
                  packet_lines(2) + "Flashing successful: True\n");
    EXPECT_TRUE(same_bytes(controller_folder("flrefuse") / "files" / "firmware.bin", file));
    const auto log = request_log("flrefuse");
    // All three identification pages were asked for, twice (attempt count).
    EXPECT_EQ(std::count(log.begin(), log.end(), "HTTP GET /st2.xml"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "HTTP GET /api/v1/read/set/?generalConfig"), 2);
    EXPECT_TRUE(has_line(log, "bootloader started (udp)"));
}

// The TFTP transfers a controller whose bootloader never came up saw: one
// client port per attempt.
std::set<std::string> tftp_attempts(const std::vector<std::string>& log) {
    std::set<std::string> ports;
    // Collecting the lines into a set first removes repeated log lines of one attempt.
    for (const auto& line : log)
        if (line.starts_with("TFTP dropped: no bootloader (opcode 2 from ")) ports.insert(line);
    std::set<std::string> senders;
    // Then the last word of each line, the sender, is kept, so the size of the result is the
    // number of distinct client ports.
    for (const auto& line : ports) senders.insert(line.substr(line.rfind(' ') + 1));
    return senders;
}

TEST_F(FlashInLab, IdentifiedOldBoardGetsOneAttempt) {
    const auto file = firmware(100);
    const auto r = flash(file, "fl25dead");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.ends_with("Flashing successful: False\n")) << r.out;
    const auto log = request_log("fl25dead");
    EXPECT_TRUE(has_line(log, "bootloader start ignored (udp)"));
    // A board identified as old gets a single TFTP attempt before the failure is reported.
    EXPECT_EQ(tftp_attempts(log).size(), 1u);
}

TEST_F(FlashInLab, UnidentifiedBoardGetsFourAttempts) {
    const auto file = firmware(100);
    const auto r = flash(file, "flrefdead");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.ends_with("Flashing successful: False\n")) << r.out;
    const auto log = request_log("flrefdead");
    EXPECT_TRUE(has_line(log, "bootloader start ignored (udp)"));
    // An unidentified board gets four, each from a new client port.
    EXPECT_EQ(tftp_attempts(log).size(), 4u);
}

TEST_F(FlashInLab, NothingAnswersAtTheAddress) {
    const auto file = firmware(100);
    const auto begin = std::chrono::steady_clock::now();
    const auto r = flash({"-f", file.string(), "-i", "10.77.6.99"});
    // steady_clock measures the whole run, including every request that timed out.
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.starts_with("Checking device version before flashing...\n"
                                  "Preparing device for flashing...\n"
                                  "Failed to enable bootloader via HTTP: ERROR `request`: GET "
                                  "http://10.77.6.99/xml/st.xml "))
        << r.out;
    EXPECT_NE(r.out.find("Starting bootloader mode via UDP...\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("Flashing successful: False\n")) << r.out;
    // Exactly this line goes to stderr; all progress stays on stdout.
    EXPECT_EQ(r.err, "Unable to connect with device. Try again.\n");
    // Bound: 7 requests of at most about 1 s (two identifications, the
    // upgrade page), then 4 TFTP attempts of at most 10 s each.
    EXPECT_LT(took, std::chrono::seconds(55));
    // The time is printed so that it shows in the test log even when the test passes.
    std::cout << "unanswered address: flash took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

TEST_F(FlashInLab, UnexpectedFailureIsOneErrorLineAndStatusTwo) {
    // A status the request layer does not turn into its own failure.
    const auto r = flash(firmware(100), "fl403");
    EXPECT_EQ(r.status, 2);
    // Not even the version-check line reaches stdout: the error line is the only output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: 403 Forbidden\n");
}

TEST_F(FlashInLab, UnusableFilesCauseNoTrafficAtAll) {
    fs::create_directories(dir_ / "folder");
    // A folder, a missing file and an empty path each fail before any request is made: status 1,
    // the usual result line, and the reason on stderr.
    for (const std::string path : {(dir_ / "folder").string(), (dir_ / "missing.bin").string(), std::string()}) {
        const auto r = flash({"-f", path, "-i", address_of("fl35")});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.out, "Flashing successful: False\n") << path;
        EXPECT_EQ(r.err, "Invalid file for flashing.\n") << path;  // why, for the user; stdout as before
    }
    // Checked for every controller of the network, since SetUp left all their logs empty.
    for (const auto& name : FLASH_CONTROLLERS) EXPECT_TRUE(request_log(name).empty()) << name;
}

TEST_F(FlashInLab, FileSizesAndPacketCounts) {
    // For example, 3 MiB + 5 is 3145733 bytes, 3145733 / 512 = 6144 whole blocks, plus one makes
    // 6145.
    const std::pair<std::size_t, long> cases[] = {{0, 1}, {511, 1}, {512, 2}, {1024, 3}, {3 * 1024 * 1024 + 5, 6145}};
    for (const auto& [size, packets] : cases) {
        // Each size gets its own file name, so the copies stored on fl35 stay apart.
        const auto file = firmware(size, "size" + std::to_string(size) + ".bin");
        const auto r = flash(file, "fl35");
        EXPECT_EQ(r.status, 0) << size << r.err;
        const auto lines = console_lines(r.out);
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], "Uploading firmware " + file.filename().string() + " with size of " +
                                std::to_string(size) + "B in " + std::to_string(packets) + " packets");
        // Every block once, in order, each ended by '\r'; the result line
        // then covers the last packet line.
        EXPECT_TRUE(without_resends(r.out).ends_with(packet_lines(packets) + "Flashing successful: True\n"))
            << size << ": " << r.out.substr(0, 300);
        EXPECT_TRUE(same_bytes(controller_folder("fl35") / "files" / file.filename(), file)) << size;
    }
}

TEST_F(FlashInLab, HttpUploadOfA40AndAPeltoBoard) {
    // These two boards take the firmware as one HTTP upload, so the output is "Uploaded" progress
    // lines, with no version check and no TFTP packets.
    for (const std::string name : {"fl40", "flpelto"}) {
        const auto file = firmware(200'000);
        const auto r = flash(file, name);
        EXPECT_EQ(r.status, 0) << name << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().rfind("Uploaded ", 0), 0u) << name << ": " << r.out;
        // 200 000 bytes shows as 195 kB, so a kB here is 1024 bytes: 200000 / 1024 ≈ 195.3, shown
        // as the whole number.
        EXPECT_EQ(lines[lines.size() - 2], "Uploaded 195/195 kB (100.0 %)") << name;
        EXPECT_EQ(lines.back(), "Flashing successful: True") << name;
        EXPECT_EQ(r.out.find("Checking device version"), std::string::npos);
        EXPECT_TRUE(same_bytes(controller_folder(name) / "upload.bin", file)) << name;

        const auto log = request_log(name);
        const long upload = index_of(log, "upload 200000 bytes");
        const long restart = index_of(log, "restart");
        ASSERT_GE(upload, 0) << name;
        // The restart has to be logged after the upload it follows.
        EXPECT_GT(restart, upload) << name;
        EXPECT_TRUE(has_line(log, "HTTP GET /api/v1/save/?restart=1"));
        EXPECT_FALSE(has_line(log, "bootloader started (http)"));
    }
}

TEST_F(FlashInLab, RefusedUploadIsAFailureWithoutRestart) {
    const auto file = firmware(5000);
    const auto r = flash(file, "fl40lock");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.ends_with("Flashing successful: False\n")) << r.out;
    const auto log = request_log("fl40lock");
    // A refused upload gets neither the emulator's restart nor the save request that asks for one.
    EXPECT_TRUE(has_line(log, "upload refused: login"));
    EXPECT_FALSE(has_line(log, "restart"));
    EXPECT_FALSE(has_line(log, "HTTP GET /api/v1/save/?restart=1"));
}

TEST_F(FlashInLab, UploadThatIsNeverAnsweredEndsInFailure) {
    const auto file = firmware(5000);
    const auto r = flash(file, "flhang");
    // vxtools has to give up on the hanging upload within the 60 s limit; being killed by the
    // runner would fail this check.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.ends_with("Flashing successful: False\n")) << r.out;
    EXPECT_FALSE(has_line(request_log("flhang"), "restart"));
}

TEST_F(FlashInLab, AWebPortServesTheWebRequestsOnly) {
    const auto file = firmware(3000, "ported.bin");
    // The port is given on the command line as part of the address.
    const auto r = flash({"-f", file.string(), "-i", address_of("flport") + ":8080"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Flashing successful: True\n")) << r.out;
    // Identified and started through port 8080; the trigger and TFTP went to the bare address.
    EXPECT_TRUE(has_line(request_log("flport"), "bootloader started (http)"));
    EXPECT_TRUE(same_bytes(controller_folder("flport") / "files" / "ported.bin", file));
}

TEST_F(FlashInLab, CtrlCDuringASingleFlashTellsTheControllerAndEndsWith130) {
    const auto file = firmware(64 * 1024, "held.bin");
    // The hold is requested before the flash starts, and the relay signals it has taken hold by
    // creating tftp-held.
    std::ofstream(controller_folder("flhold") / "tftp-hold") << 4 << '\n';
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vx::testing::ChildProcess run({"ip", "netns", "exec", vx::lab::namespace_name("host"), vx::lab::vxtools(), "flash",
                                   "-f", file.string(), "-i", address_of("flhold")},
                                  {"/dev/null", quiet, quiet});
    ::close(quiet);
    // The transfer is in flight, held by the relay at block 4.
    run.wait_until([&] { return fs::exists(controller_folder("flhold") / "tftp-held"); }, "the transfer to be held");
    ::kill(run.pid(), SIGINT);
    // 130 is 128 + 2, the number of SIGINT.
    EXPECT_EQ(run.wait(), 130);
    const auto log = request_log("flhold");
    // A TFTP error from the client shows that vxtools told the controller it was aborting instead
    // of simply going silent.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& line) { return line.starts_with("TFTP error from client"); }));
}

}  // namespace
