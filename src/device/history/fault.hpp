// How a read or a write of the flash history failed: a kind to act on and a
// reason to show. Never thrown: the store returns it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::history {

enum class FaultKind {
    no_folder,     // the file's folder cannot be created, or no home folder is known
    cannot_open,   // the file cannot be opened (permissions, a folder in its place)
    read_only,     // the file, or what SQLite writes beside it, may not be written
    not_database,  // not an SQLite database (or its header is damaged)
    not_history,   // an SQLite database of something else
    damaged,       // a history whose content is damaged (a truncated file)
    newer_schema,  // written by a newer version of the program: neither read nor written
    busy,          // held by another program for longer than the busy time-out
    io,            // any other failure of the disk or of SQLite
};

struct Fault {
    FaultKind kind = FaultKind::io;
    std::filesystem::path file;
    std::string reason;  // without the file's name: "file is not a database"
    bool operator==(const Fault&) const = default;
};

// "not_database", ...: the name scripts see.
std::string_view kind_name(FaultKind kind);

// "the flash history could not be written: FILE: REASON"
std::string write_failure_text(const Fault& fault);
// "cannot read the flash history FILE: REASON"
std::string read_failure_text(const Fault& fault);

}  // namespace vx::history
