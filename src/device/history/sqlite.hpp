// The one owner of an SQLite connection, its prepared statements, and the
// one place SQLite's result codes become faults. SQLite's header stays in
// the .cpp files of this folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "device/history/fault.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vx::history {

enum class OpenMode {
    read_only,          // never creates, never writes
    read_write_create,  // creates the file when it is missing
};

class Connection {
public:
    // Opens `file` with the busy time-out set; ok() tells whether it worked,
    // fault() why not. The name is made absolute, so that SQLite never reads
    // it as a "file:" URI.
    Connection(const std::filesystem::path& file, OpenMode mode, std::chrono::milliseconds busy_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return open_code_ == 0; }
    // True when SQLite could open the file for reading only (no write permission).
    bool read_only() const;
    // Runs statements that return no rows; the SQLite result code.
    int execute(const char* sql);
    // The fault of the last call that returned `code`, its reason SQLite's
    // text with the system's where it tells more.
    Fault fault(int code) const;
    Fault fault() const { return fault(open_code_); }
    const std::filesystem::path& file() const { return file_; }
    sqlite3* handle() const { return db_; }

private:
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    int open_code_ = 0;
};

class Statement {
public:
    // Prepares one statement; ok() tells whether it worked.
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return prepare_code_ == 0; }
    int prepare_code() const { return prepare_code_; }

    // Parameters count from 1; an empty value binds NULL.
    void bind(int index, std::string_view text);
    void bind(int index, const std::optional<std::string>& text);
    void bind(int index, const std::optional<std::int64_t>& number);
    void bind(int index, const std::optional<double>& number);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Ready to run again with new parameters.
    void reset();

    // Columns count from 0; NULL reads as nothing.
    std::optional<std::string> text(int column) const;
    std::optional<std::int64_t> integer(int column) const;
    std::optional<double> real(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepare_code_ = 0;
};

// The codes the store tests for, without SQLite's header.
bool is_row(int code);
bool is_done(int code);
// SQLite's generic error: SQL that does not fit the database's schema.
bool is_sql_error(int code);

}  // namespace vx::history
