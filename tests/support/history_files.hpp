// What the tests of the flash history share: a folder of their own, records
// to fill a history with, and the files a history must refuse to use (each
// made the way it happens: a truncated copy, a file of a newer version, a
// database of something else).
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/history/store.hpp"

namespace vx::testing {

// A temporary folder, removed with its content when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem) {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The names in a folder, sorted: what a read must not add to.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A file's bytes and the names in its folder: taken before a read or a
// refused write, equal to the one taken after when nothing was changed.
struct FileSnapshot {
    explicit FileSnapshot(const std::filesystem::path& file)
        : bytes(file_bytes(file)), names(folder_names(file.parent_path())) {}
    std::string bytes;
    std::vector<std::string> names;
    bool operator==(const FileSnapshot&) const = default;
    friend void PrintTo(const FileSnapshot& snapshot, std::ostream* out) {
        *out << snapshot.bytes.size() << " bytes beside";
        for (const auto& name : snapshot.names) *out << ' ' << name;
    }
};

// Runs SQL on a database outside the store, as another program would.
inline void run_sql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(file.c_str(), &db);
    const int ran = opened == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) : opened;
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (ran != SQLITE_OK) throw std::runtime_error(sql + ": " + error);
}

// A record of a run with every field the flash knows set.
inline history::FlashRecord flash_record(const std::string& run_id, const std::string& started_at,
                                         const std::string& ip, std::string_view outcome) {
    history::FlashRecord record;
    record.run_id = run_id;
    record.started_at = started_at;
    record.ended_at = started_at;
    record.ip_address = ip;
    record.name = "Controller " + ip;
    record.mac_address = "00:04:A3:12:34:56";
    record.device = "VX";
    record.hw_version = "3.5";
    record.sw_version_before = "1.16";
    record.sw_version_after = outcome == history::OUTCOME_FLASHED ? "1.20" : "1.16";
    record.firmware_file = "/srv/firmware/vx-1.20.bin";
    record.firmware_sha256 = std::string(64, 'a');
    record.firmware_size = 262144;
    record.transport = "tftp";
    record.outcome = std::string(outcome);
    record.message = outcome == history::OUTCOME_FLASHED ? "Uploaded firmware in 12.5s with avg speed of 20 kbps."
                                                         : "Unable to connect with device. Try again.";
    record.duration_s = 12.5;
    record.program_version = "1.3.2";
    record.os_user = "operator";
    record.source = "cli";
    return record;
}

// The files a history must neither use nor change, by how they came about.
struct BadFile {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    history::FaultKind kind;  // what the store makes of it
    friend void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }
};

// A history of many pages, so that cutting it leaves a file that still
// starts like a database.
inline void make_history(const std::filesystem::path& file, int records = 200) {
    std::vector<history::FlashRecord> many;
    for (int i = 0; i < records; ++i) {
        auto record = flash_record("run", "2024-05-01T10:00:00Z", "10.0.0." + std::to_string(i % 250), "flashed");
        record.message = std::string(300, static_cast<char>('a' + i % 26));
        many.push_back(record);
    }
    if (auto fault = history::Store(file).append(many)) throw std::runtime_error(fault->reason);
}

inline const std::vector<BadFile>& bad_files() {
    static const std::vector<BadFile> files{
        {"not_a_database", [](const auto& file) { std::ofstream(file) << "name,address\nBoiler room,10.0.0.9\n"; },
         history::FaultKind::not_database},
        {"truncated",
         [](const auto& file) {
             make_history(file);
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
         },
         history::FaultKind::damaged},
        {"header_only",
         [](const auto& file) {
             make_history(file);
             std::filesystem::resize_file(file, 60);
         },
         history::FaultKind::damaged},
        {"newer_schema",
         [](const auto& file) {
             make_history(file, 3);
             run_sql(file, "PRAGMA user_version = 2");
         },
         history::FaultKind::newer_schema},
        {"another_database", [](const auto& file) { run_sql(file, "CREATE TABLE contacts (name TEXT)"); },
         history::FaultKind::not_history},
        {"a_folder", [](const auto& file) { std::filesystem::create_directory(file); },
         history::FaultKind::cannot_open},
    };
    return files;
}

}  // namespace vx::testing
