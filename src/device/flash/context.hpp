// Everything one flash owns: where its events go, its stop request, the
// values its steps share, and what it needs of the world. Two flashes with
// two contexts run side by side without seeing each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel_token.hpp"
#include "device/flash/events.hpp"
#include "device/model/device_info.hpp"
#include "device/tftp/client.hpp"

namespace vx::flash {

// The values the steps of one flash hand each other.
struct FlashValues {
    std::optional<std::int64_t> size;      // file size in bytes
    std::optional<std::int64_t> packets;   // TFTP data packet count
    std::optional<std::int64_t> uploaded;  // bytes counted by the HTTP upload
    std::optional<bool> http_upload;       // which way the firmware went, once chosen
    // What the controller said it was when the flash first asked (a single
    // flash asks within the procedure); kept for the outcome.
    std::optional<model::device_info> identified;
};

// What identifying a controller found: its record, or none when no page
// answered, or the failure the identification raised instead.
struct Identification {
    std::optional<model::device_info> info;
    std::exception_ptr failure;
};

// The part of a TFTP client that the flash uses.
class TftpUploader {
public:
    virtual ~TftpUploader() = default;
    // `stop`: an interrupt request ends the transfer between two blocks.
    virtual void upload(std::string_view remote_name, const std::filesystem::path& local_path,
                        const tftp::PacketHook& hook, const CancelToken& stop) = 0;
    virtual double socket_timeout() const = 0;  // seconds
    virtual double duration() const = 0;        // seconds, last upload
    virtual double speed() const = 0;           // kilobits per second, last upload
};

// Asks a controller what it is (the web address, login); none when no page
// answered. May raise what the request layer raises.
using IdentifyCall = std::function<std::optional<model::device_info>(
    std::string_view web_address, std::string_view username, std::string_view password, const CancelToken& stop)>;

// What a flash needs of the world, replaceable so that tests can point it
// at another port or address, or stand in for the client, the clock and
// the controller's web pages.
struct FlashEnvironment {
    // Creates the one client that serves every attempt of a flash, asking
    // for `options` in each write request.
    std::function<std::unique_ptr<TftpUploader>(const std::string& ip_address, const tftp::TransferOptions& options)>
        make_tftp_client;
    // Waits after a connection failure; an interrupt ends the wait early.
    std::function<void(std::chrono::duration<double>, const CancelToken&)> pause;
    // Where the bootloader trigger datagram goes.
    std::uint16_t trigger_port;
    IdentifyCall identify;
};

// The real TFTP client, talking to `host` at `port`. Throws UsageError for
// an option value out of its range.
std::unique_ptr<TftpUploader> make_tftp_uploader(const std::string& host, std::uint16_t port = tftp::DEFAULT_PORT,
                                                 const tftp::TransferOptions& options = {});

// The real client on port 69, a real sleep, the controllers' UDP port and
// the identification over the web interface.
FlashEnvironment standard_flash_environment();

struct FlashContext {
    explicit FlashContext(FlashEvents& receiver, FlashEnvironment environment = standard_flash_environment())
        : events(receiver), env(std::move(environment)) {}
    FlashContext(const FlashContext&) = delete;
    FlashContext& operator=(const FlashContext&) = delete;

    // Reports one event of this flash.
    void print_msg(const FlashEvent& event) { events.on_event(event); }
    // Reports a message for people.
    void say(std::string text, std::optional<std::string> level = std::nullopt) {
        print_msg(Notice{std::move(text), std::move(level)});
    }

    FlashEvents& events;
    // The only member another thread may touch while the flash runs.
    CancelToken cancel;
    FlashValues values;
    FlashEnvironment env;
    // Set when the controller was identified before this flash (a fleet
    // run): the flash uses it instead of asking again.
    std::optional<Identification> known;
    // The bare address for TFTP and the UDP trigger, when the web address
    // carries a port of its own.
    std::optional<std::string> device_ip;
    // What the TFTP client asks for in its write requests (the run's
    // options); empty: no option.
    tftp::TransferOptions tftp_options;
};

}  // namespace vx::flash
