// Why a flash did not end with the controller on its new firmware. Every
// failure that comes from a controller, the network or a file ends a flash
// as one of these, with its message; an exception means a bug.
#pragma once

#include <string_view>

namespace vx::flash {

enum class FailureKind {
    none,                    // flashed, or skipped as asked
    file_unusable,           // no firmware file to send, or it could not be read
    address_unresolved,      // the host name does not resolve
    login_refused,           // the controller refused the login (401)
    device_refused,          // another error status from the controller (403, 503 ...)
    bad_reply,               // an answer that cannot be read (no version, not the page expected)
    bootloader_not_reached,  // no bootloader answered the transfer
    transfer_timed_out,      // the transfer started or was asked for, and the controller went silent
    device_error,            // the controller's bootloader sent an error packet
    upload_refused,          // the HTTP upload failed or was refused
    connection_failed,       // the network failed (refused, unreachable, reset)
    cancelled,               // the window's Cancel
    interrupted,             // Ctrl-C, SIGTERM, "Cancel all"
    not_back,                // did not answer again after the flash
    wrong_version,           // came back on another version than expected
    not_started,             // the run stopped before its turn: a canary failed, or too many others did
    unexpected,              // none of the above: a fault of this program
};

// "file unusable", "login refused", ... for people and scripts.
std::string_view kind_name(FailureKind kind);

}  // namespace vx::flash
