/*
 * Builds the fixed texts that a run's outcomes show, and a transport's name.
 */
#include "device/flash/outcome.hpp"

#include <cmath>
#include <sstream>

namespace vx::flash {

namespace {

// Whole seconds without a fraction, others as given: "120", "0.5".
std::string seconds_text(double seconds) {
    std::ostringstream text;
    // The cast writes a large whole number in full. For example, 1234567 gives "1234567" rather
    // than the stream's default "1.23457e+06"; a fraction keeps the stream's default form, so 0.5
    // gives "0.5".
    if (seconds == std::floor(seconds)) text << static_cast<long long>(seconds);
    else text << seconds;
    return text.str();
}

}  // namespace

// Any value other than tftp gives "http".
std::string_view transport_name(Transport transport) { return transport == Transport::tftp ? "tftp" : "http"; }

std::string not_back_text(double seconds) { return "did not come back within " + seconds_text(seconds) + " s"; }

std::string wrong_version_text(std::string_view got, std::string_view want) {
    return "came back on " + std::string(got) + ", expected " + std::string(want);
}

std::string back_text(std::string_view version) { return "came back on " + std::string(version); }

std::string would_flash_text(const std::filesystem::path& file, const std::optional<std::string>& version) {
    // Keeps only the file name: "/srv/fw/vx35-1.20.bin" with version "1.20" gives "would flash
    // vx35-1.20.bin (1.20)".
    return "would flash " + file.filename().string() + (version ? " (" + *version + ")" : "");
}

}  // namespace vx::flash
