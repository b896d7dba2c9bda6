/*
 * Decodes the arguments of a command call from JSON into typed values and words the rejection when
 * that fails. Args looks a value up by key and passes it to a reader, which returns the value or a
 * reason; Args then wraps the reason with the key and command name. The readers build on one
 * another, up to the compress request, whose fields are handled by their index in one table.
 * Decoding stops at the first failure.
 */
#include "commands/args.h"

#include <array>
#include <string_view>

#include "common/json_text.h"

namespace ravelbox::app {

using nlohmann::json;

namespace {

// Describes the value that was found, for the error texts: 5 becomes "integer `5`" and an array
// just "sequence".
std::string kind_of(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The dump adds the quotes and escapes, and the replace handler keeps bad UTF-8 from throwing
    // while an error is being worded.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
    }
}

std::string wrong_type(const json& v, std::string_view expected) {
    return "invalid type: " + kind_of(v) + ", expected " + std::string(expected);
}

}  // namespace

tl::expected<std::uint64_t, Reason> read_u64(const json& v) {
    // Must come before the signed test, because is_number_integer is true for unsigned values too,
    // and those above the int64 maximum would not survive the signed read.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        // A negative number has the right type but a wrong value, so -1 gives "invalid value:
        // integer `-1`, expected u64", while 1.0 falls through to "invalid type: floating point
        // `1.0`, expected u64".
        return tl::unexpected("invalid value: " + kind_of(v) + ", expected u64");
    }
    return tl::unexpected(wrong_type(v, "u64"));
}

tl::expected<bool, Reason> read_bool(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return tl::unexpected(wrong_type(v, "a boolean"));
}

tl::expected<std::string, Reason> read_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return tl::unexpected(wrong_type(v, "a string"));
}

tl::expected<std::vector<std::string>, Reason> read_texts(const json& v) {
    if (!v.is_array()) return tl::unexpected(wrong_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto t = read_text(e);
        // The element's own reason is passed up unchanged, so the text does not say which position
        // failed.
        if (!t) return tl::unexpected(std::move(t.error()));
        out.push_back(std::move(*t));
    }
    return out;
}

tl::expected<std::vector<std::uint64_t>, Reason> read_u64s(const json& v) {
    if (!v.is_array()) return tl::unexpected(wrong_type(v, "a sequence"));
    std::vector<std::uint64_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto n = read_u64(e);
        if (!n) return tl::unexpected(std::move(n.error()));
        out.push_back(*n);
    }
    return out;
}

tl::expected<CompressTarget, Reason> read_target(const json& v) { return read_compress_target(v); }

namespace {

tl::expected<CompressLevel, Reason> read_level(const json& v) { return read_compress_level(v); }

// A field that may be null or missing.
template <typename T, typename Reader>
tl::expected<void, Reason> read_optional_field(const json& v, std::optional<T>& out, Reader read) {
    // Null counts as absent and leaves the field as it was, which is empty in a fresh request.
    if (v.is_null()) return {};
    auto got = read(v);
    if (!got) return tl::unexpected(std::move(got.error()));
    out = T(std::move(*got));
    return {};
}

// For a field that must have a value: null gets no special treatment and goes to the reader, so
// read_text or read_bool rejects it as a wrong type.
template <typename T, typename Reader>
tl::expected<void, Reason> read_field(const json& v, T& out, Reader read) {
    auto got = read(v);
    if (!got) return tl::unexpected(std::move(got.error()));
    out = std::move(*got);
    return {};
}

// The position here is the field's identity: kRequired, the cases of read_request_field and the
// array form of the request all use the same index, so they have to change together.
constexpr std::array<std::string_view, 10> kRequestFields{"inputs", "dest_dir", "name", "target", "level",
                                                          "zip_method", "password", "encrypt_names", "skip_junk",
                                                          "split_mb"};
constexpr std::array<bool, 10> kRequired{true, true, true, true, true, false, false, true, true, false};

tl::expected<void, Reason> read_request_field(std::size_t i, const json& v, CompressRequest& r) {
    switch (i) {
    case 0: return read_field(v, r.inputs, read_texts);
    case 1: return read_field(v, r.dest_dir, read_text);
    case 2: return read_field(v, r.name, read_text);
    case 3: return read_field(v, r.target, read_target);
    case 4: return read_field(v, r.level, read_level);
    case 5: return read_optional_field(v, r.zip_method, read_text);
    case 6: {
        if (v.is_null()) return {};
        if (!v.is_string()) return tl::unexpected(wrong_type(v, "a string"));
        // Takes the string by reference, where read_text would first make another plain
        // std::string copy of the password.
        r.password = Password(v.get_ref<const std::string&>());
        return {};
    }
    case 7: return read_field(v, r.encrypt_names, read_bool);
    case 8: return read_field(v, r.skip_junk, read_bool);
    // Stands for index 9, split_mb. A field added to the table without its own case would also
    // land here.
    default: return read_optional_field(v, r.split_mb, read_u64);
    }
}

}  // namespace

tl::expected<CompressRequest, Reason> read_compress_request(const json& v) {
    CompressRequest r;
    if (v.is_object()) {
        std::array<bool, 10> seen{};
        // Goes by table order, not the body's order, and ignores unknown keys. Malformed values
        // are reported before missing ones: a body of only "name": 5 fails on the integer, not on
        // the absent "inputs".
        for (std::size_t i = 0; i < kRequestFields.size(); ++i) {
            auto found = v.find(std::string(kRequestFields[i]));
            if (found == v.end()) continue;
            seen[i] = true;
            if (auto ok = read_request_field(i, *found, r); !ok) return tl::unexpected(std::move(ok.error()));
        }
        for (std::size_t i = 0; i < kRequestFields.size(); ++i) {
            if (kRequired[i] && !seen[i]) return tl::unexpected("missing field `" + std::string(kRequestFields[i]) + "`");
        }
        return r;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        // In the array form the position selects the field, and elements are decoded before the
        // length is judged, so a bad element is reported ahead of a wrong length.
        for (std::size_t i = 0; i < kRequestFields.size() && i < n; ++i) {
            if (auto ok = read_request_field(i, v[i], r); !ok) return tl::unexpected(std::move(ok.error()));
        }
        // Optional fields need their place here too, as null. Three good elements give "invalid
        // length 3, expected struct CompressRequest with 10 elements".
        if (n < kRequestFields.size()) {
            return tl::unexpected("invalid length " + std::to_string(n) + ", expected struct CompressRequest with 10 elements");
        }
        if (n > kRequestFields.size()) {
            return tl::unexpected("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        }
        return r;
    }
    return tl::unexpected(wrong_type(v, "struct CompressRequest"));
}

// The pointer refers into the call body and lasts only as long as that does. A body that is not an
// object holds no keys, so required reports a missing key and optional returns empty. A key
// present with null still gives a pointer.
const json* Args::find(std::string_view key) const {
    if (!body_.value.is_object()) return nullptr;
    auto found = body_.value.find(std::string(key));
    return found == body_.value.end() ? nullptr : &*found;
}

// Both getters ask this before find. A bytes body carries a null value, so without it required
// would report a missing key and optional would succeed with nothing.
std::optional<std::string> Args::bytes_rejection(std::string_view key) const {
    if (!body_.bytes) return std::nullopt;
    return rejection("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload");
}

std::string Args::invalid(std::string_view key, const Reason& reason) const {
    return rejection("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
}

// The text becomes a JSON string value, so quotes inside it, such as those kind_of puts around a
// string, end up escaped.
std::string Args::rejection(const std::string& text) { return compact_json(nlohmann::ordered_json(text)); }

}  // namespace ravelbox::app
