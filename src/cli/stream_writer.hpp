// A stream the threads of a run's controllers share. Each text (a whole
// line, or a whole frame of the live view) is formatted by its caller first
// and then goes out with one write under a short lock of the writer's own,
// so texts of different controllers never mix and nothing else waits while
// the terminal or a pipe takes them.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace vx::cli {

class StreamWriter {
public:
    explicit StreamWriter(std::FILE* out) : out_(out) {}

    // Writes `text` and pushes it out at once.
    void write(std::string_view text);

private:
    std::mutex mutex_;
    std::FILE* out_;
};

}  // namespace vx::cli
