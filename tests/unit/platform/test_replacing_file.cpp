// A file written under a temporary name and renamed into place.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/replacing_file.hpp"
#include "support/firmware_server.hpp"

namespace {

namespace fs = std::filesystem;

// A downloaded file is an ordinary file of the user's: the umask decides
// who may read it, as for any file the user's programs make.
TEST(ReplacingFile, ModeFollowsTheUmask) {
    vx::testing::TempDir dir("replacing-mode");
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}}) {
        const fs::path target = dir.path() / ("fw-" + std::to_string(mask) + ".bin");
        const mode_t before = ::umask(mask);
        {
            vx::platform::ReplacingFile file(target);
            file.write("x");
            file.commit();
        }
        ::umask(before);
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode) << "umask " << std::oct << mask;
    }
}

}  // namespace
