// Set the stream cache's limits for one test and put the normal rule back after it.
#pragma once

#include <cstdint>
#include <optional>

#include "streams/stream_cache.h"

namespace ravelbox::test {

class CacheLimit {
public:
    explicit CacheLimit(std::optional<std::uint64_t> bytes) { set_stream_cache_limit(bytes); }
    ~CacheLimit() { set_stream_cache_limit(std::nullopt); }
    CacheLimit(const CacheLimit&) = delete;
    CacheLimit& operator=(const CacheLimit&) = delete;
};

// Sets how much of the stream cache is kept uncompressed, for one test.
class CacheRawBudget {
public:
    explicit CacheRawBudget(std::optional<std::uint64_t> bytes) { set_stream_cache_raw_budget(bytes); }
    ~CacheRawBudget() { set_stream_cache_raw_budget(std::nullopt); }
    CacheRawBudget(const CacheRawBudget&) = delete;
    CacheRawBudget& operator=(const CacheRawBudget&) = delete;
};

}  // namespace ravelbox::test
