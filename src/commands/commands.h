// The nineteen commands, each given its decoded arguments and answering its reply once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/context.h"
#include "commands/reply.h"
#include "ravelbox/version.h"

namespace ravelbox::app {

inline constexpr const char* kAppVersion = kProjectVersion;

std::string trim_white_space(std::string_view text);

// In place.
void run_app_ready(CommandContext& ctx, CallReply& reply);
void run_app_interacted(CommandContext& ctx, CallReply& reply);
void run_set_settings(CommandContext& ctx, Settings value, CallReply& reply);
void run_task_retry(CommandContext& ctx, std::uint64_t id, bool ask_dest, CallReply& reply);
void run_task_cancel(CommandContext& ctx, std::uint64_t id, CallReply& reply);
void run_task_remove(CommandContext& ctx, std::uint64_t id, CallReply& reply);
void run_task_clear_finished(CommandContext& ctx, CallReply& reply);
void run_task_password(CommandContext& ctx, std::uint64_t id, std::optional<Password> password, CallReply& reply);
void run_open_paths(CommandContext& ctx, std::vector<std::string> paths, CallReply& reply);
void run_compress_start(CommandContext& ctx, CompressRequest request, CallReply& reply);
void run_browse_extract(CommandContext& ctx, BrowseExtractRequest request, CallReply& reply);

// The engine's options for a request, or the rejection that answers it.
tl::expected<CompressOptions, AppError> compress_options(CompressRequest request);

// On a pool thread.
void run_quit_now(CommandContext& ctx, CallReply& reply);
void run_task_trash(CommandContext& ctx, std::uint64_t id, CallReply& reply);
void run_task_reveal(CommandContext& ctx, std::uint64_t id, CallReply& reply);
void run_compress_suggest(const std::vector<std::string>& inputs, CompressTarget target, CallReply& reply);
void run_extract_start(CommandContext& ctx, std::vector<std::string> paths, bool test, CallReply& reply);
void run_classify(CommandContext& ctx, const std::vector<std::string>& paths, CallReply& reply);
void run_pick(CommandContext& ctx, const std::string& kind, const std::optional<std::string>& start, ReplyPtr reply);
void run_browse_open(CommandContext& ctx, const std::string& path, std::optional<Password> password,
                     const std::string& encoding, CallReply& reply);

// Cancels every live task and waits (polling) until none is busy or the deadline passes.
// Returns the ids still busy at the deadline.
std::vector<std::uint64_t> cancel_and_wait(Tasks& tasks, std::chrono::milliseconds deadline,
                                           std::chrono::milliseconds poll);

}  // namespace ravelbox::app
