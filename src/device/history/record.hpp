// One flash as the history keeps it, and the table of its fields that the
// database, the JSON and the CSV writers all go through.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::history {

// The values of `outcome`.
inline constexpr std::string_view OUTCOME_FLASHED = "flashed";
inline constexpr std::string_view OUTCOME_SKIPPED = "skipped";
inline constexpr std::string_view OUTCOME_FAILED = "failed";
inline constexpr std::string_view OUTCOME_INTERRUPTED = "interrupted";
inline constexpr std::string_view OUTCOME_NOT_STARTED = "not started";

// The values of `transport` and `source`.
inline constexpr std::string_view TRANSPORT_TFTP = "tftp";
inline constexpr std::string_view TRANSPORT_HTTP = "http";
inline constexpr std::string_view SOURCE_CLI = "cli";
inline constexpr std::string_view SOURCE_WINDOW = "window";

// Never a password: nothing here may hold one.
struct FlashRecord {
    std::optional<std::int64_t> id;  // given by the database; empty in a record to append
    std::string run_id;              // shared by the controllers of one run
    std::string started_at;          // UTC, "2024-05-01T12:34:56Z" (utc_timestamp)
    std::string ended_at;
    std::optional<std::string> ip_address;
    std::optional<std::string> host_name;  // as the user gave it, when not an address
    std::optional<std::string> name;
    std::optional<std::string> mac_address;
    std::optional<std::string> device;
    std::optional<std::string> hw_version;
    std::optional<std::string> fw_tag;
    std::optional<std::string> sw_version_before;
    std::optional<std::string> sw_version_after;
    std::string firmware_file;  // as given
    std::optional<std::string> firmware_sha256;
    std::optional<std::int64_t> firmware_size;
    std::optional<std::string> transport;  // TRANSPORT_TFTP or TRANSPORT_HTTP
    std::string outcome;                   // one of the OUTCOME_ values
    std::optional<std::string> message;
    std::optional<double> duration_s;
    std::string program_version;
    std::optional<std::string> os_user;
    std::string source;  // SOURCE_CLI or SOURCE_WINDOW
    bool operator==(const FlashRecord&) const = default;
};

// True for the outcomes of a flash that did not succeed: failed,
// interrupted, not started.
bool is_failure(std::string_view outcome);

// A member of FlashRecord by its kind of value.
using TextMember = std::string FlashRecord::*;
using OptionalTextMember = std::optional<std::string> FlashRecord::*;
using IntegerMember = std::optional<std::int64_t> FlashRecord::*;
using RealMember = std::optional<double> FlashRecord::*;

struct Field {
    std::string_view name;  // the column, the JSON member and the CSV header
    std::variant<TextMember, OptionalTextMember, IntegerMember, RealMember> member;
};

// Every field in the order in which the record is written out.
inline constexpr std::array<Field, 23> FIELDS{{
    {"id", &FlashRecord::id},
    {"run_id", &FlashRecord::run_id},
    {"started_at", &FlashRecord::started_at},
    {"ended_at", &FlashRecord::ended_at},
    {"ip_address", &FlashRecord::ip_address},
    {"host_name", &FlashRecord::host_name},
    {"name", &FlashRecord::name},
    {"mac_address", &FlashRecord::mac_address},
    {"device", &FlashRecord::device},
    {"hw_version", &FlashRecord::hw_version},
    {"fw_tag", &FlashRecord::fw_tag},
    {"sw_version_before", &FlashRecord::sw_version_before},
    {"sw_version_after", &FlashRecord::sw_version_after},
    {"firmware_file", &FlashRecord::firmware_file},
    {"firmware_sha256", &FlashRecord::firmware_sha256},
    {"firmware_size", &FlashRecord::firmware_size},
    {"transport", &FlashRecord::transport},
    {"outcome", &FlashRecord::outcome},
    {"message", &FlashRecord::message},
    {"duration_s", &FlashRecord::duration_s},
    {"program_version", &FlashRecord::program_version},
    {"os_user", &FlashRecord::os_user},
    {"source", &FlashRecord::source},
}};

// For std::visit over a Field's member: one callable per kind.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};

// A field's value as text: numbers in their shortest exact form ("12.5",
// "4096"), nothing for an unknown value.
std::optional<std::string> field_text(const FlashRecord& record, const Field& field);

}  // namespace vx::history
