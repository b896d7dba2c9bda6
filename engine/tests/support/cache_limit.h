// Sets the stream cache's limit for one test and puts the normal rule back after it.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/stream_cache.h"

namespace ravelbox::test {

class CacheLimit {
public:
    explicit CacheLimit(std::optional<std::uint64_t> bytes) { set_stream_cache_limit(bytes); }
    ~CacheLimit() { set_stream_cache_limit(std::nullopt); }
    CacheLimit(const CacheLimit&) = delete;
    CacheLimit& operator=(const CacheLimit&) = delete;
};

}  // namespace ravelbox::test
