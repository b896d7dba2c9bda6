// The program's log: records of level info and above to standard output and to "Ravelbox.log"
// in the log folder, which starts afresh once it passes 40000 bytes. Lines read
// "[2026-01-31][12:00:00][ravelbox::tasks][WARN] text", the date and time in UTC.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace ravelbox::app {

inline constexpr std::string_view kTasksLog = "ravelbox::tasks";
inline constexpr std::string_view kErrorLog = "ravelbox::error";
inline constexpr std::size_t kLogFileLimit = 40000;

// Installs the two loggers over both outputs. May be called again (tests): the loggers are then
// rebuilt over the new folder. A log file that cannot be opened leaves standard output alone.
void init_logging(const std::filesystem::path& folder);

// The named logger; one that writes nowhere until init_logging ran.
std::shared_ptr<spdlog::logger> app_logger(std::string_view name);

}  // namespace ravelbox::app
