// The state of one extraction job: the plan made before anything is written, and the context that
// every worker of the job shares while it writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravelbox/extract.h"
#include "formats/entry_sink.h"
#include "ravelbox/progress.h"
#include "extract/root_dir.h"

namespace ravelbox {

// A link made by the finishing pass once every file is written.
struct DeferredLink {
    std::filesystem::path path;  // where the link goes
    std::string target;          // symbolic: the content; hard: the listed path of the target entry
    std::string entry;           // the entry's listed name, for an issue
};

// Where every entry goes, decided once before anything is written; read-only afterwards.
struct ExtractPlan {
    std::filesystem::path root;
    // Top-level paths at which nothing existed when the plan was made. A cancel removes those of
    // them that the job itself then made (see ExtractContext::made_top).
    std::vector<std::filesystem::path> created;
    std::filesystem::path output;
    std::unordered_map<std::string, std::string> renames;
    std::uint64_t common = 0;
    // The `common` leading components themselves: a hard link's target must start with them.
    std::vector<std::string> common_prefix;
    std::optional<std::unordered_set<std::uint64_t>> selection;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    bool skip_junk = false;
    bool empty = true;
    // Whether the plan's new folder is its root (so the root is made, and may be removed on cancel).
    bool new_folder = false;
    ConflictPolicy conflict = ConflictPolicy::Rename;
};

// Shared by all workers of one job; the lock guards the lists and counters below it.
struct ExtractContext {
    ExtractContext(const ExtractPlan& plan_, JobProgress& progress_) : plan(plan_), progress(progress_) {}
    ExtractContext(const ExtractContext&) = delete;
    ExtractContext& operator=(const ExtractContext&) = delete;

    // The archive's "user.xdg.origin.url" attribute (at most 1024 bytes), given to what is made.
    std::optional<std::string> origin;
    const ExtractPlan& plan;
    JobProgress& progress;
    // The plan's root, open; every write resolves below it without following links. Not open in
    // a test run.
    RootDir root;
    std::uint64_t max_total_bytes = kDefaultMaxBytes;
    std::uint64_t max_file_bytes = kDefaultMaxBytes;
    std::uint64_t max_entries = kDefaultMaxEntries;
    std::atomic<std::uint64_t> written{0};
    bool test = false;
    bool count_progress = true;

    std::mutex lock;
    std::vector<std::pair<std::filesystem::path, FileAttrs>> dir_attrs;
    std::vector<DeferredLink> links;
    std::vector<DeferredLink> hard_links;
    std::vector<JobIssue> issues;
    // Folders made ready by make_parent_dirs: true when this job's own mkdir made the folder.
    // Looked up for every file a worker creates, so under a lock of its own that readers share.
    std::shared_mutex made_dirs_lock;
    std::unordered_map<std::string, bool> made_dirs;
    // Top-level paths (below the root) that this job's exclusive create or mkdir made.
    std::unordered_set<std::string> made_top;
    // Symbolic links met where a folder was needed, each already reported by one issue.
    std::unordered_set<std::string> links_not_followed;
    // Counted by every worker for every file, so kept apart from the lock.
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> links_deferred{0};  // links.size() + hard_links.size()
    std::uint64_t dirs = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
};

inline std::unique_lock<std::mutex> lock_context(ExtractContext& ctx) { return std::unique_lock(ctx.lock); }

}  // namespace ravelbox
