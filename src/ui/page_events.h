// The names of the events the program sends to the page: one table, used by everything that emits
// one. The page types each event's payload from its own table (frontend/src/bridge/events.ts), and
// a unit test of the page keeps the two lists of names equal.
#pragma once

#include <array>
#include <string_view>

namespace ravelbox::app::page_event {

inline constexpr std::string_view kTaskUpdate = "task_update";
inline constexpr std::string_view kTaskRemoved = "task_removed";
inline constexpr std::string_view kDragState = "drag_state";
inline constexpr std::string_view kCompressRequest = "compress_request";
inline constexpr std::string_view kBrowseRequest = "browse_request";
inline constexpr std::string_view kNotice = "notice";
inline constexpr std::string_view kConfirmQuit = "confirm_quit";
inline constexpr std::string_view kUpdateProgress = "update_progress";

inline constexpr std::array kAll = {kTaskUpdate,     kTaskRemoved, kDragState,   kCompressRequest,
                                    kBrowseRequest, kNotice,      kConfirmQuit, kUpdateProgress};

}  // namespace ravelbox::app::page_event
