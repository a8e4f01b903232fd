/*
 * Wraps the SQLite C API. Connection owns a database handle and turns result codes into Faults.
 * Statement owns a prepared statement, with typed binds and column reads that map NULL to nothing.
 * Open and prepare failures are kept as codes, not thrown, so callers must check them before use.
 */
#include "device/history/sqlite.hpp"

#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace vx::history {

namespace {

FaultKind kind_of(int code) {
    // Extended codes keep the primary code in their low byte; for example, SQLITE_CANTOPEN_ISDIR
    // maps to cannot_open.
    switch (code & 0xff) {  // the primary code of an extended one
        case SQLITE_NOTADB: return FaultKind::not_database;
        case SQLITE_CORRUPT: return FaultKind::damaged;
        case SQLITE_READONLY: return FaultKind::read_only;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH: return FaultKind::cannot_open;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return FaultKind::busy;
        default: return FaultKind::io;
    }
}

int size_of(std::string_view text) {
    // Lengths are clamped to INT_MAX, the largest count SQLite's int arguments can take.
    return text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(text.size());
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, OpenMode mode, std::chrono::milliseconds busy_timeout)
    : file_(file) {
    std::error_code ignored;
    // Opens on the absolute path when it can be formed, else on the path as given.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
    const int access =
        mode == OpenMode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // EXRESCODE makes SQLite return extended codes. kind_of masks them back to their primary code.
    const int flags = access | SQLITE_OPEN_EXRESCODE;
    open_code_ = sqlite3_open_v2(absolute.empty() ? file.c_str() : absolute.c_str(), &db_, flags, nullptr);
    if (open_code_ != SQLITE_OK || db_ == nullptr) {
        // A null handle with SQLITE_OK is treated as out of memory, so a null db_ always comes
        // with a failing open_code_.
        if (open_code_ == SQLITE_OK) open_code_ = SQLITE_NOMEM;
        return;
    }
    // Waits up to busy_timeout for another connection's lock. After that, the SQLITE_BUSY result
    // becomes FaultKind::busy.
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
    // A database file is outside data: its schema may not call functions
    // with side effects, nor may SQL written by us corrupt it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// sqlite3_close_v2 accepts a null handle, so a failed open needs no check here.
Connection::~Connection() { sqlite3_close_v2(db_); }

bool Connection::read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

int Connection::execute(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

Fault Connection::fault(int code) const {
    // With a handle, the reason is SQLite's latest error message; without one, only the code's
    // generic text is available.
    std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    const int system_error = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    const FaultKind kind = kind_of(code);
    // The OS error is appended only for cannot_open and io, e.g. "unable to open database file
    // (Permission denied)".
    if (system_error != 0 && (kind == FaultKind::cannot_open || kind == FaultKind::io))
        reason += std::string(" (") + std::strerror(system_error) + ")";
    return {kind, file_, reason};
}

Statement::Statement(Connection& connection, std::string_view sql) {
    // A failed prepare leaves statement_ null, and its code is kept in prepare_code_.
    prepare_code_ = sqlite3_prepare_v2(connection.handle(), sql.data(), size_of(sql), &statement_, nullptr);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before step.
    sqlite3_bind_text(statement_, index, text.data(), size_of(text), SQLITE_TRANSIENT);
}

void Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) bind(index, std::string_view(*text));
    else sqlite3_bind_null(statement_, index);
}

void Statement::bind(int index, const std::optional<std::int64_t>& number) {
    if (number) sqlite3_bind_int64(statement_, index, *number);
    else sqlite3_bind_null(statement_, index);
}

void Statement::bind(int index, const std::optional<double>& number) {
    if (number) sqlite3_bind_double(statement_, index, *number);
    else sqlite3_bind_null(statement_, index);
}

int Statement::step() { return sqlite3_step(statement_); }

void Statement::reset() {
    sqlite3_reset(statement_);
    // Reset alone keeps the bound values. Clearing them makes any parameter left unbound NULL on
    // the next use.
    sqlite3_clear_bindings(statement_);
}

std::optional<std::string> Statement::text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // The length comes from column_bytes, so a text with inner NUL bytes is kept whole.
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement_, column);
}

std::optional<double> Statement::real(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}

bool is_row(int code) { return code == SQLITE_ROW; }
bool is_done(int code) { return code == SQLITE_DONE; }
bool is_sql_error(int code) { return (code & 0xff) == SQLITE_ERROR; }

}  // namespace vx::history
