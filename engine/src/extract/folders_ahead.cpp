#include "extract/folders_ahead.h"

#include <functional>
#include <string_view>
#include <unordered_set>

#include "extract/root_dir.h"

namespace ravelbox {

namespace {

std::uint64_t key_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

FoldersAhead::FoldersAhead(std::span<const ArchiveEntry> entries, EntrySink& sink)
    : entries_(entries), sink_(sink), made_(entries.size(), 0),
      thread_([this](std::stop_token stop) { run(stop); }) {}

FoldersAhead::~FoldersAhead() {
    thread_.request_stop();
    thread_ = {};
}

bool FoldersAhead::made(std::size_t k) {
    for (std::size_t passed = passed_.load(std::memory_order_acquire); passed <= k;
         passed = passed_.load(std::memory_order_acquire))
        passed_.wait(passed, std::memory_order_acquire);
    return k < made_.size() && made_[k] != 0;
}

void FoldersAhead::run(std::stop_token stop) {
    // Keys of every path met so far and of the folders above them, and of the folders left to the
    // extractor. Keys rather than paths keep the memory small; two paths that share a key only
    // leave a folder to the extractor, which is always right.
    std::unordered_set<std::uint64_t> taken;
    std::unordered_set<std::uint64_t> left;
    bool making = true;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        if (making && (stop.stop_requested() || sink_.cancelled())) making = false;
        const ArchiveEntry& entry = entries_[k];
        std::optional<std::filesystem::path> path;
        if (making)
            if (auto place = sink_.destination(entry, Asking::Quietly)) path = std::filesystem::path(std::move(*place));
        if (path) {
            const std::string_view text = path->native();
            bool ahead = entry.kind == EntryKind::Dir && !taken.contains(key_of(text));
            // A folder above it that the extractor makes in its turn must come first.
            for (std::string_view up = rel_parent(text); ahead && !up.empty(); up = rel_parent(up))
                ahead = !left.contains(key_of(up));
            if (entry.kind == EntryKind::Dir && !ahead) left.insert(key_of(text));
            taken.insert(key_of(text));
            for (std::string_view up = rel_parent(text); !up.empty() && taken.insert(key_of(up)).second;
                 up = rel_parent(up)) {
            }
            if (ahead) {
                if (sink_.make_folder(*path, FileAttrs{entry.mtime, entry.mode})) {
                    made_[k] = 1;
                } else {
                    // The extractor makes it again in its turn and meets the failure there; nothing
                    // more is made ahead.
                    making = false;
                }
            }
        }
        passed_.store(k + 1, std::memory_order_release);
        passed_.notify_all();
    }
}

}  // namespace ravelbox
