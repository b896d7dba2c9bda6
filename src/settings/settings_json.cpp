#include "settings/settings.h"

#include "common/json_text.h"

namespace ravelbox::app {
namespace {

using json = nlohmann::json;

// Calls f(name, member) for each of the fourteen members in declared order.
template <typename S, typename F>
void for_each_field(S& s, F&& f) {
    f("language", s.language);
    f("theme", s.theme);
    f("open_action", s.open_action);
    f("dest_mode", s.dest_mode);
    f("dest_dir", s.dest_dir);
    f("folder_mode", s.folder_mode);
    f("conflict", s.conflict);
    f("skip_junk", s.skip_junk);
    f("reveal_after", s.reveal_after);
    f("trash_after", s.trash_after);
    f("quit_after", s.quit_after);
    f("auto_update", s.auto_update);
    f("compress_target", s.compress_target);
    f("compress_level", s.compress_level);
}
constexpr std::size_t kFieldCount = 14;

// How a JSON value is named in a reason ("a string", "null", ...).
std::string kind_of(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string wrong_kind(const json& value, std::string_view expected) {
    return "invalid type: " + kind_of(value) + ", expected " + std::string(expected);
}

template <typename E>
std::string one_of() {
    std::string out;
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += i + 1 == texts.size() ? " or " : ", ";
        out += "`" + std::string(texts[i]) + "`";
    }
    return out;
}

template <typename E>
tl::expected<E, std::string> read_enum(const json& value) {
    if (value.is_object()) {
        // {"browse": null} names the value as well; any other object does not.
        if (value.size() != 1 || !value.begin().value().is_null()) {
            return tl::unexpected(wrong_kind(value, "one of " + one_of<E>()));
        }
        const std::string& key = value.begin().key();
        if (auto found = enum_from_text<E>(key)) return *found;
        return tl::unexpected("unknown variant `" + key + "`, expected one of " + one_of<E>());
    }
    if (!value.is_string()) return tl::unexpected(wrong_kind(value, "one of " + one_of<E>()));
    const auto& s = value.get_ref<const std::string&>();
    if (auto found = enum_from_text<E>(s)) return *found;
    return tl::unexpected("unknown variant `" + s + "`, expected one of " + one_of<E>());
}

tl::expected<void, std::string> read_into(const json& value, bool& out) {
    if (!value.is_boolean()) return tl::unexpected(wrong_kind(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

tl::expected<void, std::string> read_into(const json& value, std::string& out) {
    if (!value.is_string()) return tl::unexpected(wrong_kind(value, "a string"));
    out = value.get<std::string>();
    return {};
}

template <typename E>
    requires std::is_enum_v<E>
tl::expected<void, std::string> read_into(const json& value, E& out) {
    auto read = read_enum<E>(value);
    if (!read) return tl::unexpected(std::move(read.error()));
    out = *read;
    return {};
}

nlohmann::ordered_json to_value(bool v) { return v; }
nlohmann::ordered_json to_value(const std::string& v) { return v; }
template <typename E>
    requires std::is_enum_v<E>
nlohmann::ordered_json to_value(E v) {
    return std::string(enum_text(v));
}

}  // namespace

nlohmann::ordered_json settings_to_json(const Settings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for_each_field(settings, [&](std::string_view name, const auto& member) { out[std::string(name)] = to_value(member); });
    return out;
}

std::string serialize_settings(const Settings& settings) { return compact_json(settings_to_json(settings)); }

std::string settings_file_text(const Settings& settings) { return pretty_json(settings_to_json(settings)); }

tl::expected<Settings, std::string> settings_from_json(const json& value) {
    Settings out;
    std::string failure;
    if (value.is_object()) {
        for_each_field(out, [&](std::string_view name, auto& member) {
            if (!failure.empty()) return;
            auto found = value.find(std::string(name));
            if (found == value.end()) return;
            if (auto read = read_into(*found, member); !read) failure = std::move(read.error());
        });
    } else if (value.is_array()) {
        if (value.size() > kFieldCount) {
            return tl::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most " +
                                  std::to_string(kFieldCount) + " elements in array");
        }
        std::size_t index = 0;
        for_each_field(out, [&](std::string_view, auto& member) {
            if (!failure.empty() || index >= value.size()) return;
            if (auto read = read_into(value[index++], member); !read) failure = std::move(read.error());
        });
    } else {
        return tl::unexpected(wrong_kind(value, "struct Settings"));
    }
    if (!failure.empty()) return tl::unexpected(std::move(failure));
    return out;
}

tl::expected<CompressTarget, std::string> read_compress_target(const json& value) {
    return read_enum<CompressTarget>(value);
}

tl::expected<CompressLevel, std::string> read_compress_level(const json& value) {
    return read_enum<CompressLevel>(value);
}

}  // namespace ravelbox::app
