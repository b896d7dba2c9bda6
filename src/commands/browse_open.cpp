// Lists one archive for the browse view: nothing written, no task made. A request without a
// password may be opened by one remembered from earlier tasks.
#include <exception>

#include "commands/browse_ahead.h"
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

// The answer's text: packed in columns when the page takes that and the listing is large.
struct Answer {
    std::string text;
    bool packed = false;
};

Answer answer_for(const std::string& path, const ArchiveListing& listing, bool packed) {
    packed = packed && listing.entries.size() >= kPackedListingEntries;
    Answer answer{packed ? browse_listing_packed(path, listing) : browse_listing_json(path, listing), packed};
    trace_phase("written");
    return answer;
}

tl::expected<Answer, AppError> browse(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                                      const std::string& encoding, bool packed) {
    ListingOptions options;
    options.encoding = encoding_by_label(encoding);
    options.locale = ctx.shell.preferred_language();
    const bool given = password.has_value();
    options.password = std::move(password);
    JobProgress progress;  // this request's own: nobody reads or cancels it
    // The listing begun when the page was asked to browse this archive, when this is its request.
    auto ahead = ctx.browse_ahead ? ctx.browse_ahead->take(path, given, options.encoding) : std::nullopt;
    tl::expected<ArchiveListing, EngineError> listing = tl::unexpected(EngineError::password_required());
    if (ahead) {
        listing = std::move(*ahead);
    } else {
        // Detected once for the listing and every retry with a remembered password.
        auto detection = detect_path(path);
        if (!detection) return tl::unexpected(error_from_engine(detection.error()));
        options.detection = std::move(*detection);
        listing = open_archive(path, options, progress);
    }
    trace_phase("listed");
    if (listing) {
        if (given) remember_password(*ctx.tasks, *options.password);
        return answer_for(path, *listing, packed);
    }
    if (given || !needs_password(listing.error())) return tl::unexpected(error_from_engine(listing.error()));
    std::vector<Password> remembered = remembered_passwords(*ctx.tasks);  // wiped as they go
    for (auto& candidate : remembered) {
        options.password = std::move(candidate);
        auto retry = open_archive(path, options, progress);
        if (retry) return answer_for(path, *retry, packed);
    }
    return tl::unexpected(error_from_engine(EngineError::password_required()));
}

}  // namespace

void run_browse_open(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                     const std::string& encoding, CallReply& reply) {
    tl::expected<Answer, AppError> answer = tl::unexpected(AppError{});
    try {
        answer = browse(ctx, path, std::move(password), encoding, reply.takes_packed());
    } catch (...) {
        answer = tl::unexpected(error_from_panic(std::current_exception()));
    }
    if (answer && answer->packed) {
        reply.ok_packed(kPackedListingForm, std::move(answer->text));
    } else if (answer) {
        reply.ok(std::move(answer->text));
    } else {
        reply.err(compact_json(error_to_json(std::move(answer.error()))));
    }
}

}  // namespace ravelbox::app
