#include "update/https_fetch.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace ravelbox::app {

namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const FetchLimits* limits = nullptr;
    CURL* curl = nullptr;
    const std::function<void(std::optional<std::uint64_t>)>* started = nullptr;
    const std::function<bool(const char*, std::size_t)>* write = nullptr;
    std::uint64_t received = 0;
    bool announced = false;
    bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->announced) {
        t->announced = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && static_cast<std::uint64_t>(length) > t->limits->max_bytes) {
            t->too_large = true;
            return 0;
        }
        (*t->started)(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
    if (t->received + n > t->limits->max_bytes) {
        t->too_large = true;
        return 0;
    }
    t->received += n;
    return (*t->write)(data, n) ? n : 0;
}

}  // namespace

tl::expected<void, std::string> fetch_stream(const std::string& url, const FetchLimits& limits,
                                            const std::function<void(std::optional<std::uint64_t>)>& started,
                                            const std::function<bool(const char*, std::size_t)>& write) {
    if (url.rfind("https://", 0) != 0) return tl::unexpected(std::string("only https addresses are fetched"));
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return tl::unexpected(std::string("the network library could not start"));
    Transfer t{&limits, curl.get(), &started, &write};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    if (limits.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, limits.extra_ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return tl::unexpected(std::string("the download is too large"));
    if (rc != CURLE_OK) return tl::unexpected(std::string(curl_easy_strerror(rc)));
    if (!t.announced) started(0);
    return {};
}

tl::expected<std::string, std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
    std::string body;
    auto done = fetch_stream(url, limits, [](std::optional<std::uint64_t>) {}, [&](const char* p, std::size_t n) {
        body.append(p, n);
        return true;
    });
    if (!done) return tl::unexpected(std::move(done.error()));
    return body;
}

}  // namespace ravelbox::app
