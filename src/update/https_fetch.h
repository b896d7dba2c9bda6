// Fetching over HTTPS only: the address and every redirect must be https, the certificate and
// host name are checked, and both the size and the time are bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace ravelbox::app {

struct FetchLimits {
    std::uint64_t max_bytes = 0;
    long timeout_seconds = 0;
    std::optional<std::string> extra_ca_file;  // test builds: a loopback server's certificate
};

// The body, refused when it grows beyond the limit.
tl::expected<std::string, std::string> fetch_text(const std::string& url, const FetchLimits& limits);

// Streams the body to `write`; `started` gets the announced length (none when unknown) once,
// before the first chunk. `write` returns false to stop.
tl::expected<void, std::string> fetch_stream(const std::string& url, const FetchLimits& limits,
                                            const std::function<void(std::optional<std::uint64_t>)>& started,
                                            const std::function<bool(const char*, std::size_t)>& write);

}  // namespace ravelbox::app
