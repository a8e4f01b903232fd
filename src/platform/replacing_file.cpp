#include "platform/replacing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace vx::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Makes a completed rename survive a crash as well.
void sync_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

ReplacingFile::ReplacingFile(std::filesystem::path target) : target_(std::move(target)) {
    // A short fixed prefix: the final name may already be close to the
    // longest name the file system allows.
    const std::filesystem::path folder = target_.parent_path();
    std::string pattern = (folder / ".vxtools-download-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.valid()) fail("cannot create a temporary file", folder, errno);
    temporary_ = name.data();
    // mkostemp makes the file private; a firmware file is an ordinary file.
    ::fchmod(fd_.get(), 0644);
}

ReplacingFile::~ReplacingFile() {
    fd_.reset();
    if (!committed_) ::unlink(temporary_.c_str());
}

void ReplacingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", temporary_, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReplacingFile::commit() {
    if (::fsync(fd_.get()) != 0) fail("cannot write", temporary_, errno);
    // Some file systems report a failed write only when the file is closed.
    if (const int error = fd_.close(); error != 0) fail("cannot write", temporary_, error);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot rename into place", target_, errno);
    committed_ = true;
    sync_folder(target_.parent_path());
}

}  // namespace vx::platform
