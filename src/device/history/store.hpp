// The flash history: a SQLite database of FlashRecords, one table, its
// schema version in `PRAGMA user_version`. Each call opens its own
// connection, so threads and processes may write at once: a writer waits
// for another (the busy time-out) instead of failing. Every write is one
// transaction. A file that cannot be used comes back as a Fault and is left
// as it was: never replaced, never repaired, never written when it is not
// this program's history of a schema it knows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/history/fault.hpp"
#include "device/history/record.hpp"

namespace vx::history {

// The schema this program reads and writes.
inline constexpr int SCHEMA_VERSION = 1;
// How long a write waits for another program's write to end.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{10000};

// What a query returns: every condition given must hold.
struct Query {
    std::optional<std::string> address;  // ip_address, or host_name in any case
    bool failed_only = false;            // only outcomes for which is_failure holds
    std::optional<std::string> since;    // started_at at or after (day_start)
    std::optional<std::int64_t> limit;   // the newest so many
};

struct QueryResult {
    std::vector<FlashRecord> records;  // newest first
    std::optional<Fault> fault;        // when set, records is empty
};

class Store {
public:
    explicit Store(std::filesystem::path file);

    // Appends the records in one transaction, creating the folder and the
    // file when they are missing. Nothing when written; else the fault, and
    // not one of the records is written. Record ids are ignored.
    std::optional<Fault> append(std::span<const FlashRecord> records) const;
    std::optional<Fault> append(const FlashRecord& record) const;

    // The records, newest first (by started_at, then by id). Opens the file
    // for reading only; a missing file is an empty history.
    QueryResult query(const Query& query = {}) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace vx::history
