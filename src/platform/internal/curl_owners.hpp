// Move-only owners of libcurl's handles. Private to the platform layer: the
// only header of the project that includes curl.
#pragma once

#include <curl/curl.h>

#include <utility>

namespace vx::http::internal {

// One easy handle; cleaned up when the owner goes.
class EasyHandle {
public:
    EasyHandle();  // raises HttpTransferError when curl cannot make one
    ~EasyHandle() { if (handle_) curl_easy_cleanup(handle_); }
    EasyHandle(EasyHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    EasyHandle& operator=(EasyHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    CURL* get() const { return handle_; }

private:
    CURL* handle_ = nullptr;
};

// A list of header lines handed to curl.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList() { if (list_) curl_slist_free_all(list_); }
    HeaderList(HeaderList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    HeaderList& operator=(HeaderList&& other) noexcept {
        std::swap(list_, other.list_);
        return *this;
    }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void append(const char* line);  // raises HttpTransferError when out of memory
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace vx::http::internal
