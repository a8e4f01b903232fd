/*
 * Supplies the standard FlashEnvironment: a factory that wraps a real TFTP client for a given
 * address behind the TftpUploader interface, a sleep that blocks the calling thread, and the
 * controller's UDP port.
 */
#include "device/flash_context.hpp"

#include <thread>

#include "device/constants.hpp"

namespace vx {

namespace {

namespace fs = std::filesystem;

class RealTftpClient final : public TftpUploader {
public:
    explicit RealTftpClient(const std::string& ip_address) : client_(ip_address) {}
    void upload(std::string_view remote_name, const fs::path& local_path, const tftp::packet_hook& hook,
                const CancelToken& stop) override {
        // The token's address is handed on, so an interrupt of the run can reach this transfer.
        client_.upload(remote_name, local_path, hook, &stop);
    }
    double socket_timeout() const override { return client_.socket_timeout(); }
    double duration() const override { return client_.duration(); }
    double speed() const override { return client_.speed(); }

private:
    tftp::client client_;
};

}  // namespace

FlashEnvironment standard_flash_environment() {
    return FlashEnvironment{
        [](const std::string& ip) -> std::unique_ptr<TftpUploader> { return std::make_unique<RealTftpClient>(ip); },
        [](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); },
        VX_UDP_PORT,
    };
}

}  // namespace vx
