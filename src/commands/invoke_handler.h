// The one entry point for the page's commands. The shell calls it for every command call:
//   invoke_handler(context, name, body, reply)
// It returns false (touching nothing) for a name that is not one of the nineteen commands; the
// shell then rejects the call with "Command {name} not found". Otherwise it returns true and the
// reply is answered exactly once: before returning for the in-place commands and for their argument
// failures, later from a pool thread for the asynchronous ones.
#pragma once

#include <string_view>

#include "commands/args.h"
#include "commands/context.h"
#include "commands/reply.h"

namespace ravelbox::app {

enum class Command : std::uint8_t {
    AppReady, SetSettings, TaskRetry, OpenPaths, TaskCancel, TaskRemove, TaskPassword, CompressStart,
    AppInteracted, TaskClearFinished, BrowseExtract,
    QuitNow, TaskTrash, TaskReveal, BrowseOpen, CompressSuggest, ExtractStart, Classify, Pick,
};

// Byte-exact; none for anything else.
std::optional<Command> command_by_name(std::string_view name);
bool runs_in_place(Command command);

bool invoke_handler(CommandContext& context, std::string_view name, CallBody body, ReplyPtr reply);

// The same for a body that arrives as JSON text; text that does not parse counts as raw bytes.
bool invoke_handler_text(CommandContext& context, std::string_view name, std::string_view body_json, ReplyPtr reply);

// The shell's rejection for a name that is not handled, as the JSON string value.
std::string command_not_found(std::string_view name);

}  // namespace ravelbox::app
