/*
 * Uploads a firmware file to a controller by an HTTP POST, then asks the controller to save and
 * restart. update_firmware_via_http opens the file, stores its size and a zero "uploaded" count in
 * the context's values, and streams the file through counting_reader, which checks for an
 * interrupt before each read and reports progress. The upload's status is checked before the
 * restart request is sent. Any std::exception other than InterruptedError becomes a failed result,
 * and upload_failure_kind picks its kind from the exception's type.
 */
#include "device/flash/http_update.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/errors.hpp"
#include "device/web/request.hpp"
#include "platform/os_error.hpp"

namespace vx::flash {

namespace {

std::string device_url(std::string_view ip_address, std::string_view path) {
    return "http://" + std::string(ip_address) + "/" + std::string(path);
}

// Only the interrupt request is checked; a cancel request does not stop the upload.
void check_interrupt(const FlashContext& context) {
    if (context.cancel.interrupted()) throw InterruptedError();
}

// The file that cannot be opened, the network, or the controller's refusal.
FailureKind upload_failure_kind(const std::exception_ptr& failure) {
    // Rethrowing the stored exception is how its dynamic type gets matched. File errors, whether
    // from the stream or the filesystem, come first; anything that is neither a file error nor a
    // ConnectionError counts as the controller's refusal.
    try {
        std::rethrow_exception(failure);
    } catch (const FileError&) {
        return FailureKind::file_unusable;
    } catch (const std::filesystem::filesystem_error&) {
        return FailureKind::file_unusable;
    } catch (const ConnectionError&) {
        return FailureKind::connection_failed;
    } catch (...) {
        return FailureKind::upload_refused;
    }
}

}  // namespace

http::BodyReader counting_reader(FlashContext& context, http::BodyReader read) {
    // The lambda holds `context` by reference, so the context must outlive every use of the
    // reader. It counts the size of the buffer asked for, not the bytes `got`.
    return [&context, read = std::move(read)](std::span<char> buffer) -> std::size_t {
        check_interrupt(context);
        const std::size_t got = read(buffer);
        FlashValues& values = context.values;
        const std::int64_t size = values.size.value_or(0);
        // The cap keeps the last, short read from overshooting. For example, with a size of 1000
        // and a 4096-byte buffer, the first call reports 1000 of 1000. With no size stored,
        // value_or(0) holds the count at 0.
        std::int64_t uploaded = values.uploaded.value_or(0) + static_cast<std::int64_t>(buffer.size());
        if (uploaded > size) uploaded = size;
        values.uploaded = uploaded;
        context.print_msg(TransferProgress{uploaded, size, Unit::bytes});
        return got;
    };
}

flash_result update_firmware_via_http(FlashContext& context, std::string_view firmware_path,
                                      std::string_view ip_address, std::string_view username,
                                      std::string_view password) {
    try {
        const std::string path(firmware_path);
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            const int error = errno;
            throw FileError(platform::os_error_text("cannot open " + path, error));
        }
        // file_size raises filesystem_error on failure, which the catch below maps to
        // file_unusable.
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        context.values.size = size;
        context.values.uploaded = 0;
        context.print_msg(StageReached{Stage::uploading});
        context.print_msg(TransferStarted{size, Unit::bytes});

        // A controller's answers are small: the bound of every exchange with one.
        http::Request upload;
        upload.max_reply_bytes = web::MAX_REPLY_BYTES;
        upload.method = "POST";
        upload.url = device_url(ip_address, UPLOAD_PATH);
        upload.auth = http::BasicAuth{std::string(username), std::string(password)};
        upload.headers.push_back({"Content-Type", std::string(UPLOAD_CONTENT_TYPE)});
        upload.connect_timeout = UPLOAD_CONNECT_TIMEOUT;
        upload.stall_timeout = UPLOAD_STALL_TIMEOUT;
        // The reader reads `file`, a local that lives until this function returns, which is after
        // perform has finished with it.
        upload.body_reader = counting_reader(context, http::read_from(file));
        // Also while the body waits in the socket for the controller to read it.
        upload.on_progress = [&context](const http::Progress&) { check_interrupt(context); };
        upload.body_size = static_cast<std::uint64_t>(size);
        const http::Response uploaded = http::perform(upload);
        // A refused login or a rejected image must not pass for a flashed
        // board, and the board is not told to restart into it.
        uploaded.raise_for_status();

        context.print_msg(StageReached{Stage::restarting});
        http::Request restart = web::controller_request();
        restart.url = device_url(ip_address, SAVE_AND_RESTART_PATH);
        restart.connect_timeout = UPLOAD_CONNECT_TIMEOUT;
        restart.stall_timeout = UPLOAD_STALL_TIMEOUT;
        // Only a raised failure of this request turns the flash into an error; the rate below uses
        // the upload's elapsed time alone.
        http::perform(restart);

        const double seconds = uploaded.elapsed.count();
        // Kilobits per second at 1024 bytes per kilobyte. For example, 2,097,152 bytes in 16 s
        // gives 2048 × 8 / 16 = 1024. An elapsed time of zero gives 0 rather than a division by
        // zero.
        const double kbps = seconds > 0 ? static_cast<double>(size) / 1024.0 * 8.0 / seconds : 0.0;
        return uploaded_result(path, seconds, kbps);
    } catch (const InterruptedError&) {
        throw;
    } catch (const std::exception& failure) {
        return failed_result(upload_failure_kind(std::current_exception()), LEVEL_ERROR,
                             upload_error_text(failure.what()));
    }
}

}  // namespace vx::flash
