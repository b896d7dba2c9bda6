/*
 * Converts the folder mode and the conflict policy to and from their lower-case names. Both
 * directions use the same spellings, so a name given by one function is read back by its partner
 * as the same value.
 */
#include "ravelbox/extract.h"

namespace ravelbox {

std::string_view folder_mode_name(FolderMode mode) {
    switch (mode) {
    case FolderMode::Smart: return "smart";
    case FolderMode::Always: return "always";
    case FolderMode::Never: return "never";
    }
    // Reached by a value that no case lists, such as a cast integer; it reads as Smart.
    return "smart";
}

// The match is exact: "Smart" gives nullopt.
std::optional<FolderMode> folder_mode_by_name(std::string_view name) {
    if (name == "smart") return FolderMode::Smart;
    if (name == "always") return FolderMode::Always;
    if (name == "never") return FolderMode::Never;
    return std::nullopt;
}

std::string_view conflict_policy_name(ConflictPolicy policy) {
    switch (policy) {
    case ConflictPolicy::Rename: return "rename";
    case ConflictPolicy::Overwrite: return "overwrite";
    case ConflictPolicy::Skip: return "skip";
    }
    return "rename";
}

std::optional<ConflictPolicy> conflict_policy_by_name(std::string_view name) {
    if (name == "rename") return ConflictPolicy::Rename;
    if (name == "overwrite") return ConflictPolicy::Overwrite;
    if (name == "skip") return ConflictPolicy::Skip;
    return std::nullopt;
}

}  // namespace ravelbox
