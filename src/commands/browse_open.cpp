// Lists one archive for the browse view: nothing written, no task made. A request without a
// password may be opened by one remembered from earlier tasks.
#include <exception>

#include "commands/commands.h"
#include "common/json_text.h"
#include "common/path_text.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

namespace {

std::string_view kind_text(EntryKind kind) {
    switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Dir: return "dir";
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Hardlink: return "hardlink";
    default: return "other";
    }
}

std::string display_name_of(const std::string& path) {
    if (auto name = last_name_text(path)) return *name;
    return path_text(path);
}

nlohmann::ordered_json listing_json(const std::string& path, const ArchiveListing& listing) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    bool encrypted = false;
    for (const auto& e : listing.entries) {
        encrypted = encrypted || e.encrypted;
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["index"] = e.index;
        item["path"] = e.path;
        item["kind"] = kind_text(e.kind);
        item["size"] = e.size;
        item["mtime"] = e.mtime ? nlohmann::ordered_json(*e.mtime) : nlohmann::ordered_json(nullptr);
        item["encrypted"] = e.encrypted;
        entries.push_back(std::move(item));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path;
    out["name"] = display_name_of(path);
    out["format"] = format_display_name(listing.format, listing.compression);
    out["size"] = listing.source.size;
    out["encoding"] = encoding_label(listing.encoding);
    out["encrypted"] = encrypted;
    out["damaged"] = listing.damaged ? nlohmann::ordered_json(*listing.damaged) : nlohmann::ordered_json(nullptr);
    out["entries"] = std::move(entries);
    return out;
}

bool needs_password(const EngineError& err) {
    return err.kind() == EngineError::Kind::PasswordRequired || err.kind() == EngineError::Kind::WrongPassword;
}

tl::expected<nlohmann::ordered_json, AppError> browse(CommandContext& ctx, const std::string& path,
                                                       std::optional<Password> password, const std::string& encoding) {
    ListingOptions options;
    options.encoding = encoding_by_label(encoding);
    options.locale = ctx.shell.preferred_language();
    const bool given = password.has_value();
    options.password = std::move(password);
    JobProgress progress;  // this request's own: nobody reads or cancels it
    auto listing = open_archive(path, options, progress);
    if (listing) {
        if (given) remember_password(*ctx.tasks, *options.password);
        return listing_json(path, *listing);
    }
    if (given || !needs_password(listing.error())) return tl::unexpected(error_from_engine(listing.error()));
    std::vector<Password> remembered = remembered_passwords(*ctx.tasks);  // wiped as they go
    for (auto& candidate : remembered) {
        options.password = std::move(candidate);
        auto retry = open_archive(path, options, progress);
        if (retry) return listing_json(path, *retry);
    }
    return tl::unexpected(error_from_engine(EngineError::password_required()));
}

}  // namespace

void run_browse_open(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                     const std::string& encoding, CallReply& reply) {
    tl::expected<nlohmann::ordered_json, AppError> answer = tl::unexpected(AppError{});
    try {
        answer = browse(ctx, path, std::move(password), encoding);
    } catch (...) {
        answer = tl::unexpected(error_from_panic(std::current_exception()));
    }
    if (answer) {
        reply.ok(compact_json(*answer));
    } else {
        reply.err(compact_json(error_to_json(std::move(answer.error()))));
    }
}

}  // namespace ravelbox::app
