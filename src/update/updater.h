// Self-update: ask the release endpoint for the latest release, and replace the program's own
// executable with a newer one only after its signature verifies with the built-in key.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ravelbox/version.h"
#include "update/https_fetch.h"

namespace ravelbox::app {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::uint64_t kManifestLimit = 64 * 1024;
inline constexpr std::uint64_t kReleaseLimit = 512ull * 1024 * 1024;

struct UpdateConfig {
    std::string endpoint;  // https address of latest.json; empty: updates are off
    std::string pubkey;    // Base64 of the signing key's public key file; empty: updates are off
    std::optional<std::string> ca_file;
    std::filesystem::path executable;  // the file an install replaces
    std::string current_version = kProjectVersion;
};

// The endpoint and key the program was built with; in test builds RAVELBOX_UPDATE_ENDPOINT,
// RAVELBOX_UPDATE_PUBKEY and RAVELBOX_UPDATE_CA may set them. The executable is this process's.
UpdateConfig built_in_update_config();

struct SemVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // empty for a release
};
std::optional<SemVersion> parse_version(std::string_view text);
// Negative, zero or positive as a is older, the same or newer than b (build parts ignored).
int compare_versions(const SemVersion& a, const SemVersion& b);

struct UpdateInfo {
    std::string version;
    std::string date;
    std::string notes;
    std::string url;
    std::string signature;
};

// The release on offer when it is newer than the current one; none when this is the latest.
tl::expected<std::optional<UpdateInfo>, std::string> parse_manifest(std::string_view text, const SemVersion& current);

class Updater {
public:
    explicit Updater(UpdateConfig config) : config_(std::move(config)) {}

    const UpdateConfig& config() const { return config_; }

    // Reads the endpoint's manifest.
    tl::expected<std::optional<UpdateInfo>, std::string> check();

    // Checks again, downloads the release the check offers when its version is `version`, verifies
    // it and puts it in place of the executable. Progress: the start (length or none), each chunk.
    // One install at a time; a second one while the first runs fails.
    tl::expected<void, std::string> install(const std::string& version,
                                            const std::function<void(std::optional<std::uint64_t>)>& started,
                                            const std::function<void(std::uint64_t)>& chunk);

private:
    UpdateConfig config_;
    std::atomic<bool> installing_{false};
};

// Streams the release beside the executable, verifies it, and renames it over the executable.
// Nothing is replaced before the signature verifies; the temporary file is removed on any failure.
tl::expected<void, std::string> download_and_replace(const UpdateConfig& config, const UpdateInfo& info,
                                                     const std::function<void(std::optional<std::uint64_t>)>& started,
                                                     const std::function<void(std::uint64_t)>& chunk);

}  // namespace ravelbox::app
