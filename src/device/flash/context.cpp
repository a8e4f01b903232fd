/*
 * Provides the real parts behind a flash's replaceable environment: an uploader that passes every
 * call to a tftp::Client, a factory for it, and the standard FlashEnvironment that joins the
 * client on the default TFTP port, an interruptible pause, the controllers' UDP port and the web
 * identification.
 */
#include "device/flash/context.hpp"

#include "device/model/constants.hpp"
#include "device/web/read_version.hpp"

namespace vx::flash {

namespace {

namespace fs = std::filesystem;

class RealTftpClient final : public TftpUploader {
public:
    // The client runs with default timing; only the write-request options come from the caller.
    RealTftpClient(const std::string& host, std::uint16_t port, const tftp::TransferOptions& options)
        : client_(host, port, tftp::Timing{}, options) {}
    void upload(std::string_view remote_name, const fs::path& local_path, const tftp::PacketHook& hook,
                const CancelToken& stop) override {
        // The token is passed by address so that an interrupt can end the transfer between blocks.
        client_.upload(remote_name, local_path, hook, &stop);
    }
    double socket_timeout() const override { return client_.socket_timeout(); }
    double duration() const override { return client_.duration(); }
    double speed() const override { return client_.speed(); }

private:
    tftp::Client client_;
};

}  // namespace

std::unique_ptr<TftpUploader> make_tftp_uploader(const std::string& host, std::uint16_t port,
                                                 const tftp::TransferOptions& options) {
    return std::make_unique<RealTftpClient>(host, port, options);
}

FlashEnvironment standard_flash_environment() {
    // The members follow FlashEnvironment's order. The pause waits on the token, so an interrupt
    // cuts short the wait after a connection failure.
    return FlashEnvironment{
        [](const std::string& ip, const tftp::TransferOptions& options) {
            return make_tftp_uploader(ip, tftp::DEFAULT_PORT, options);
        },
        [](std::chrono::duration<double> time, const CancelToken& stop) { stop.wait_for_interrupt(time); },
        model::VX_UDP_PORT,
        [](std::string_view web_address, std::string_view username, std::string_view password,
           const CancelToken& stop) { return web::read_version(web_address, username, password, &stop); },
    };
}

}  // namespace vx::flash
