// Folder entries made ahead of an extractor that reads its archive in order, on a thread of their
// own: making thousands of folders is spent in the file system, and the extractor's thread is the
// one the whole job waits for. The tree is the one that making each folder in its turn gives: a
// folder is made ahead only when no entry before it has its path or lies inside it (otherwise it
// came into being as a parent first, or its name is taken, and the extractor does it in order).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "formats/entry_sink.h"
#include "ravelbox/listing.h"

namespace ravelbox {

class FoldersAhead {
public:
    // Starts the thread over `entries`, the listing's, in the order the extractor meets them.
    FoldersAhead(std::span<const ArchiveEntry> entries, EntrySink& sink);
    // Stops the thread after the folder it is on.
    ~FoldersAhead();
    FoldersAhead(const FoldersAhead&) = delete;
    FoldersAhead& operator=(const FoldersAhead&) = delete;

    // Waits until the thread has passed entry `k` (so every folder made ahead before it exists);
    // true when entry k is a folder that was made ahead, which the extractor then passes over.
    // A folder that failed is left to the extractor, which meets the failure in its turn.
    bool made(std::size_t k);

private:
    void run(std::stop_token stop);

    const std::span<const ArchiveEntry> entries_;
    EntrySink& sink_;
    std::vector<std::uint8_t> made_;          // per entry, written before passed_ moves past it
    std::atomic<std::size_t> passed_{0};      // entries looked at so far
    std::jthread thread_;                     // last: stopped and joined first
};

}  // namespace ravelbox
