/*
 * Writes each text whole under the lock and flushes it before unlocking.
 */
#include "cli/stream_writer.hpp"

namespace vx::cli {

void StreamWriter::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

}  // namespace vx::cli
