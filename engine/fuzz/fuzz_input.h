// What every fuzz target shares: the input as an archive the path-based readers can open without
// touching the disk, an in-memory stream, and a bounded drain of a decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/reader.h"
#include "common/source.h"
#include "common/unique_fd.h"

namespace ravelbox::fuzz {

// Output read from any one decoder before a target stops: enough to reach every state of the
// codecs, small enough that a long run is not spent inflating bombs.
inline constexpr std::uint64_t kDrainLimit = 4u << 20;

// The input held in an anonymous memory file, named through /proc/self/fd so that readers that
// open an ArchiveSource by path read it from memory. One per process, rewritten for each input.
class MemoryArchive {
public:
    // Replaces the file's bytes with `data`; gives the source over them (no volumes).
    static ArchiveSource hold(std::span<const std::uint8_t> data);

private:
    MemoryArchive();
    UniqueFd fd_;
    std::string path_;
};

// A seekable stream over a copy of the input.
std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> data);

// Reads `reader` to its end or to kDrainLimit bytes, whichever comes first; failures end it.
void drain(Reader& reader);

// The input as a span, for LLVMFuzzerTestOneInput's pointer and size.
inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

}  // namespace ravelbox::fuzz
