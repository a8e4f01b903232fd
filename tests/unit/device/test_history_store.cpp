// The flash history's database: what goes in comes out, newest first and
// filtered; two processes writing at once; and the files it must refuse,
// which it leaves exactly as they were.
#include "device/history/store.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/history_files.hpp"

namespace {

namespace fs = std::filesystem;
using vx::history::FaultKind;
using vx::history::FlashRecord;
using vx::history::Query;
using vx::history::Store;
using vx::testing::flash_record;
using vx::testing::TempFolder;

// Used as both the group and the user id that in_child drops to.
constexpr uid_t NOBODY = 65534;

// Runs `work` in a child process; its result is the child's exit status.
// As root the child first becomes "nobody", so that file permissions hold.
int in_child(const std::function<int()>& work, bool as_nobody = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        // setgroups and setgid must come before setuid, because once the uid is no longer root the
        // child may not change them. _exit, never a return, keeps the child from going on to run
        // the parent's remaining tests.
        if (as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0))
            ::_exit(99);
        ::_exit(work());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports 128 plus the signal number, so a crash can never pass as
    // a clean 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fault's kind as an exit status: 0 for none.
int status_of(const std::optional<vx::history::Fault>& fault) {
    // The offset of 10 keeps a fault whose kind is 0 apart from success. Only this number crosses
    // from child to parent, so tests compare codes, not Fault values.
    return fault ? 10 + static_cast<int>(fault->kind) : 0;
}

std::vector<std::string> names_of(const std::vector<FlashRecord>& records) {
    std::vector<std::string> names;
    // A record without a name still holds its place in the compared list, as "-".
    for (const auto& record : records) names.push_back(record.name.value_or("-"));
    return names;
}

// One record with every optional field set and one with as few as possible must both come back
// equal to what was written. The only difference allowed is the id the store assigns.
TEST(HistoryStore, EveryFieldComesBackAsWritten) {
    TempFolder folder("vxt-history");
    FlashRecord full = flash_record("3f1c", "2024-05-01T10:00:00Z", "10.0.0.9", vx::history::OUTCOME_FLASHED);
    full.ended_at = "2024-05-01T10:00:41Z";
    full.host_name = "boiler-room.site";
    // The comma, the quotes and the non-ASCII letters must all come back byte for byte.
    full.name = "Kessel, \"Nord\" \u00e4\u00f6";
    full.fw_tag = "vx-1.20";
    full.transport = "http";
    full.duration_s = 41.25;
    full.firmware_size = 5'000'000'000;  // beyond 32 bits
    FlashRecord sparse;                  // what a controller that never answered leaves
    sparse.run_id = "3f1c";
    sparse.started_at = sparse.ended_at = "2024-05-01T10:00:01Z";
    sparse.firmware_file = "fw.bin";
    sparse.outcome = vx::history::OUTCOME_NOT_STARTED;
    sparse.program_version = "1.3.2";
    sparse.source = "window";

    // The store creates the missing "deep/er" folders on its first write.
    const Store store(folder / "deep" / "er" / "history.sqlite3");
    ASSERT_EQ(store.append(std::vector{full, sparse}), std::nullopt);
    const auto result = store.query();
    ASSERT_EQ(result.fault, std::nullopt);
    ASSERT_EQ(result.records.size(), 2u);
    // Each stored row gets an id. It is reset before comparing, because the written records had
    // none.
    EXPECT_TRUE(result.records[0].id && result.records[1].id);
    for (auto record : result.records) {
        record.id.reset();
        EXPECT_TRUE(record == full || record == sparse) << record.started_at;
    }
    EXPECT_EQ(result.records[0].outcome, vx::history::OUTCOME_NOT_STARTED);  // the later start first
}

TEST(HistoryStore, KeepsItsSchemaVersionInTheFile) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "history.sqlite3";
    // append stamps SCHEMA_VERSION into SQLite's user_version, which is read back here over a
    // separate read-only connection.
    ASSERT_EQ(Store(file).append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed")), std::nullopt);
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), vx::history::SCHEMA_VERSION);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// One row of the query table: the filters to set, and the names expected in the result, newest
// first.
struct QueryCase {
    std::string name;
    std::optional<std::string> address;
    // false places no restriction on outcome; true keeps only the failing outcomes.
    bool failed_only;
    std::optional<std::string> since;
    std::optional<std::int64_t> limit;
    std::vector<std::string> names;  // newest first

    Query query() const {
        Query query;
        query.address = address;
        query.failed_only = failed_only;
        query.since = since;
        query.limit = limit;
        return query;
    }
    // Lets gtest show a case by its name in failure output.
    friend void PrintTo(const QueryCase& query, std::ostream* out) { *out << query.name; }
};

class HistoryQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(HistoryQuery, NewestFirstWithEveryConditionHolding) {
    TempFolder folder("vxt-history");
    const Store store(folder / "history.sqlite3");
    auto record = [](std::string name, std::string start, std::string ip, std::string_view outcome) {
        auto made = flash_record("r", start, ip, outcome);
        made.name = std::move(name);
        return made;
    };
    // The mixed-case host name is what the lower-case "gate.site" filter must still find.
    auto by_host = record("gate", "2024-06-01T08:00:00Z", "10.0.0.11", "interrupted");
    by_host.host_name = "Gate.Site";
    // Appended out of order, the two "same" ones in one second.
    ASSERT_EQ(store.append(std::vector{record("hall", "2024-05-31T23:59:59Z", "10.0.0.10", "flashed"),
                                       record("boiler", "2024-04-30T12:00:00Z", "10.0.0.9", "failed"), by_host,
                                       record("same-1", "2024-06-02T09:00:00Z", "10.0.0.9", "skipped"),
                                       record("same-2", "2024-06-02T09:00:00Z", "10.0.0.12", "not started")}),
              std::nullopt);
    // Every case queries the same five records, so only the filters differ between rows.
    const auto result = store.query(GetParam().query());
    ASSERT_EQ(result.fault, std::nullopt);
    EXPECT_EQ(names_of(result.records), GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryQuery,
    testing::Values(
        QueryCase{"all", {}, false, {}, {}, {"same-2", "same-1", "gate", "hall", "boiler"}},
        QueryCase{"address", "10.0.0.9", false, {}, {}, {"same-1", "boiler"}},
        QueryCase{"host_name_in_any_case", "gate.site", false, {}, {}, {"gate"}},
        QueryCase{"unknown_address", "10.0.0.99", false, {}, {}, {}},
        QueryCase{"failed_interrupted_not_started", {}, true, {}, {}, {"same-2", "gate", "boiler"}},
        QueryCase{"since_a_day_from_its_start", {}, false, "2024-06-01T00:00:00Z", {}, {"same-2", "same-1", "gate"}},
        QueryCase{"limit", {}, false, {}, 2, {"same-2", "same-1"}},
        QueryCase{"all_conditions", "10.0.0.9", true, "2024-04-30T00:00:00Z", 5, {"boiler"}}),
    [](const auto& info) { return info.param.name; });

// Querying a missing file reports no fault and creates neither the file nor any of its folders.
TEST(HistoryStore, AMissingFileIsAnEmptyHistoryAndStaysMissing) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "not" / "yet" / "history.sqlite3";
    const auto result = Store(file).query();
    EXPECT_EQ(result.fault, std::nullopt);
    EXPECT_TRUE(result.records.empty());
    EXPECT_FALSE(fs::exists(folder / "not"));
}

// Two forked writers append 8 records each to one file at the same moment, and every record must
// land.
TEST(HistoryStore, TwoProcessesAppendingAtOnceRecordEverything) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "history.sqlite3";
    constexpr int PER_PROCESS = 8;
    int ready[2];
    int go[2];
    // Each child writes one byte to ready once it is set. go is never written to: closing its
    // write end releases both children together.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const std::string run : {"run-a", "run-b"}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);
            char byte = 'r';
            // Ready, then held until the parent lets both go at once.
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 0) ::_exit(98);
            // Each child opens its own Store after the fork, so no database connection is shared
            // between processes.
            const Store store(file);
            for (int i = 0; i < PER_PROCESS; ++i) {
                // i runs from 0 to 7, so one digit after "10:00:0" always forms a valid time.
                const auto record = flash_record(run, "2024-05-01T10:00:0" + std::to_string(i) + "Z",
                                                 "10.0.1." + std::to_string(i), "flashed");
                // The first fault ends the child with status_of's code, which the parent's check
                // then prints.
                if (auto fault = store.append(record)) ::_exit(status_of(fault));
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    char byte = 0;
    // One ready byte per child is awaited before release, so neither starts appending while the
    // other is still being forked.
    for (std::size_t i = 0; i < children.size(); ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(go[1]);  // both read the end of the pipe now
    for (const pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer ended with " << status;
    }
    ::close(go[0]);
    ::close(ready[0]);
    ::close(ready[1]);

    const auto result = Store(file).query();
    ASSERT_EQ(result.fault, std::nullopt);
    // 16 records, 8 per run id, show that neither writer's appends were lost.
    EXPECT_EQ(result.records.size(), 2u * PER_PROCESS);
    for (const std::string run : {"run-a", "run-b"})
        EXPECT_EQ(std::count_if(result.records.begin(), result.records.end(),
                                [&](const auto& record) { return record.run_id == run; }),
                  PER_PROCESS);
}

class HistoryBadFile : public testing::TestWithParam<vx::testing::BadFile> {};

// Each bad file from the support table must make both append and query fail with the table's kind.
// The file's bytes and metadata must stay exactly as FileSnapshot recorded them.
TEST_P(HistoryBadFile, IsNeitherWrittenNorReadAndStaysAsItWas) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "history.sqlite3";
    GetParam().make(file);
    const vx::testing::FileSnapshot before(file);

    const auto written = Store(file).append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed"));
    ASSERT_NE(written, std::nullopt);
    EXPECT_EQ(written->kind, GetParam().kind) << written->reason;
    // The fault names the file it refused, and its reason is never empty.
    EXPECT_EQ(written->file, file);
    EXPECT_FALSE(written->reason.empty());

    const auto read = Store(file).query();
    ASSERT_NE(read.fault, std::nullopt);
    EXPECT_EQ(read.fault->kind, GetParam().kind) << read.fault->reason;

    EXPECT_EQ(vx::testing::FileSnapshot(file), before);
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryBadFile, testing::ValuesIn(vx::testing::bad_files()),
                         [](const auto& info) { return info.param.name; });

// A user_version of 7, above the 1 this program knows, is refused with a reason that names both
// numbers.
TEST(HistoryStore, NewerSchemaSaysSo) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "history.sqlite3";
    vx::testing::make_history(file, 1);
    vx::testing::run_sql(file, "PRAGMA user_version = 7");
    const auto fault = Store(file).append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed"));
    ASSERT_NE(fault, std::nullopt);
    EXPECT_EQ(fault->reason,
              "the database is newer than this program (schema version 7; this program knows version 1)");
}

// A plain file stands where the store's folder would go. append reports no_folder and names that
// folder, the file is left untouched, and query treats the place as an empty history.
TEST(HistoryStore, AFolderThatCannotBeMadeIsAFault) {
    TempFolder folder("vxt-history");
    std::ofstream(folder / "plain") << "a file where a folder would go";
    const fs::path file = folder / "plain" / "VXTools" / "history.sqlite3";
    const auto fault = Store(file).append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed"));
    ASSERT_NE(fault, std::nullopt);
    EXPECT_EQ(fault->kind, FaultKind::no_folder);
    EXPECT_NE(fault->reason.find(fs::path(folder / "plain" / "VXTools").string()), std::string::npos) << fault->reason;
    EXPECT_EQ(vx::testing::file_bytes(folder / "plain"), "a file where a folder would go");
    // Reading it: nothing recorded there.
    EXPECT_EQ(Store(file).query().fault, std::nullopt);
}

// File permissions bind only non-root processes, so both attempts run in a child that becomes
// nobody when the tests run as root.
TEST(HistoryStore, AReadOnlyFileIsReadButNotWritten) {
    TempFolder folder("vxt-history");
    const fs::path file = folder / "history.sqlite3";
    vx::testing::make_history(file, 2);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(file.c_str(), 0444);
    const vx::testing::FileSnapshot before(file);

    // The expected code is that of a read_only fault; status_of looks only at the kind, so file
    // and reason are left empty.
    EXPECT_EQ(in_child([&] {
                  return status_of(
                      Store(file).append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed")));
              },
                       true),
              status_of(vx::history::Fault{FaultKind::read_only, {}, {}}));
    EXPECT_EQ(in_child([&] {
                  const auto result = Store(file).query();
                  // 0 when the query succeeds with both records, 1 for a wrong count, otherwise
                  // the fault's code.
                  return result.fault ? status_of(result.fault) : result.records.size() == 2 ? 0 : 1;
              },
                       true),
              0);
    EXPECT_EQ(vx::testing::FileSnapshot(file), before);
}

TEST(HistoryStore, NoHomeFolderIsAFaultForWritingAndNothingForReading) {
    // An empty path, as when there is no home folder, makes append fail with no_folder, while
    // query returns an empty history without a fault.
    const Store store{fs::path()};
    const auto fault = store.append(flash_record("r", "2024-05-01T10:00:00Z", "10.0.0.9", "flashed"));
    ASSERT_NE(fault, std::nullopt);
    EXPECT_EQ(fault->kind, FaultKind::no_folder);
    EXPECT_EQ(store.query().fault, std::nullopt);
}

}  // namespace
