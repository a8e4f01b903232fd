// Whether a place in the file system can hold what someone else put there.
#pragma once

#include <filesystem>

namespace vx::platform {

// True when `path` is owned by another user than this process's (effective)
// user, or may be written by its group or by everyone. False for a path that
// does not exist. Symbolic links are followed.
bool others_can_write(const std::filesystem::path& path);

}  // namespace vx::platform
