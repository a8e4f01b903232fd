/*
 * Answers from one stat of the followed path; any stat failure, not just a missing path, yields
 * false.
 */
#include "platform/file_trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace vx::platform {

bool others_can_write(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    return status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace vx::platform
