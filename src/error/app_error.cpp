#include "error/app_error.h"

#include "logging.h"

namespace ravelbox::app {

AppError error_from_engine(EngineError err) {
    return AppError{std::string(error_code(err)), error_message(err)};
}

AppError error_from_panic(std::exception_ptr panic) {
    std::string message;
    try {
        if (panic) std::rethrow_exception(std::move(panic));
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        // Not an exception class: there is no text to show.
    }
    app_logger(kErrorLog)->error("panic caught: {}", message);
    return AppError{"other", "stopped unexpectedly: " + message};
}

nlohmann::ordered_json error_to_json(AppError err) {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["code"] = std::move(err.code);
    value["detail"] = std::move(err.detail);
    return value;
}

nlohmann::ordered_json serialize_task_error(const std::optional<AppError>& err) {
    if (!err) return nullptr;
    return error_to_json(*err);
}

}  // namespace ravelbox::app
