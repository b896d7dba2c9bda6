// The user's fourteen settings, their defaults, and their two JSON forms: the pretty form of
// settings.json and the compact form the page receives. Members are in their JSON order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "ravelbox/compress.h"
#include "ravelbox/extract.h"

namespace ravelbox::app {

enum class Language : std::uint8_t { Auto = 0, Zh = 1, En = 2 };
enum class ThemeChoice : std::uint8_t { Auto = 0, Light = 1, Dark = 2 };
enum class OpenAction : std::uint8_t { Extract = 0, Browse = 1 };
enum class DestMode : std::uint8_t { Same = 0, Fixed = 1, Ask = 2 };

struct Settings {
    Language language = Language::Auto;
    ThemeChoice theme = ThemeChoice::Auto;
    OpenAction open_action = OpenAction::Extract;
    DestMode dest_mode = DestMode::Same;
    std::string dest_dir;  // empty: no folder
    FolderMode folder_mode = FolderMode::Smart;
    ConflictPolicy conflict = ConflictPolicy::Rename;
    bool skip_junk = true;
    bool reveal_after = true;
    bool trash_after = false;
    bool quit_after = true;
    bool auto_update = true;
    CompressTarget compress_target = CompressTarget::Zip;
    CompressLevel compress_level = CompressLevel::Normal;

    bool operator==(const Settings&) const = default;
};

// The texts of each enumeration, in the order of its values; JSON carries exactly these.
template <typename E>
struct EnumTexts;
template <> struct EnumTexts<Language> { static constexpr std::array<std::string_view, 3> texts{"auto", "zh", "en"}; };
template <> struct EnumTexts<ThemeChoice> { static constexpr std::array<std::string_view, 3> texts{"auto", "light", "dark"}; };
template <> struct EnumTexts<OpenAction> { static constexpr std::array<std::string_view, 2> texts{"extract", "browse"}; };
template <> struct EnumTexts<DestMode> { static constexpr std::array<std::string_view, 3> texts{"same", "fixed", "ask"}; };
template <> struct EnumTexts<FolderMode> { static constexpr std::array<std::string_view, 3> texts{"smart", "always", "never"}; };
template <> struct EnumTexts<ConflictPolicy> { static constexpr std::array<std::string_view, 3> texts{"rename", "overwrite", "skip"}; };
template <> struct EnumTexts<CompressTarget> {
    // The engine's table of target names.
    static constexpr std::array<std::string_view, kCompressTargetCount> texts = [] {
        std::array<std::string_view, kCompressTargetCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kCompressTargetNames[i].name;
        return out;
    }();
};
template <> struct EnumTexts<CompressLevel> { static constexpr auto texts = kCompressLevelNames; };

template <typename E>
std::string_view enum_text(E value) {
    const auto& texts = EnumTexts<E>::texts;
    const auto index = static_cast<std::size_t>(value);
    return index < texts.size() ? texts[index] : std::string_view{};
}

// Exact, case-sensitive match.
template <typename E>
std::optional<E> enum_from_text(std::string_view text) {
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The record as a JSON object, members in declared order.
nlohmann::ordered_json settings_to_json(const Settings& settings);
// The compact form sent to the page.
std::string serialize_settings(const Settings& settings);
// The form of settings.json: sixteen lines for fourteen keys, no line break at the end.
std::string settings_file_text(const Settings& settings);

// Reads a record from a decoded value: an object (unknown keys ignored, missing keys take their
// default) or an array of at most fourteen values in declared order. The error is the reason the
// value is not a record.
tl::expected<Settings, std::string> settings_from_json(const nlohmann::json& value);
// An enumeration value: its text, or the one-member object {"text": null}.
tl::expected<CompressTarget, std::string> read_compress_target(const nlohmann::json& value);
tl::expected<CompressLevel, std::string> read_compress_level(const nlohmann::json& value);

}  // namespace ravelbox::app
