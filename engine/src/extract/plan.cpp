/*
 * Settles where an archive's entries land on disk and later answers that question for each entry.
 * make_plan walks the listing and fixes the root, the leading folders to cut off, the renames and
 * the totals, which check_plan_limits then holds against the options. entry_destination applies
 * the finished plan to one entry at a time; it has to pass over the same entries as make_plan, so
 * a filter changed in one must change in the other. make_dir_entry makes a folder and notes the
 * time and mode it is to get.
 */
#include "extract/plan.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/unicode_space.h"
#include "common/safe_paths.h"
#include "extract/output_file.h"

namespace ravelbox {

namespace {

// False for an empty string, so "x.part.rar", with no number after ".part", is not taken for a
// numbered volume.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entry's path as components in `out`, or why it is refused; a name its reader marked unsafe
// is refused like one that climbs out of the destination.
std::optional<PathRefusal> entry_parts(const ArchiveEntry& entry, std::vector<std::string_view>& out) {
    // Tested before the split, so `out` still holds the previous entry's components after this
    // refusal; callers must not read it then.
    if (entry.unsafe_name) return PathRefusal::Unsafe;
    return split_entry_path(entry.path, out);
}

// Changes ASCII letters only, byte for byte, so an offset found in the result is valid in the
// original too; archive_folder_name cuts its name by such offsets.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}


bool known_extension(std::string_view ext) {
    // The size must equal the number of names: a larger one would add empty views, and a name
    // ending in a dot would then count as having a known extension.
    static constexpr std::array<std::string_view, 32> kKnown = {
        "zip", "zipx", "7z",  "rar", "cab", "lzh", "lha", "tar", "gz",  "bz2",  "xz",   "zst", "lz4", "lzma", "br", "tgz",
        "tbz2", "tbz", "txz", "tzst", "tlz", "jar", "war", "apk", "ipa", "epub", "deb", "rpm", "cpio", "iso", "z", "exe"};
    const std::string lower = ascii_lower(ext);
    return std::find(kKnown.begin(), kKnown.end(), lower) != kKnown.end();
}

// Appends the components from `from` on to the root, with `first_replacement`, unless null, in
// place of the first of them. Root "/out", components a, b, c, from 1 and replacement "q" give
// "/out/q/c".
std::string join_components(const std::filesystem::path& root, std::span<const std::string_view> components,
                            std::size_t from, const std::string* first_replacement) {
    std::size_t length = root.native().size();
    for (std::size_t i = from; i < components.size(); ++i)
        length += 1 + (i == from && first_replacement ? first_replacement->size() : components[i].size());
    std::string out;
    out.reserve(length);
    out = root.native();
    for (std::size_t i = from; i < components.size(); ++i) {
        // A root that ends in a slash, such as "/", gets no second one.
        if (out.empty() || out.back() != '/') out.push_back('/');
        if (i == from && first_replacement)
            out += *first_replacement;
        else
            out += components[i];
    }
    return out;
}

std::optional<std::string> output_text(const ExtractPlan& plan, std::span<const std::string_view> components) {
    // A path no longer than the shared prefix has nothing left to place: with common 2, "a/b"
    // gives nothing, while "a/b/c.txt" becomes "c.txt" below the root.
    if (components.size() <= plan.common) return std::nullopt;
    // Renames are keyed by the first component after the prefix, so everything below a renamed
    // folder moves with it.
    const auto renamed = plan.renames.empty() ? plan.renames.end() : plan.renames.find(std::string(components[plan.common]));
    return join_components(plan.root, components, plan.common,
                           renamed == plan.renames.end() ? nullptr : &renamed->second);
}

}  // namespace

std::string archive_folder_name(const std::filesystem::path& archive) {
    std::string name = lossy_utf8(archive.filename().native());
    const std::string lower = ascii_lower(name);

    // One volume suffix.
    if (lower.ends_with(".rar")) {
        const std::string_view base = std::string_view(lower).substr(0, lower.size() - 4);
        const auto i = base.rfind(".part");
        // "Photos.part01.rar" is cut at offset 6 to "Photos"; the loop below alone would stop at
        // "Photos.part01".
        if (i != std::string_view::npos && all_digits(base.substr(i + 5))) name.resize(i);
    } else if (const auto j = lower.rfind('.'); j != std::string::npos) {
        const std::string_view ext = std::string_view(lower).substr(j + 1);
        // Three digits at least, so "data.7z.001" loses its volume number but "v1.25" keeps its
        // ending.
        if (ext.size() >= 3 && all_digits(ext)) {
            name.resize(j);
        } else if ((ext.size() == 3 || ext.size() == 4) && (ext[0] == 'r' || ext[0] == 'z') &&
                   all_digits(ext.substr(1))) {
            // Endings such as ".r00" and ".z01"; ".zip" does not match, as "ip" is not digits.
            name.resize(j);
        }
    }

    // Known extensions, as often as they stack up ("backup.tar.gz").
    while (true) {
        const auto dot = name.rfind('.');
        // A name whose only dot comes first, such as ".zip", stays whole instead of becoming
        // empty.
        if (dot == std::string::npos || dot == 0) break;
        if (!known_extension(std::string_view(name).substr(dot + 1))) break;
        name.resize(dot);
    }

    // "." and ".." would name the destination or its parent ("...zip" comes out as "..").
    const std::string_view trimmed = trim_unicode_space(name);
    // Trimming serves this test only; a name with other characters is returned with its outer
    // spaces.
    if (trimmed.empty() || name == "." || name == "..") return "Archive";
    return name;
}

ExtractPlan make_plan(const ArchiveListing& listing, const ExtractOptions& options, std::vector<std::string>* unsafe) {
    ExtractPlan plan;
    plan.skip_junk = options.skip_junk;
    plan.conflict = options.conflict;
    // A selection that is present but empty keeps no entry; an absent one keeps them all.
    if (options.selection) plan.selection.emplace(options.selection->begin(), options.selection->end());

    // Two passes over the kept entries, each splitting the path again into reused storage: that
    // costs less than keeping every entry's components, one allocation each.
    std::vector<const ArchiveEntry*> kept;
    std::vector<std::string_view> parts;
    std::optional<std::vector<std::string>> prefix;
    for (const ArchiveEntry& entry : listing.entries) {
        if (plan.selection && !plan.selection->contains(entry.index)) continue;
        if (const auto refused = entry_parts(entry, parts)) {
            // Refusals for other reasons are dropped without being listed, as is an unselected
            // entry, which never gets this far.
            if (*refused == PathRefusal::Unsafe && unsafe) unsafe->push_back(entry.path);
            continue;
        }
        if (options.skip_junk && is_junk_path(parts)) continue;
        kept.push_back(&entry);
        // The leading folders that every kept entry's parent shares (only for a selection).
        if (!plan.selection) continue;
        // The last component stays out of the prefix, so a single selected file keeps its name.
        // This relies on an accepted path having at least one component; zero would wrap around.
        const std::size_t parent_len = parts.size() - 1;
        if (!prefix) {
            prefix.emplace(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(parent_len));
        } else {
            // Later entries can only shorten the prefix: "a/b/x" followed by "a/c/y" reduces a, b
            // to a.
            std::size_t same = 0;
            while (same < prefix->size() && same < parent_len && (*prefix)[same] == parts[same]) ++same;
            prefix->resize(same);
        }
    }
    if (prefix) {
        plan.common = prefix->size();
        plan.common_prefix = std::move(*prefix);
    }

    std::vector<std::string> top;
    // Holds views while `parts` is refilled for each entry, so they must point into the listing's
    // own paths.
    std::unordered_set<std::string_view> seen;
    for (const ArchiveEntry* entry : kept) {
        (void)entry_parts(*entry, parts);  // it split cleanly above
        // Every kept path is longer than the shared prefix of the parents.
        const std::string_view name = parts[plan.common];
        if (seen.insert(name).second) top.emplace_back(name);
        if (entry->kind == EntryKind::File) {
            // A sum that wraps is held at the maximum and stays there, so huge declared sizes
            // cannot come out as a small total.
            plan.total_bytes = plan.total_bytes + entry->size < plan.total_bytes ? UINT64_MAX
                                                                                 : plan.total_bytes + entry->size;
            ++plan.total_files;
        }
    }

    // Smart counts distinct top names, not entries: a hundred files below one folder are one name
    // and get no extra folder.
    const bool new_folder = !plan.selection && (options.folder_mode == FolderMode::Always ||
                                                (options.folder_mode == FolderMode::Smart && top.size() >= 2));
    plan.empty = top.empty();
    if (plan.empty) {
        plan.root = options.dest;
        plan.output = options.dest;
    } else if (new_folder) {
        const std::string name = archive_folder_name(listing.source.path);
        const std::filesystem::path folder =
            options.conflict == ConflictPolicy::Rename ? unique_name(options.dest, name) : options.dest / name;
        // `created` takes only paths that were free when the plan was made; an existing folder
        // that is merged into stays out.
        if (!path_taken(folder)) plan.created.push_back(folder);
        plan.root = folder;
        plan.output = folder;
        plan.new_folder = true;
    } else {
        plan.root = options.dest;
        std::string final_name;
        for (const std::string& t : top) {
            const std::filesystem::path at = options.dest / t;
            if (!path_taken(at)) {
                plan.created.push_back(at);
                final_name = t;
            } else if (options.conflict == ConflictPolicy::Rename) {
                const std::filesystem::path q = unique_name(options.dest, t);
                // This text, not `q`, goes into both `created` and `renames`, so the two agree
                // even if the conversion changed the name. It is moved from last.
                std::string r = lossy_utf8(q.filename().native());
                plan.created.push_back(options.dest / r);
                final_name = r;
                plan.renames.emplace(t, std::move(r));
            } else {
                final_name = t;
            }
        }
        // `final_name` holds the last top name handled, so it is used only when there is just one.
        plan.output = top.size() == 1 ? options.dest / final_name : options.dest;
    }
    return plan;
}

// Checks the sizes the listing declares, before extraction; write_chunk counts the bytes that
// really arrive. A value equal to its limit passes.
Result<void> check_plan_limits(const ArchiveListing& listing, const ExtractPlan& plan, const ExtractOptions& options) {
    if (plan.total_files > options.max_entries)
        return tl::unexpected(EngineError::limit_exceeded(std::to_string(plan.total_files) + " files exceeds the limit of " +
                                                          std::to_string(options.max_entries)));
    if (plan.total_bytes > options.max_total_bytes)
        return tl::unexpected(EngineError::limit_exceeded(std::to_string(plan.total_bytes) + " bytes exceeds the limit of " +
                                                          std::to_string(options.max_total_bytes)));
    for (const ArchiveEntry& entry : listing.entries) {
        if (entry.kind == EntryKind::File && entry.size > options.max_file_bytes)
            return tl::unexpected(EngineError::limit_exceeded("`" + entry.path + "` is " + std::to_string(entry.size) +
                                                              " bytes, over the limit of " +
                                                              std::to_string(options.max_file_bytes)));
    }
    return {};
}

std::optional<std::filesystem::path> output_path(const ExtractPlan& plan, std::span<const std::string_view> components) {
    auto text = output_text(plan, components);
    if (!text) return std::nullopt;
    return std::filesystem::path(std::move(*text));
}

std::optional<std::filesystem::path> output_path(const ExtractContext& ctx, std::span<const std::string_view> components) {
    return output_path(ctx.plan, components);
}

namespace {

// Gives nothing for an entry that is unselected, refused, junk or within the prefix. `unsafe` is
// written only on a refusal, so the caller sets it to false first.
std::optional<std::string> destination_of(const ExtractPlan& plan, const ArchiveEntry& entry, bool* unsafe) {
    if (plan.selection && !plan.selection->contains(entry.index)) return std::nullopt;
    // Each thread that asks keeps its own storage for the components.
    thread_local std::vector<std::string_view> parts;
    if (const auto refused = entry_parts(entry, parts)) {
        *unsafe = *refused == PathRefusal::Unsafe;
        return std::nullopt;
    }
    if (plan.skip_junk && is_junk_path(parts)) return std::nullopt;
    return output_text(plan, parts);
}

}  // namespace

std::optional<std::string> entry_destination(ExtractContext& ctx, const ArchiveEntry& entry, Asking asking) {
    bool unsafe = false;
    auto text = destination_of(ctx.plan, entry, &unsafe);
    // Each push_issue call raises the failure count, so an entry asked about several times should
    // be asked with Reporting once.
    if (unsafe && asking == Asking::Reporting) push_issue(ctx, entry.path, "unsafe_path", "");
    return text;
}

Result<void> make_dir_entry(ExtractContext& ctx, const std::filesystem::path& folder, FileAttrs attrs) {
    if (ctx.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
    if (ctx.test) return {};
    if (auto made = make_parent_dirs(ctx, folder); !made) return made;
    const auto rel = ctx.root.relative(folder);
    bool made = false;
    // True only for a folder this job made for its own entry; one that existed, or came into being
    // as a parent, keeps its time and mode. The shared lock ends with this block, before the
    // context lock is taken.
    if (rel && (attrs.mtime || attrs.mode)) {
        std::shared_lock lock(ctx.made_dirs_lock);
        const auto it = ctx.made_dirs.find(*rel);
        made = it != ctx.made_dirs.end() && it->second;
    }
    auto lock = lock_context(ctx);
    ++ctx.dirs;
    // Only noted, not applied: files written into the folder later would change its time again,
    // and a mode without write permission could stop them.
    if (made) ctx.dir_attrs.emplace_back(folder, attrs);
    return {};
}

}  // namespace ravelbox
