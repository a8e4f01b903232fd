// Every failure kind of the program, named after what it means.
//
// All derive from vx::Error so a front end can catch "anything of ours" in one
// place. Layers raise only the kinds listed in their own section; a kind is
// moved up here rather than declared twice.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace vx {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- lookups

// A key looked up in a table or a record is not there. what() is the key in
// single quotes, which is how the flash procedure shows it.
struct MissingKeyError : Error {
    explicit MissingKeyError(std::string k) : Error("'" + k + "'"), key(std::move(k)) {}
    std::string key;
};

// Text that cannot be read as the number it should hold, or a body that is
// not valid JSON text.
struct ValueError : Error {
    using Error::Error;
};

// An option value the command line cannot use (out of range, not a number,
// options that exclude each other). Caught before anything is sent.
struct UsageError : Error {
    using Error::Error;
};

// ------------------------------------------------------ networking (OS level)

// A UDP socket could not be created, bound or used (discovery, trigger).
struct SocketError : Error {
    using Error::Error;
};

// The connection family: refused, reset, aborted, unreachable, broken pipe.
struct ConnectionError : Error {
    using Error::Error;
};

// No reply to the connection attempt in time. A connection failure too.
struct ConnectTimeoutError : ConnectionError {
    using ConnectionError::ConnectionError;
};

// A host name could not be resolved.
struct AddressResolutionError : ConnectionError {
    using ConnectionError::ConnectionError;
};

// A network interface the user named is unknown or has no IPv4 address.
struct UnknownInterfaceError : Error {
    using Error::Error;
};

// --------------------------------------------------------------------- HTTP

// No valid URL can be formed (empty host, malformed port).
struct InvalidUrlError : Error {
    using Error::Error;
};

// A final reply with status 400 to 599. what() is "<code> <reason>".
struct HttpStatusError : Error {
    HttpStatusError(int code, std::string reason_phrase)
        : Error(std::to_string(code) + (reason_phrase.empty() ? "" : " " + reason_phrase)),
          status(code),
          reason(std::move(reason_phrase)) {}
    int status;
    std::string reason;
};

// Any other failure of an established exchange: a reply that stalls, breaks
// off, or cannot be read; TLS failures; a local file that cannot be read.
struct HttpTransferError : Error {
    using Error::Error;
};

// A reply larger than the request allows: the peer is cut off rather than
// kept in memory or on disk.
struct ReplyTooLargeError : HttpTransferError {
    using HttpTransferError::HttpTransferError;
};

// A request that ran past its overall deadline, however steadily bytes
// still came, or that moved too few bytes for too long.
struct RequestDeadlineError : HttpTransferError {
    using HttpTransferError::HttpTransferError;
};

// ------------------------------------------------------- device requests

// The failure of one device request: which task failed, and how.
struct TaskError : Error {
    TaskError(std::string task_name, std::string msg, std::optional<std::string> extra = std::nullopt)
        : Error("ERROR `" + task_name + "`: " + msg),
          name(std::move(task_name)),
          message(std::move(msg)),
          details(std::move(extra)) {}
    std::string name;
    std::string message;
    std::optional<std::string> details;
    // "ERROR `{name}`: {message}"
    std::string text() const { return what(); }
};

// --------------------------------------------------------------------- TFTP

// The TFTP protocol failure: a malformed packet, or an error packet from the
// peer (then code holds its error code).
struct TftpProtocolError : Error {
    explicit TftpProtocolError(std::string msg, std::optional<int> error_code = std::nullopt)
        : Error(std::move(msg)), code(error_code) {}
    std::optional<int> code;
};

// The peer stopped answering and the re-sends are used up.
struct TftpTimeoutError : Error {
    using Error::Error;
};

// A programming error caught by the codec (a mode other than "octet").
struct TftpAssertionError : Error {
    using Error::Error;
};

// Text that must be ASCII is not (encoding or decoding side).
struct TextEncodingError : Error {
    using Error::Error;
};
struct TextDecodingError : Error {
    using Error::Error;
};

// A packet whose structure cannot be decoded at all.
struct DecodingError : Error {
    using Error::Error;
};

// -------------------------------------------------------------------- files

// A local file that cannot be opened, read or written: what() says which
// and why ("cannot open fw.bin: No such file or directory").
struct FileError : Error {
    using Error::Error;
};

// -------------------------------------------------------------------- flash

// Base of the flash procedure's own failures; never raised by itself.
struct FlashException : Error {
    using Error::Error;
};

// A cancel request seen during a TFTP upload. Carries no text.
struct FlashCancelledException : FlashException {
    FlashCancelledException() : FlashException("") {}
};

// An interrupt request (CancelToken::interrupt) ended a transfer in flight:
// a TFTP upload between two blocks, or an HTTP upload while it sends.
struct InterruptedError : Error {
    InterruptedError() : Error("interrupted") {}
};

// ----------------------------------------------------------------- firmware

// A firmware folder's manifest that cannot be used: missing, unreadable, not
// JSON, or naming a file outside its folder. what() names the manifest.
struct ManifestError : Error {
    using Error::Error;
};

// -------------------------------------------------------------------- fleet

// A list of controllers to flash that cannot be used: a file that cannot be
// read, a line that is no address, a list without a controller. what() names
// the file and, where there is one, the line: "hosts.txt:3: ...".
struct TargetListError : Error {
    using Error::Error;
};

}  // namespace vx
