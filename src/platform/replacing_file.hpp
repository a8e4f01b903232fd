// A file written under a temporary name beside its final place and renamed
// into place only once it is complete, so that the final name never holds a
// partial file.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace vx::platform {

class ReplacingFile {
public:
    // Creates the temporary file in the folder of `target`, which must exist.
    // Raises std::filesystem::filesystem_error when it cannot.
    explicit ReplacingFile(std::filesystem::path target);
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Appends bytes; raises std::filesystem::filesystem_error on failure.
    void write(std::string_view bytes);

    // Flushes the data to disk and renames the file over `target`, replacing
    // a file of that name. Raises std::filesystem::filesystem_error.
    void commit();

    const std::filesystem::path& temporary_path() const { return temporary_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace vx::platform
