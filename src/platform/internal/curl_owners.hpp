// Move-only owners of libcurl's handles. Private to the platform layer: the
// only header of the project that includes curl.
#pragma once

#include <curl/curl.h>

#include <utility>

namespace vx::http::internal {

// Owns one curl handle and frees it with `Free` when the owner goes.
template <typename Handle, auto Free>
class CurlOwner {
public:
    explicit CurlOwner(Handle* handle = nullptr) : handle_(handle) {}
    ~CurlOwner() { if (handle_) Free(handle_); }
    CurlOwner(CurlOwner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CurlOwner& operator=(CurlOwner&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    CurlOwner(const CurlOwner&) = delete;
    CurlOwner& operator=(const CurlOwner&) = delete;

    Handle* get() const { return handle_; }

protected:
    Handle* handle_;
};

using EasyHandle = CurlOwner<CURL, curl_easy_cleanup>;
using MultiHandle = CurlOwner<CURLM, curl_multi_cleanup>;

// A list of header lines handed to curl.
class HeaderList : public CurlOwner<curl_slist, curl_slist_free_all> {
public:
    void append(const char* line);  // raises HttpTransferError when out of memory
};

// New handles; raise HttpTransferError when curl cannot make one.
EasyHandle make_easy();
MultiHandle make_multi();

}  // namespace vx::http::internal
