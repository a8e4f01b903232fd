// Everything one flash owns: where its messages go, its stop request, the
// values its steps share, and what it needs of the world. Two flashes with
// two contexts run side by side without seeing each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cancel_token.hpp"
#include "device/flash/progress.hpp"
#include "device/tftp/client.hpp"

namespace vx::flash {

// The values the steps of one flash hand each other.
struct FlashValues {
    std::optional<std::int64_t> size;      // file size in bytes
    std::optional<std::int64_t> packets;   // TFTP data packet count
    std::optional<std::int64_t> uploaded;  // bytes counted by the HTTP upload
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

// What the TFTP path needs of the world, replaceable so that tests can point
// it at another port or address, or stand in for the client and the clock.
struct FlashEnvironment {
    // Creates the one client that serves every attempt of a flash.
    std::function<std::unique_ptr<TftpUploader>(const std::string& ip_address)> make_tftp_client;
    // Waits after a connection failure.
    std::function<void(std::chrono::duration<double>)> pause;
    // Where the bootloader trigger datagram goes.
    std::uint16_t trigger_port;
};

// The real TFTP client, talking to `host` at `port`.
std::unique_ptr<TftpUploader> make_tftp_uploader(const std::string& host, std::uint16_t port = tftp::DEFAULT_PORT);

// The real client on port 69, a real sleep and the controllers' UDP port.
FlashEnvironment standard_flash_environment();

struct FlashContext {
    explicit FlashContext(ProgressSink& progress, FlashEnvironment environment = standard_flash_environment())
        : sink(progress), env(std::move(environment)) {}
    FlashContext(const FlashContext&) = delete;
    FlashContext& operator=(const FlashContext&) = delete;

    // Reports one step of this flash.
    void print_msg(const ProgressMessage& msg) { sink.put(msg); }

    ProgressSink& sink;
    // The only member another thread may touch while the flash runs.
    CancelToken cancel;
    FlashValues values;
    FlashEnvironment env;
};

}  // namespace vx::flash
