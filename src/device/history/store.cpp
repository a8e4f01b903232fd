/*
 * Keeps the flash history in one SQLite table through Store::append and Store::query, each opening
 * its own Connection and doing all its work inside one Transaction. Both first check what kind of
 * file sits at the path, then run check_contents, which tells an empty database from this
 * program's history and turns any other file into a Fault before a row is read or written. FIELDS
 * drives both the SQL and the data: column_list and insert_sql build the column and placeholder
 * lists, and bind_record and read_record walk the same list in the same order, so a column's place
 * in the SQL always matches its parameter or column index.
 */
#include "device/history/store.hpp"

#include <system_error>
#include <utility>

#include "device/history/sqlite.hpp"

namespace vx::history {

namespace {

// Version 1 of the schema. A later version changes this only together with
// SCHEMA_VERSION and a step that brings older files up to it.
constexpr const char* CREATE_SCHEMA =
    "CREATE TABLE flashes ("
    " id INTEGER PRIMARY KEY,"
    " run_id TEXT NOT NULL,"
    " started_at TEXT NOT NULL,"
    " ended_at TEXT NOT NULL,"
    " ip_address TEXT,"
    " host_name TEXT,"
    " name TEXT,"
    " mac_address TEXT,"
    " device TEXT,"
    " hw_version TEXT,"
    " fw_tag TEXT,"
    " sw_version_before TEXT,"
    " sw_version_after TEXT,"
    " firmware_file TEXT NOT NULL,"
    " firmware_sha256 TEXT,"
    " firmware_size INTEGER,"
    " transport TEXT,"
    " outcome TEXT NOT NULL,"
    " message TEXT,"
    " duration_s REAL,"
    " program_version TEXT NOT NULL,"
    " os_user TEXT,"
    " source TEXT NOT NULL);"
    "CREATE INDEX flashes_by_start ON flashes (started_at);"
    "PRAGMA user_version = 1;";
// Both the INSERT and the SELECT name this table; CREATE_SCHEMA and HISTORY_TABLES spell the name
// out themselves.
constexpr std::string_view TABLE = "flashes";
constexpr std::string_view HISTORY_TABLES =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'flashes'";
// The reason append gives when its path is empty.
constexpr std::string_view NO_HOME = "no folder for it: neither XDG_DATA_HOME nor HOME is set";

// A transaction that is rolled back unless committed.
class Transaction {
public:
    // The BEGIN statement runs here; when it fails, code_ keeps its result and the destructor
    // rolls nothing back.
    Transaction(Connection& connection, const char* begin)
        : connection_(connection), code_(connection.execute(begin)) {}
    // Every early return from append or query ends here; query never commits, so its read
    // transaction always ends with this ROLLBACK.
    ~Transaction() {
        if (ok() && !ended_) connection_.execute("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool ok() const { return code_ == 0; }
    int code() const { return code_; }
    // Nothing when committed; else the fault (and the transaction is undone).
    std::optional<Fault> commit() {
        // A failed COMMIT leaves ended_ false, so the destructor still issues ROLLBACK.
        const int code = connection_.execute("COMMIT");
        if (code != 0) return connection_.fault(code);
        ended_ = true;
        return std::nullopt;
    }

private:
    Connection& connection_;
    int code_;
    bool ended_ = false;
};

// The one value of a statement that returns one row of one column.
std::optional<Fault> single_integer(Connection& connection, std::string_view sql, std::int64_t& value) {
    Statement statement(connection, sql);
    if (!statement.ok()) return connection.fault(statement.prepare_code());
    const int code = statement.step();
    if (!is_row(code)) return connection.fault(code);
    value = statement.integer(0).value_or(0);
    return std::nullopt;
}

enum class Contents { empty, history };

// What the file holds, checked before anything is read or written: this
// program's history of a schema it knows, intact, or an empty database.
std::optional<Fault> check_contents(Connection& connection, Contents& contents) {
    std::int64_t version = 0;
    if (auto fault = single_integer(connection, "PRAGMA user_version", version)) return fault;
    // A file written by a newer program is refused before anything else, even when it holds other
    // tables: its version alone decides.
    if (version > SCHEMA_VERSION)
        return Fault{FaultKind::newer_schema, connection.file(),
                     "the database is newer than this program (schema version " + std::to_string(version) +
                         "; this program knows version " + std::to_string(SCHEMA_VERSION) + ")"};
    std::int64_t objects = 0;
    if (auto fault = single_integer(connection, "SELECT count(*) FROM sqlite_schema", objects)) return fault;
    // Version 0 is what SQLite reports for a database that never set user_version, including a
    // new, zero-length file. It counts as empty only when it holds no schema object at all, so any
    // other SQLite database is left alone.
    if (version == 0) {
        if (objects != 0)
            return Fault{FaultKind::not_history, connection.file(), "an SQLite database, but not a flash history"};
        contents = Contents::empty;
        return std::nullopt;
    }
    std::int64_t tables = 0;
    if (auto fault = single_integer(connection, HISTORY_TABLES, tables)) return fault;
    // A nonzero version without exactly one flashes table, such as another program's database that
    // set its own user_version, is not a history.
    if (tables != 1)
        return Fault{FaultKind::not_history, connection.file(), "an SQLite database, but not a flash history"};
    // Reads every page: a truncated file shows here, before a write could
    // touch what is left of it.
    Statement check(connection, "PRAGMA quick_check(1)");
    if (!check.ok()) return connection.fault(check.prepare_code());
    const int code = check.step();
    if (!is_row(code)) return connection.fault(code);
    // quick_check(1) returns one row that reads "ok", or else the first problem it found, which
    // becomes the reason.
    if (const auto verdict = check.text(0).value_or(""); verdict != "ok")
        return Fault{FaultKind::damaged, connection.file(), "the database is damaged: " + verdict};
    contents = Contents::history;
    return std::nullopt;
}

// Our own statement cannot be prepared on a file whose version says it is
// a history: its table is not the one this version knows.
Fault prepare_fault(const Connection& connection, const Statement& statement) {
    Fault fault = connection.fault(statement.prepare_code());
    // Only SQLite's generic error is relabelled; any other code keeps the fault as
    // connection.fault built it.
    if (is_sql_error(statement.prepare_code())) fault.kind = FaultKind::not_history;
    return fault;
}

// The FIELDS names in FIELDS order, joined by ", ". With with_id false, "id" is dropped, and
// append leaves it to SQLite's INTEGER PRIMARY KEY.
std::string column_list(bool with_id) {
    std::string columns;
    for (const Field& field : FIELDS) {
        if (!with_id && field.name == "id") continue;
        if (!columns.empty()) columns += ", ";
        columns += field.name;
    }
    return columns;
}

// One "?" for each field but id, in the same order as column_list(false); three fields after id
// give "?, ?, ?".
std::string insert_sql() {
    std::string values;
    for (const Field& field : FIELDS)
        if (field.name != "id") values += values.empty() ? "?" : ", ?";
    return "INSERT INTO " + std::string(TABLE) + " (" + column_list(false) + ") VALUES (" + values + ")";
}

void bind_record(Statement& statement, const FlashRecord& record) {
    // Parameters count from 1 and skip id, exactly as insert_sql's placeholders do. Every index is
    // bound again for each record, replacing the previous record's value.
    int index = 1;
    for (const Field& field : FIELDS) {
        if (field.name == "id") continue;
        // A TextMember is bound as its text through the string_view overload; every other member
        // goes to the overload for its optional type.
        std::visit(Overloaded{
                       [&](TextMember member) { statement.bind(index, std::string_view(record.*member)); },
                       [&](auto member) { statement.bind(index, record.*member); },
                   },
                   field.member);
        ++index;
    }
}

FlashRecord read_record(const Statement& statement) {
    FlashRecord record;
    // Columns count from 0 and include id, matching column_list(true) in query's SELECT.
    int column = 0;
    for (const Field& field : FIELDS) {
        std::visit(Overloaded{
                       [&](TextMember member) { record.*member = statement.text(column).value_or(""); },
                       [&](OptionalTextMember member) { record.*member = statement.text(column); },
                       [&](IntegerMember member) { record.*member = statement.integer(column); },
                       [&](RealMember member) { record.*member = statement.real(column); },
                   },
                   field.member);
        ++column;
    }
    return record;
}

// A folder, a pipe or a device in the file's place: SQLite would fail on it
// with a vaguer reason, or wait on a pipe for ever.
std::optional<Fault> other_than_a_file(const std::filesystem::path& file) {
    std::error_code error;
    // status follows symlinks and, given an error_code, does not throw. not_found and none (the
    // status could not be read) both pass, so that SQLite creates the file or reports its own
    // reason.
    const auto type = std::filesystem::status(file, error).type();
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found ||
        type == std::filesystem::file_type::none)
        return std::nullopt;
    return Fault{FaultKind::cannot_open, file, "not a regular file"};
}

std::optional<Fault> make_folder(const std::filesystem::path& file) {
    // A bare file name has no parent folder to create.
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An error is ignored when the folder exists anyway, for example when another writer made it
    // at the same moment.
    if (error && !std::filesystem::is_directory(folder))
        return Fault{FaultKind::no_folder, file,
                     "cannot create the folder " + folder.string() + ": " + error.message()};
    return std::nullopt;
}

}  // namespace

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<Fault> Store::append(const FlashRecord& record) const { return append(std::span(&record, 1)); }

std::optional<Fault> Store::append(std::span<const FlashRecord> records) const {
    // The order matters: the folder must exist before the type check and the open, and the open
    // creates the file when it is missing.
    if (file_.empty()) return Fault{FaultKind::no_folder, file_, std::string(NO_HOME)};
    if (auto fault = make_folder(file_)) return fault;
    if (auto fault = other_than_a_file(file_)) return fault;
    Connection connection(file_, OpenMode::read_write_create, BUSY_TIMEOUT);
    if (!connection.ok()) return connection.fault();
    // Refused before any transaction starts, so a file that cannot be written is never touched.
    if (connection.read_only()) return Fault{FaultKind::read_only, file_, "the file may not be written"};
    // IMMEDIATE: the write lock first, waiting for another writer, so that
    // the checks below still hold when the records go in.
    Transaction transaction(connection, "BEGIN IMMEDIATE");
    if (!transaction.ok()) return connection.fault(transaction.code());
    Contents contents = Contents::empty;
    // Any return from here on leaves the transaction uncommitted, so the destructor rolls back the
    // schema and every record already inserted.
    if (auto fault = check_contents(connection, contents)) return fault;
    if (contents == Contents::empty) {
        // Only a new or empty file gets the schema, created in the same transaction as the
        // records, so even an empty span leaves a new file with its schema committed.
        if (const int code = connection.execute(CREATE_SCHEMA); code != 0) return connection.fault(code);
    }
    // Prepared once and run for each record, with reset between runs. On a version-1 file whose
    // table differs, prepare fails with SQL's generic error and prepare_fault reports not_history.
    Statement insert(connection, insert_sql());
    if (!insert.ok()) return prepare_fault(connection, insert);
    for (const FlashRecord& record : records) {
        bind_record(insert, record);
        if (const int code = insert.step(); !is_done(code)) return connection.fault(code);
        insert.reset();
    }
    return transaction.commit();
}

QueryResult Store::query(const Query& query) const {
    QueryResult result;
    std::error_code error;
    // A missing file is an empty history with no fault, and it is not created. A status error
    // other than not found gives none and goes on to other_than_a_file and the open.
    if (file_.empty() || std::filesystem::status(file_, error).type() == std::filesystem::file_type::not_found)
        return result;
    if ((result.fault = other_than_a_file(file_))) return result;
    Connection connection(file_, OpenMode::read_only, BUSY_TIMEOUT);
    if (!connection.ok()) {
        result.fault = connection.fault();
        return result;
    }
    // One read transaction: the checks and the rows see the same file.
    Transaction transaction(connection, "BEGIN");
    if (!transaction.ok()) {
        result.fault = connection.fault(transaction.code());
        return result;
    }
    Contents contents = Contents::empty;
    if ((result.fault = check_contents(connection, contents)) || contents == Contents::empty) return result;

    // "WHERE 1" lets each chosen condition be appended as " AND ...". Parameters are bound below
    // in the same order the conditions are appended: with address and since, the address is at 1
    // and 2, since at 3 and the limit at 4.
    std::string sql = "SELECT " + column_list(true) + " FROM " + std::string(TABLE) + " WHERE 1";
    // The same address matches ip_address exactly or host_name in any case, so it is bound twice.
    if (query.address) sql += " AND (ip_address = ? OR host_name = ? COLLATE NOCASE)";
    if (query.failed_only) sql += " AND outcome NOT IN (?, ?)";
    if (query.since) sql += " AND started_at >= ?";
    // started_at text of one form sorts by time, and id breaks ties, so the record inserted last
    // comes first.
    sql += " ORDER BY started_at DESC, id DESC LIMIT ?";
    Statement select(connection, sql);
    if (!select.ok()) {
        result.fault = prepare_fault(connection, select);
        return result;
    }
    int index = 1;
    if (query.address) {
        select.bind(index++, std::string_view(*query.address));
        select.bind(index++, std::string_view(*query.address));
    }
    if (query.failed_only) {
        select.bind(index++, OUTCOME_FLASHED);
        select.bind(index++, OUTCOME_SKIPPED);
    }
    if (query.since) select.bind(index++, std::string_view(*query.since));
    // SQLite takes a negative LIMIT as no limit, so a query without a limit binds -1.
    select.bind(index, std::optional<std::int64_t>(query.limit.value_or(-1)));
    int code = 0;
    while (is_row(code = select.step())) result.records.push_back(read_record(select));
    // A step error throws away every row read so far, so a result never holds both records and a
    // fault.
    if (!is_done(code)) {
        result.fault = connection.fault(code);
        result.records.clear();
    }
    return result;
}

}  // namespace vx::history
