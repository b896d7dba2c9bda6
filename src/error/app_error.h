// The one shape in which the application reports a failure to the page: a code the page picks
// its text by, and an English detail shown beneath it.
#pragma once

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "ravelbox/error.h"

namespace ravelbox::app {

struct AppError {
    std::string code;
    std::string detail;
    bool operator==(const AppError&) const = default;
};

// The engine's own code and message.
AppError error_from_engine(EngineError err);

// An exception that escaped a task or a listing: code "other", detail "stopped unexpectedly: "
// and the exception's what() (nothing for an exception that is not a std::exception). Writes one
// ERROR record "panic caught: …" under ravelbox::error.
AppError error_from_panic(std::exception_ptr panic);

// {"code": …, "detail": …}, the value of a command's rejection.
nlohmann::ordered_json error_to_json(AppError err);

// The error member of a task's view: null or the object above.
nlohmann::ordered_json serialize_task_error(const std::optional<AppError>& err);

}  // namespace ravelbox::app
