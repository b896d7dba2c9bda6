// The settings in force, read leniently once at start and then only written, atomically.
#pragma once

#include <filesystem>
#include <mutex>

#include "ravelbox/error.h"
#include "settings/settings.h"

namespace ravelbox::app {

// settings.json holds a few hundred bytes; anything larger than this is not ours and is not read.
inline constexpr std::size_t kSettingsFileLimit = 1024 * 1024;

// The record in settings.json, or the defaults when it cannot be read or is not a valid record
// (a missing file, something else than a regular file, a file over the limit, JSON that does not
// parse or has text after its value, a key given twice at the top level, a wrong kind of value).
// Never fails and never touches the file.
Settings load_settings(const std::filesystem::path& path);

class SettingsStore {
public:
    SettingsStore(std::filesystem::path path, Settings current)
        : path_(std::move(path)), current_(std::move(current)) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    friend Settings get_settings(const SettingsStore& store);
    friend IoResult<void> save_settings(SettingsStore& store, Settings settings);

    std::filesystem::path path_;
    // Held for a whole save, so saves run one after the other and a reader never sees a record
    // that is not on disk yet.
    mutable std::mutex mutex_;
    Settings current_;
};

// A copy of the record in force; waits while a save runs.
Settings get_settings(const SettingsStore& store);

// Writes the record to settings.json through a temporary file in the same folder (flushed, then
// renamed over the old file) and only then makes it the record in force. On failure the old file
// and the record in force stay as they were and the temporary file is removed.
IoResult<void> save_settings(SettingsStore& store, Settings settings);

// The temporary file a save with number n writes: "settings.json.tmp.{pid}.{n}" beside the file.
std::filesystem::path settings_temporary_path(const std::filesystem::path& path, std::uint64_t n);
// The number the next save will use (tests only).
std::uint64_t next_settings_save_number();

}  // namespace ravelbox::app
