#include "logging.h"

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace ravelbox::app {
namespace {

// "ERROR", "WARN", "INFO": spdlog's own level names are lower case or a single letter.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view text;
        switch (msg.level) {
        case spdlog::level::critical:
        case spdlog::level::err: text = "ERROR"; break;
        case spdlog::level::warn: text = "WARN"; break;
        case spdlog::level::info: text = "INFO"; break;
        case spdlog::level::debug: text = "DEBUG"; break;
        default: text = "TRACE"; break;
        }
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void init_logging(const std::filesystem::path& folder) {
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    try {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // No numbered older files: a full log is truncated and written anew.
        sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder / "Ravelbox.log").string(), kLogFileLimit, 0));
    } catch (const spdlog::spdlog_ex&) {
        // The log file is a convenience; standard output still gets every record.
    }

    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");

    std::scoped_lock lock(registry_mutex());
    for (std::string_view name : {kTasksLog, kErrorLog}) {
        auto logger = std::make_shared<spdlog::logger>(std::string(name), sinks.begin(), sinks.end());
        logger->set_formatter(formatter->clone());
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        spdlog::drop(std::string(name));
        spdlog::register_logger(logger);
    }
}

std::shared_ptr<spdlog::logger> app_logger(std::string_view name) {
    std::scoped_lock lock(registry_mutex());
    if (auto logger = spdlog::get(std::string(name))) return logger;
    static const auto silent = std::make_shared<spdlog::logger>("silent");
    return silent;
}

}  // namespace ravelbox::app
