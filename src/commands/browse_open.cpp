// Lists one archive for the browse view: nothing written, no task made. A request without a
// password may be opened by one remembered from earlier tasks.
#include <exception>

#include "commands/browse_listing.h"
#include "commands/commands.h"
#include "common/json_text.h"
#include "common/phase_trace.h"
#include "ravelbox/detect.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

namespace {

bool needs_password(const EngineError& err) {
    return err.kind() == EngineError::Kind::PasswordRequired || err.kind() == EngineError::Kind::WrongPassword;
}

tl::expected<std::string, AppError> browse(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                                           const std::string& encoding) {
    ListingOptions options;
    options.encoding = encoding_by_label(encoding);
    options.locale = ctx.shell.preferred_language();
    const bool given = password.has_value();
    options.password = std::move(password);
    // Detected once for the listing and every retry with a remembered password.
    auto detection = detect_path(path);
    if (!detection) return tl::unexpected(error_from_engine(detection.error()));
    options.detection = std::move(*detection);
    JobProgress progress;  // this request's own: nobody reads or cancels it
    auto listing = open_archive(path, options, progress);
    trace_phase("listed");
    if (listing) {
        if (given) remember_password(*ctx.tasks, *options.password);
        std::string json = browse_listing_json(path, *listing);
        trace_phase("written");
        return json;
    }
    if (given || !needs_password(listing.error())) return tl::unexpected(error_from_engine(listing.error()));
    std::vector<Password> remembered = remembered_passwords(*ctx.tasks);  // wiped as they go
    for (auto& candidate : remembered) {
        options.password = std::move(candidate);
        auto retry = open_archive(path, options, progress);
        if (retry) return browse_listing_json(path, *retry);
    }
    return tl::unexpected(error_from_engine(EngineError::password_required()));
}

}  // namespace

void run_browse_open(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                     const std::string& encoding, CallReply& reply) {
    tl::expected<std::string, AppError> answer = tl::unexpected(AppError{});
    try {
        answer = browse(ctx, path, std::move(password), encoding);
    } catch (...) {
        answer = tl::unexpected(error_from_panic(std::current_exception()));
    }
    if (answer) {
        reply.ok(std::move(*answer));
    } else {
        reply.err(compact_json(error_to_json(std::move(answer.error()))));
    }
}

}  // namespace ravelbox::app
