/*
 * Emulates a controller's restart after a firmware flash: its "after_flash" settings decide how
 * long it stays unreachable, whether it returns, and which version it reports afterwards. Callers
 * mark entering the bootloader and finishing a flash; away_after_flash and version_after_flash
 * then answer from that state. All of it sits in one process-wide struct behind one mutex, and
 * when no settings were loaded the marks are ignored.
 */
#include "after_flash.hpp"

#include <chrono>
#include <mutex>

#include "flash_side.hpp"

namespace vx::emulator {

namespace {

using Clock = std::chrono::steady_clock;

// One controller per process: its restart state lives here.
struct AfterFlash {
    std::mutex mutex;
    bool configured = false;
    std::chrono::milliseconds away{0};
    std::optional<std::string> new_version;
    bool never_back = false;
    bool in_bootloader = false;
    bool flashed = false;
    Clock::time_point back_at{};
};

AfterFlash& state() {
    static AfterFlash s;
    return s;
}

}  // namespace

void init_after_flash(const nlohmann::json& controller) {
    const auto flash = controller.value("flash", nlohmann::json::object());
    // A missing or non-object "flash", or no "after_flash", leaves the state unconfigured.
    if (!flash.is_object() || !flash.contains("after_flash")) return;
    const auto& settings = flash["after_flash"];
    AfterFlash& s = state();
    std::lock_guard lock(s.mutex);
    s.configured = true;
    s.away = std::chrono::milliseconds(settings.value("away_ms", 0));
    const std::string fault = settings.value("fault", "");
    // "never_back" keeps the device away for good; "old_version" leaves new_version unset, so no
    // new version is reported.
    s.never_back = fault == "never_back";
    if (settings.contains("sw_version") && fault != "old_version")
        s.new_version = settings["sw_version"].get<std::string>();
}

void bootloader_entered() {
    AfterFlash& s = state();
    std::lock_guard lock(s.mutex);
    if (s.configured) s.in_bootloader = true;
}

void firmware_flashed() {
    AfterFlash& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.configured) return;
        s.in_bootloader = false;
        s.flashed = true;
        // Example: away_ms 5000 makes the device unreachable for 5 s after the flash.
        s.back_at = Clock::now() + s.away;
    }
    // The event is logged after the lock is released.
    log_event("restart after flash");
}

// Clears the flash marks but keeps the configuration.
void reset_after_flash() {
    AfterFlash& s = state();
    std::lock_guard lock(s.mutex);
    s.in_bootloader = false;
    s.flashed = false;
}

bool away_after_flash() {
    AfterFlash& s = state();
    std::lock_guard lock(s.mutex);
    // Inside the bootloader the device always counts as away; after a flash, until back_at unless
    // never_back.
    if (s.in_bootloader) return true;
    if (!s.flashed) return false;
    return s.never_back || Clock::now() < s.back_at;
}

std::optional<std::string> version_after_flash() {
    AfterFlash& s = state();
    std::lock_guard lock(s.mutex);
    // Before any flash there is no version; afterwards the configured one, which may be none.
    if (!s.flashed) return std::nullopt;
    return s.new_version;
}

}  // namespace vx::emulator
