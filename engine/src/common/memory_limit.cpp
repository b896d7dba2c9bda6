#include "common/memory_limit.h"

#include <unistd.h>

#include <atomic>

namespace ravelbox {

namespace {

constexpr std::uint64_t kNoOverride = 0;
std::atomic<std::uint64_t> g_limit_override{kNoOverride};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// An amount in MiB, or in KiB below 1 MiB; a need is rounded up and a limit down, so that a need
// past its limit never reads as equal to it.
std::string amount_text(std::uint64_t bytes, bool round_up) {
    const std::uint64_t unit = bytes < kMiB ? 1024 : kMiB;
    const std::uint64_t whole = bytes / unit + (round_up && bytes % unit != 0 ? 1 : 0);
    return std::to_string(whole) + (unit == kMiB ? " MiB" : " KiB");
}

std::string needs_text(std::uint64_t needed) { return "decoding needs " + amount_text(needed, true) + " of memory"; }

}  // namespace

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{2} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t decoder_memory_limit() {
    const std::uint64_t forced = g_limit_override.load(std::memory_order_relaxed);
    return forced != kNoOverride ? forced : physical_memory() / 2;
}

void set_decoder_memory_limit(std::optional<std::uint64_t> bytes) {
    g_limit_override.store(bytes && *bytes != 0 ? *bytes : kNoOverride, std::memory_order_relaxed);
}

std::string memory_limit_text(std::uint64_t needed, std::uint64_t allowed) {
    return needs_text(needed) + ", more than the " + amount_text(allowed, false) + " allowed";
}

std::string memory_unavailable_text(std::uint64_t needed) { return needs_text(needed) + ", which cannot be allocated"; }

IoError memory_limit_error(std::uint64_t needed, std::uint64_t allowed) {
    return IoError::over_memory_limit(memory_limit_text(needed, allowed));
}

EngineError memory_limit_exceeded(std::uint64_t needed, std::uint64_t allowed) {
    return EngineError::limit_exceeded(memory_limit_text(needed, allowed));
}

std::optional<EngineError> limit_exceeded_of(const IoError& err) {
    if (!err.is_memory_limit()) return std::nullopt;
    return EngineError::limit_exceeded(err.text());
}

}  // namespace ravelbox
