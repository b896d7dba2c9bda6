// A call's body and the decoding of its arguments by key, with the rejection texts the page
// receives when an argument is missing or malformed. The first failure ends the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "ravelbox/compress.h"
#include "settings/settings.h"

namespace ravelbox::app {

// What the page sent: a JSON value, or raw bytes (which no command accepts).
struct CallBody {
    nlohmann::json value;  // null when the body is bytes
    bool bytes = false;

    static CallBody json(nlohmann::json v) { return {std::move(v), false}; }
    static CallBody raw() { return {nullptr, true}; }
};

// The record compress_start receives, fields in declared order.
struct CompressRequest {
    std::vector<std::string> inputs;
    std::string dest_dir;
    std::string name;
    CompressTarget target = CompressTarget::Zip;
    CompressLevel level = CompressLevel::Normal;
    std::optional<std::string> zip_method;
    std::optional<Password> password;
    bool encrypt_names = false;
    bool skip_junk = false;
    std::optional<std::uint64_t> split_mb;
};

// Value readers; the error is the reason after the colon of an "invalid args" rejection.
using Reason = std::string;
tl::expected<std::uint64_t, Reason> read_u64(const nlohmann::json& v);
tl::expected<bool, Reason> read_bool(const nlohmann::json& v);
tl::expected<std::string, Reason> read_text(const nlohmann::json& v);
tl::expected<std::vector<std::string>, Reason> read_texts(const nlohmann::json& v);
tl::expected<std::vector<std::uint64_t>, Reason> read_u64s(const nlohmann::json& v);
tl::expected<CompressTarget, Reason> read_target(const nlohmann::json& v);
tl::expected<CompressRequest, Reason> read_compress_request(const nlohmann::json& v);

// Gathers one call's arguments. Each getter returns the value, or the rejection (a JSON string
// value, compact) that answers the call.
class Args {
public:
    Args(std::string_view command, const CallBody& body) : command_(command), body_(body) {}

    template <typename Reader>
    auto required(std::string_view key, Reader read) const
        -> tl::expected<typename decltype(read(std::declval<const nlohmann::json&>()))::value_type, std::string> {
        if (auto bad = bytes_rejection(key)) return tl::unexpected(std::move(*bad));
        const nlohmann::json* v = find(key);
        if (!v) return tl::unexpected(rejection("command " + std::string(command_) + " missing required key " + std::string(key)));
        auto got = read(*v);
        if (!got) return tl::unexpected(invalid(key, got.error()));
        return std::move(*got);
    }

    template <typename Reader>
    auto optional(std::string_view key, Reader read) const
        -> tl::expected<std::optional<typename decltype(read(std::declval<const nlohmann::json&>()))::value_type>, std::string> {
        using T = typename decltype(read(std::declval<const nlohmann::json&>()))::value_type;
        if (auto bad = bytes_rejection(key)) return tl::unexpected(std::move(*bad));
        const nlohmann::json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto got = read(*v);
        if (!got) return tl::unexpected(invalid(key, got.error()));
        return std::optional<T>(std::move(*got));
    }

private:
    const nlohmann::json* find(std::string_view key) const;
    std::optional<std::string> bytes_rejection(std::string_view key) const;
    std::string invalid(std::string_view key, const Reason& reason) const;
    static std::string rejection(const std::string& text);

    std::string_view command_;
    const CallBody& body_;
};

}  // namespace ravelbox::app
