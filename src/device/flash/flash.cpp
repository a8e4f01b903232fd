/*
 * Runs one flash of one controller on a FlashContext. run_flash checks the file and identifies the
 * controller. It then either hands over to the HTTP update, or picks an attempt count, puts the
 * controller into its bootloader and runs the TFTP upload, and between these steps it throws
 * InterruptedError once an interrupt is asked for. start_bootloader tries the web commands first
 * and falls back to the UDP trigger datagram. flash_firmware retries the upload through one client
 * up to the attempt limit, while flash_hook turns each data packet into progress events and lets a
 * cancel stop a re-sent write request.
 */
#include "device/flash/flash.hpp"

#include <system_error>

#include "common/errors.hpp"
#include "device/model/constants.hpp"
#include "device/flash/http_update.hpp"
#include "device/web/request.hpp"
#include "platform/udp_socket.hpp"

namespace vx::flash {

namespace {

namespace fs = std::filesystem;

// The bootloader commands of the 3.x web interface.
constexpr std::string_view ENABLE_UPGRADE_PREFIX = "stm.cgi?auth=";
constexpr std::string_view BOOTLOADER_COMMAND = "stm.cgi?upgrade=imvdefa0";

// Attempts allowed for the boards whose bootloader listens once only.
constexpr int OLD_BOARD_ATTEMPTS = 1;
// Used for every other board, and for a controller that could not be identified.
constexpr int DEFAULT_ATTEMPTS = 4;

void reach(FlashContext& context, Stage stage) { context.print_msg(StageReached{stage}); }

// No new step starts once an interrupt has been asked for.
void stop_if_interrupted(const FlashContext& context) {
    // Only the interrupt is checked here; a cancel is handled between upload attempts and in
    // flash_hook.
    if (context.cancel.interrupted()) throw InterruptedError();
}

// Where TFTP and the UDP trigger go: the bare address, without the web port.
std::string device_ip(const FlashContext& context, std::string_view ip_address) {
    // device_ip is set only when the web address carries a port of its own.
    return context.device_ip.value_or(std::string(ip_address));
}

// The controller's identification: the one made before this flash, when
// there is one, else asked now.
std::optional<model::device_info> identify(FlashContext& context, std::string_view ip_address,
                                           std::string_view username, std::string_view password) {
    if (context.known) {
        // A failure stored with a known identification is raised again on every call, as if this
        // flash had asked itself.
        if (context.known->failure) std::rethrow_exception(context.known->failure);
        return context.known->info;
    }
    // Without a known identification, run_flash and get_optimal_number_of_attempts each ask the
    // controller; values.identified keeps only the first answer.
    auto info = context.env.identify(ip_address, username, password, context.cancel);
    if (!context.values.identified) context.values.identified = info;
    return info;
}

bool usable_firmware_file(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error_code form makes a path that cannot be checked count as unusable instead of
    // throwing.
    return fs::is_regular_file(fs::path(path), ec) && !ec;
}

int int_field(const nlohmann::ordered_json& parsed, const char* key) {
    if (!parsed.is_object() || !parsed.contains(key)) throw MissingKeyError(key);
    const auto& value = parsed.at(key);
    // A value that is present but not an integer, such as the string "1", raises ValueError, not
    // MissingKeyError.
    if (!value.is_number_integer()) throw ValueError(std::string(key) + " is not a whole number");
    return value.get<int>();
}

std::string text_field(const nlohmann::ordered_json& parsed, const char* key) {
    if (!parsed.is_object() || !parsed.contains(key)) throw MissingKeyError(key);
    const auto& value = parsed.at(key);
    // Other values are kept as their JSON text, so the number 1234 becomes "1234".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// The failure text with every copy of `secret_path` cut back to `shown`.
std::string without_secret(std::string text, std::string_view secret_path, std::string_view shown) {
    // An empty secret would match at every position, so the text is returned unchanged.
    if (secret_path.empty()) return text;
    // The search resumes after the inserted text, so the shown prefix is never matched again.
    for (auto at = text.find(secret_path); at != std::string::npos; at = text.find(secret_path, at + shown.size()))
        text.replace(at, secret_path.size(), shown);
    return text;
}

// The web half of start_bootloader; raises what its requests raise.
void start_bootloader_via_http(FlashContext& context, std::string_view ip_address, std::string_view username,
                               std::string_view password, std::string& secret_path) {
    // The settings page must give upgrade, auth and userpass; any of them missing or malformed
    // fails the web path.
    const web::Reply settings =
        web::handle_request(model::VX_HW_35, "xml_mac", {}, ip_address, username, password,
                            /*filter_xml=*/true, /*raise_xml_parse=*/true, &context.cancel);
    if (!settings.parsed) throw MissingKeyError("parsed");
    const int upgrade = int_field(*settings.parsed, "upgrade");
    const int auth = int_field(*settings.parsed, "auth");
    const std::string userpass = text_field(*settings.parsed, "userpass");

    if (upgrade == 0) {
        context.say("Upgrade is disabled on device - trying to enable it.");
        // The enabling request is auth, then "1", then userpass after the prefix. secret_path
        // holds it only while it runs, so that if this request throws, start_bootloader can cut it
        // out of the message.
        secret_path = std::string(ENABLE_UPGRADE_PREFIX) + std::to_string(auth) + "1" + userpass;
        web::request(ip_address, secret_path, username, password, 1, &context.cancel);
        secret_path.clear();
    }
    context.say("Starting bootloader mode via HTTP...");
    // The bootloader command goes out whether or not upgrade had to be enabled first.
    web::request(ip_address, BOOTLOADER_COMMAND, username, password, 1, &context.cancel);
}

void send_bootloader_trigger(std::string_view ip_address, std::uint16_t trigger_port) {
    // One datagram is sent and no reply is awaited.
    platform::UdpSocket socket;
    socket.connect(platform::Endpoint{std::string(ip_address), trigger_port});
    socket.send(model::VX_UDP_BOOTLOADER_MSG);
}

}  // namespace

std::int64_t packet_count(std::uintmax_t size, std::size_t block_size) {
    // The last block is short or empty: 1000 bytes at 512 gives 2 packets, and exactly 1024 bytes
    // gives 3, the third one empty.
    return static_cast<std::int64_t>(size / block_size) + 1;
}

flash_result run_flash(FlashContext& context, std::string_view firmware_path, std::string_view ip_address,
                       std::string_view username, std::string_view password) {
    // This check comes before any network traffic.
    if (!usable_firmware_file(firmware_path))
        return failed_result(FailureKind::file_unusable, LEVEL_ERROR, MSG_INVALID_FILE);

    reach(context, Stage::identifying);
    const auto version_info = identify(context, ip_address, username, password);
    stop_if_interrupted(context);
    // A controller that could not be identified goes the TFTP way.
    context.values.http_upload = version_info && version_info->needs_http_update();
    if (*context.values.http_upload)
        return update_firmware_via_http(context, firmware_path, ip_address, username, password);

    const int attempts = get_optimal_number_of_attempts(context, ip_address, username, password);
    stop_if_interrupted(context);
    reach(context, Stage::starting_bootloader);
    context.say("Preparing device for flashing...");
    // The result is not used: start_bootloader returns true on both of its paths.
    start_bootloader(context, ip_address, username, password);
    stop_if_interrupted(context);
    // TFTP goes to the bare address, never to the web port.
    return flash_firmware(context, device_ip(context, ip_address), std::string(firmware_path), attempts);
}

int attempts_for(const std::optional<model::device_info>& version_info) {
    // Hardware 2.0 and 2.5 get a single attempt.
    if (version_info &&
        (version_info->hw_version == model::VX_HW_20 || version_info->hw_version == model::VX_HW_25))
        return OLD_BOARD_ATTEMPTS;
    return DEFAULT_ATTEMPTS;
}

int get_optimal_number_of_attempts(FlashContext& context, std::string_view ip_address, std::string_view username,
                                   std::string_view password) {
    context.say("Checking device version before flashing...");
    return attempts_for(identify(context, ip_address, username, password));
}

bool start_bootloader(FlashContext& context, std::string_view ip_address, std::string_view username,
                      std::string_view password) {
    // It is declared outside the try so that it still holds the request text when the inner
    // function throws.
    std::string secret_path;  // the request that carries the device's secret, while it runs
    std::optional<std::string> failure;
    // Only these three kinds of failure lead to the UDP fallback; any other exception leaves
    // start_bootloader unchanged.
    try {
        start_bootloader_via_http(context, ip_address, username, password, secret_path);
    } catch (const TaskError& e) {
        failure = e.text();
    } catch (const MissingKeyError& e) {
        failure = e.what();
    } catch (const ValueError& e) {
        failure = e.what();
    }
    if (!failure) return true;

    // The device's secret is cut back to the prefix, so "...stm.cgi?auth=71abc..." is shown as
    // "...stm.cgi?auth=...".
    context.say("Failed to enable bootloader via HTTP: " + without_secret(*failure, secret_path, ENABLE_UPGRADE_PREFIX),
                std::string(LEVEL_ERROR));
    // An interrupt that arrived during the web attempt stops the flash before the trigger is sent.
    stop_if_interrupted(context);
    context.say("Starting bootloader mode via UDP...");
    send_bootloader_trigger(device_ip(context, ip_address), context.env.trigger_port);
    return true;
}

flash_result flash_firmware(FlashContext& context, std::string_view ip_address, const std::string& firmware_path,
                            int attempts_limit) {
    const fs::path path(firmware_path);
    const std::string remote_name = path.filename().string();
    const std::uintmax_t size = fs::file_size(path);
    // Counted at the block size asked for: the device has not answered yet.
    // Its first data packet says what it granted (see flash_hook).
    const std::int64_t packets = packet_count(size, context.tftp_options.block_size.value_or(tftp::BLOCK_SIZE));
    context.values.size = static_cast<std::int64_t>(size);
    context.values.packets = packets;
    reach(context, Stage::uploading);
    context.say("Uploading firmware " + remote_name + " with size of " + std::to_string(size) + "B in " +
                std::to_string(packets) + " packets");

    // One client serves every attempt, so duration and speed describe the attempt that succeeded.
    auto client = context.env.make_tftp_client(std::string(ip_address), context.tftp_options);
    const tftp::PacketHook hook = [&context](const tftp::Packet& packet) { flash_hook(context, packet); };
    int failed_attempts = 0;
    bool uploaded = false;
    bool cancelled = false;
    // What ended the last failed attempt: silence, or nobody there at all.
    FailureKind last_failure = FailureKind::transfer_timed_out;
    while (failed_attempts < attempts_limit && !uploaded) {
        // A cancel is checked before each attempt, so it stops the retries but does not break into
        // a transfer already running.
        if (context.cancel.cancelled()) {
            cancelled = true;
            break;
        }
        try {
            client->upload(remote_name, path, hook, context.cancel);
            uploaded = true;
        } catch (const TftpTimeoutError&) {
            // A timeout retries at once, while a connection failure first waits one socket
            // timeout.
            ++failed_attempts;
            last_failure = FailureKind::transfer_timed_out;
        } catch (const ConnectionError&) {  // address resolution failures included
            ++failed_attempts;
            last_failure = FailureKind::bootloader_not_reached;
            context.env.pause(std::chrono::duration<double>(client->socket_timeout()), context.cancel);
        } catch (const FlashCancelledException&) {
            cancelled = true;
            break;
        }
    }

    // A cancel is reported at info level, not as an error.
    if (cancelled) return failed_result(FailureKind::cancelled, LEVEL_INFO, MSG_CANCELLED);
    if (!uploaded) return failed_result(last_failure, LEVEL_ERROR, MSG_NO_CONNECTION);
    return uploaded_result(firmware_path, client->duration(), client->speed());
}

void flash_hook(FlashContext& context, const tftp::Packet& packet) {
    // Write requests are only checked for a cancel, and they produce no progress.
    if (packet.opcode == tftp::OP_WRQ) {
        if (context.cancel.cancelled()) throw FlashCancelledException();
        return;
    }
    if (packet.opcode != tftp::OP_DATA) return;

    // The block's place in the file: block numbers wrap above 65535 blocks.
    const auto block = static_cast<std::int64_t>(packet.block_index ? packet.block_index : packet.blocknumber);
    // Each transfer counts at the block size it runs with: the size asked
    // for, a smaller one the device granted, or 512 from a device that
    // ignored or refused the option.
    if (block == 1 && context.values.size)
        context.values.packets = packet_count(static_cast<std::uintmax_t>(*context.values.size), packet.block_size);
    const std::int64_t packets = context.values.packets.value_or(0);
    // Each attempt that reaches block 1 sends TransferStarted again, and every data packet sent,
    // resends included, reports progress.
    if (block == 1) context.print_msg(TransferStarted{packets, Unit::packets});
    context.print_msg(TransferProgress{block, packets, Unit::packets});
}

}  // namespace vx::flash
