#include <array>

#include "ravelbox/compress.h"

namespace ravelbox {
namespace {

struct TargetRow {
    std::string_view name;
    std::string_view extension;
};

// Indexed by the target's value.
constexpr std::array<TargetRow, kCompressTargetCount> kTargets = {{
    {"zip", "zip"},
    {"7z", "7z"},
    {"tar_gz", "tar.gz"},
    {"tar_xz", "tar.xz"},
    {"tar_zst", "tar.zst"},
    {"tar_bz2", "tar.bz2"},
    {"tar_lz4", "tar.lz4"},
    {"tar_br", "tar.br"},
    {"gz", "gz"},
    {"xz", "xz"},
    {"zst", "zst"},
    {"bz2", "bz2"},
    {"lz4", "lz4"},
    {"br", "br"},
}};

constexpr std::array<std::string_view, 4> kLevels = {"store", "fast", "normal", "best"};

const TargetRow& row_of(CompressTarget target) {
    const auto index = static_cast<std::size_t>(target);
    return kTargets[index < kTargets.size() ? index : 0];
}

}  // namespace

std::string_view compress_target_name(CompressTarget target) { return row_of(target).name; }

std::optional<CompressTarget> compress_target_by_name(std::string_view name) {
    for (std::size_t i = 0; i < kTargets.size(); ++i)
        if (kTargets[i].name == name) return static_cast<CompressTarget>(i);
    return std::nullopt;
}

std::string_view compress_target_extension(CompressTarget target) { return row_of(target).extension; }

bool is_single_stream_target(CompressTarget target) {
    return static_cast<std::uint8_t>(target) >= static_cast<std::uint8_t>(CompressTarget::Gz);
}

std::string_view compress_level_name(CompressLevel level) {
    const auto index = static_cast<std::size_t>(level);
    return kLevels[index < kLevels.size() ? index : 2];
}

std::optional<CompressLevel> compress_level_by_name(std::string_view name) {
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        if (kLevels[i] == name) return static_cast<CompressLevel>(i);
    return std::nullopt;
}

}  // namespace ravelbox
