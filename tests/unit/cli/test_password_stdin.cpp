/*
 * Tests reading a password from an input stream, first by calling read_password on string streams
 * and then by running the built vxtools binary against an emulated controller. read_password keeps
 * the first line with its "\n" or "\r\n" removed and leaves every other character as it is, and an
 * empty first line throws UsageError. For the program tests, run writes the input to an InputFile
 * and gives that file's path to run_to_end as the child's input. Exit status 0 means identified, 1
 * means the controller refused, and 2 means a usage error whose reason appears on stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/password_stdin.hpp"
#include "common/errors.hpp"
#include "support/child_process.hpp"
#include "support/emulator.hpp"

namespace {

TEST(PasswordFromInput, TheFirstLineWithoutItsLineEnd) {
    // Each pair is the raw stream and the password expected back, so "first\nsecond\n" yields only
    // "first".
    const std::pair<const char*, const char*> cases[] = {
        {"Site-Secret\n", "Site-Secret"},
        {"Site-Secret", "Site-Secret"},                // no line end at all
        {"Site-Secret\r\n", "Site-Secret"},            // written on Windows
        {"first\nsecond\n", "first"},                  // the rest is not the password
        {" spaced  out \t\n", " spaced  out \t"},      // blanks belong to it
        {"-p $HOME ~ 'x'\n", "-p $HOME ~ 'x'"},        // nothing is expanded
    };
    for (const auto& [input, password] : cases) {
        std::istringstream in(input);
        EXPECT_EQ(vx::cli::read_password(in), password) << input;
    }
}

TEST(PasswordFromInput, NoPasswordIsAUsageError) {
    // The last input checks that only the first line counts: an empty first line is refused even
    // when a later line holds text.
    for (const char* input : {"", "\n", "\r\n", "\nsecond line\n"}) {
        std::istringstream in(input);
        EXPECT_THROW(vx::cli::read_password(in), vx::UsageError) << '"' << input << '"';
    }
}

}  // namespace

// The program itself, against an emulated controller whose password is not
// the factory one: only the password read from standard input lets it in.
namespace {

using vx::testing::Emulator;

// This differs from the factory password, so a successful identify shows that the program used
// what standard input gave it.
constexpr const char* site_password = "Site-Secret-4711";

// VX_BINARY_DIR must expand to a string literal, because it is joined to "/vxtools" by
// adjacent-literal concatenation.
std::string vxtools() { return VX_BINARY_DIR "/vxtools"; }

// The Emulator accepts these web credentials, and its generation and sw_version reappear in
// identify's "VX HW 3.5 SW 1.16" line.
nlohmann::json controller() {
    return {{"generation", "3.5"}, {"sw_version", "1.16"}, {"mac", "00:04:A3:11:22:33"}, {"name", "Office"},
            {"web", {{"username", "admin"}, {"password", site_password}}}};
}

// A file holding `text`, removed with its owner.
class InputFile {
public:
    // The path depends only on the process id, so every InputFile in this process names the same
    // file; run makes one per call and removes it when the call returns.
    explicit InputFile(const std::string& text)
        : path_(std::filesystem::temp_directory_path() / ("vxh-password-" + std::to_string(::getpid()))) {
        // Binary mode writes the bytes unchanged, so a "\r\n" reaches the program as written. The
        // temporary stream flushes and closes at the end of this statement.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~InputFile() { std::filesystem::remove(path_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

vx::testing::ChildResult run(const std::vector<std::string>& args, const std::string& input) {
    InputFile file(input);
    std::vector<std::string> argv{vxtools()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The file must outlive run_to_end, because the child reads it as its input.
    return vx::testing::run_to_end(argv, std::chrono::seconds(20), file.path());
}

TEST(PasswordStdinOption, IdentifiesWithThePasswordReadFromStandardInput) {
    Emulator device(controller());
    const auto done = run({"identify", "-i", device.address(), "--password-stdin"}, std::string(site_password) + "\n");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "VX HW 3.5 SW 1.16\n");

    // Exit 1 for a wrong password is a refusal by the controller, which is kept distinct from
    // status 2 for usage errors.
    const auto refused = run({"identify", "-i", device.address(), "--password-stdin"}, "not-the-password\n");
    EXPECT_EQ(refused.status, 1) << refused.err;
}

TEST(PasswordStdinOption, BadCombinationsAreUsageErrorsThatSendNothing) {
    Emulator device(controller());
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string reason;  // in the one-line message
    };
    const Case cases[] = {
        {{"identify", "-i", device.address(), "--password-stdin"}, "", "holds no password"},
        {{"identify", "-i", device.address(), "--password-stdin"}, "\n", "holds no password"},
        {{"identify", "-i", device.address(), "--password-stdin", "-p", "x"}, "pw\n", "cannot both give"},
        {{"flash", "-f", "/dev/null", "-i", device.address(), "--password-stdin"}, "", "holds no password"},
        {{"flash", "-f", "/dev/null", "-i", device.address(), "--password-stdin", "-p", "x"}, "pw\n", "cannot both give"},
        {{"flash", "-f", "/dev/null", "--targets", "-", "--password-stdin"}, "pw\n127.0.0.1\n", "--targets -"},
    };
    for (const auto& c : cases) {
        const auto done = run(c.args, c.input);
        EXPECT_EQ(done.status, 2) << c.args.back() << ": " << done.err;
        EXPECT_NE(done.err.find(c.reason), std::string::npos) << done.err;
    }
    // An empty emulator log shows that every usage error was raised before any request reached the
    // controller.
    EXPECT_TRUE(device.log_lines().empty());
}

}  // namespace
