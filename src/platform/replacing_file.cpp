#include "platform/replacing_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace vx::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// Names already taken are tried again with another suffix this often.
constexpr int CREATE_ATTEMPTS = 100;

// Six letters or digits no one can predict.
std::string random_suffix() {
    static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = ALPHABET[pick(generator)];
    return suffix;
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
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        temporary_ = folder / (".vxtools-download-" + random_suffix());
        // Created like any new file of the program: 0666 less the user's
        // umask (and the folder's default ACL), not private as mkstemp makes it.
        fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd_.valid()) return;
        if (errno != EEXIST) fail("cannot create a temporary file", folder, errno);
    }
    fail("cannot create a temporary file", folder, EEXIST);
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
