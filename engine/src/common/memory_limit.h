// The most memory one decoder may take for its dictionary, model or window, the machine's memory,
// and the one failure every decoder gives when a sound archive needs more than that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ravelbox/error.h"

namespace ravelbox {

// Half the physical memory: a crafted header asking for a larger dictionary fails with a clear
// limit error instead of exhausting the machine. 1 GiB when the system gives no answer, which is
// more than any compression preset needs.
std::uint64_t decoder_memory_limit();

// For tests: the limit in bytes in place of half the physical memory, or nothing to go back to
// the normal rule. Process-wide.
void set_decoder_memory_limit(std::optional<std::uint64_t> bytes);

// The machine's physical memory; 2 GiB when the system gives no answer.
std::uint64_t physical_memory();

// "decoding needs N MiB of memory, more than the M MiB allowed" (KiB below 1 MiB): the need rounded
// up, the limit down, so the two never read as equal.
std::string memory_limit_text(std::uint64_t needed, std::uint64_t allowed);

// "decoding needs N MiB of memory, which cannot be allocated": within the limit, refused by the system.
std::string memory_unavailable_text(std::uint64_t needed);

// A decoder's refusal to take `needed` bytes when `allowed` are allowed, as a read fails with it:
// the job reports it as LimitExceeded, never as damage.
IoError memory_limit_error(std::uint64_t needed, std::uint64_t allowed);

// The same refusal where a job forms its failure directly.
EngineError memory_limit_exceeded(std::uint64_t needed, std::uint64_t allowed);

// A failure made by memory_limit_error turned into the job's LimitExceeded; nothing for any other.
std::optional<EngineError> limit_exceeded_of(const IoError& err);

}  // namespace ravelbox
