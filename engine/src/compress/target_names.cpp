#include <array>

#include "ravelbox/compress.h"

namespace ravelbox {
namespace {

const CompressTargetNames& row_of(CompressTarget target) {
    const auto index = static_cast<std::size_t>(target);
    return kCompressTargetNames[index < kCompressTargetNames.size() ? index : 0];
}

}  // namespace

std::string_view compress_target_name(CompressTarget target) { return row_of(target).name; }

std::optional<CompressTarget> compress_target_by_name(std::string_view name) {
    for (std::size_t i = 0; i < kCompressTargetNames.size(); ++i)
        if (kCompressTargetNames[i].name == name) return static_cast<CompressTarget>(i);
    return std::nullopt;
}

std::string_view compress_target_extension(CompressTarget target) { return row_of(target).extension; }

bool is_single_stream_target(CompressTarget target) {
    return static_cast<std::uint8_t>(target) >= static_cast<std::uint8_t>(CompressTarget::Gz);
}

std::string_view compress_level_name(CompressLevel level) {
    const auto index = static_cast<std::size_t>(level);
    return kCompressLevelNames[index < kCompressLevelNames.size() ? index : 2];
}

std::optional<CompressLevel> compress_level_by_name(std::string_view name) {
    for (std::size_t i = 0; i < kCompressLevelNames.size(); ++i)
        if (kCompressLevelNames[i] == name) return static_cast<CompressLevel>(i);
    return std::nullopt;
}

}  // namespace ravelbox
