/*
 * Finds a newer release and swaps it in for the running program's file. A check fetches the
 * manifest, parses it and compares its version with the configured one, ending in an offer, no
 * offer or an error text. An install repeats that check, then streams the build into a temporary
 * file beside the executable, verifies its signature and renames it into place. The order of
 * flush, verify, set mode and rename matters, since the rename is the step that changes the
 * installed program. An atomic flag in the updater keeps a second install out.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "logging.h"
#include "update/minisign.h"

#ifndef RAVELBOX_UPDATE_ENDPOINT
#define RAVELBOX_UPDATE_ENDPOINT ""
#endif
#ifndef RAVELBOX_UPDATE_PUBKEY
#define RAVELBOX_UPDATE_PUBKEY ""
#endif

namespace ravelbox::app {

namespace {

using Failure = tl::unexpected<std::string>;
constexpr long kManifestSeconds = 30;
constexpr long kReleaseSeconds = 600;

// Takes digits alone, with no sign, space or leading zero: "0" gives 0, while "", "01" and "1x"
// give none. A value beyond 64 bits gives none too, as from_chars reports it out of range.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Reads errno when called, so call it straight after the failing system call, before another can
// change the value.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns the download until it is in place: each early return closes the descriptor and deletes the
// file. A copy would close and delete twice, so keep a single owner.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

UpdateConfig built_in_update_config() {
    UpdateConfig config;
    config.endpoint = RAVELBOX_UPDATE_ENDPOINT;
    config.pubkey = RAVELBOX_UPDATE_PUBKEY;
#ifdef RAVELBOX_UPDATE_FROM_ENVIRONMENT
    // A variable that is set but empty still overrides the built-in value, which makes check()
    // refuse to run.
    if (const char* e = std::getenv("RAVELBOX_UPDATE_ENDPOINT")) config.endpoint = e;
    if (const char* k = std::getenv("RAVELBOX_UPDATE_PUBKEY")) config.pubkey = k;
    if (const char* c = std::getenv("RAVELBOX_UPDATE_CA")) config.ca_file = c;
#endif
    std::error_code ec;
    // Read this before an install: once the running file is replaced, Linux gives the link's old
    // path with " (deleted)" added. On failure the path stays empty, and download_and_replace
    // refuses that.
    config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return config;
}

std::optional<SemVersion> parse_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    // The build part goes first because it may hold a hyphen: "1.2.3+a-b" must not be read as a
    // pre-release "b".
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    SemVersion v;
    // Split off before the dots are sought, so "v1.2.3-rc.1" yields pre "rc.1" and then 1, 2 and
    // 3. A dash with nothing after it is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto a = number(text.substr(0, d1));
    auto b = number(text.substr(d1 + 1, d2 - d1 - 1));
    auto c = number(text.substr(d2 + 1));
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_versions(const SemVersion& a, const SemVersion& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;  // a release is newer than its pre-releases
    if (b.pre.empty()) return -1;
    // Dot-separated identifiers: numbers numerically and below words, words by bytes.
    std::string_view x = a.pre, y = b.pre;
    // Walks both lists in step until a pair differs. For "rc.2" and "rc.10" the words tie, then 2
    // < 10 gives -1, where comparing bytes would put "10" first.
    while (!x.empty() && !y.empty()) {
        const auto ex = x.find('.'), ey = y.find('.');
        const auto px = x.substr(0, ex), py = y.substr(0, ey);
        const auto nx = number(px), ny = number(py);
        int c = 0;
        if (nx && ny) c = *nx < *ny ? -1 : (*nx > *ny ? 1 : 0);
        else if (nx) c = -1;
        else if (ny) c = 1;
        else c = px < py ? -1 : (px > py ? 1 : 0);
        if (c != 0) return c;
        x = ex == std::string_view::npos ? std::string_view{} : x.substr(ex + 1);
        y = ey == std::string_view::npos ? std::string_view{} : y.substr(ey + 1);
    }
    if (x.empty() && y.empty()) return 0;
    // All shared identifiers tied, so the longer list is newer: "rc" comes before "rc.1".
    return x.empty() ? -1 : 1;
}

tl::expected<std::optional<UpdateInfo>, std::string> parse_manifest(std::string_view text, const SemVersion& current) {
    // With exceptions turned off, bad JSON comes back as a discarded value, tested next.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Failure("the release manifest is not a JSON object");
    // A member of the wrong type counts as absent, so a numeric version is reported as missing
    // instead of throwing.
    auto text_of = [&](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    UpdateInfo info;
    auto version = text_of(doc, "version");
    if (!version) return Failure("the release manifest has no version");
    const auto parsed = parse_version(*version);
    if (!parsed) return Failure("the release manifest's version is not a version");
    // Decided before the build is looked up, so a manifest that is not newer gives no offer, not
    // an error, even if it lacks this platform.
    if (compare_versions(*parsed, current) <= 0) return std::optional<UpdateInfo>{};
    info.version = *version;
    info.date = text_of(doc, "pub_date").value_or(text_of(doc, "date").value_or(""));
    info.notes = text_of(doc, "notes").value_or("");
    auto platforms = doc.find("platforms");
    // Points into doc, so it is valid only while doc lives; text_of copies the strings out.
    const nlohmann::json* entry = nullptr;
    if (platforms != doc.end() && platforms->is_object()) {
        auto it = platforms->find(std::string(kPlatformKey));
        if (it != platforms->end() && it->is_object()) entry = &*it;
    }
    if (!entry) {
        // A manifest for this platform alone may carry the build's members at the top.
        auto it = doc.find(std::string(kPlatformKey));
        if (it != doc.end() && it->is_object()) entry = &*it;
    }
    if (!entry) return Failure("the release has no build for this platform");
    auto url = text_of(*entry, "url");
    auto signature = text_of(*entry, "signature");
    if (!url || !signature) return Failure("the release's build has no address or signature");
    info.url = *url;
    info.signature = *signature;
    return std::optional<UpdateInfo>(std::move(info));
}

tl::expected<std::optional<UpdateInfo>, std::string> Updater::check() {
    if (config_.endpoint.empty() || config_.pubkey.empty()) {
        app_logger(kErrorLog)->error("update check: no update endpoint or key was built in");
        return Failure("updates are not configured");
    }
    const auto current = parse_version(config_.current_version);
    if (!current) return Failure("the program's version is not a version");
    auto text = fetch_text(config_.endpoint, FetchLimits{kManifestLimit, kManifestSeconds, config_.ca_file});
    if (!text) {
        app_logger(kErrorLog)->error("update check failed: {}", text.error());
        return Failure(std::move(text.error()));
    }
    auto info = parse_manifest(*text, *current);
    if (!info) app_logger(kErrorLog)->error("update check failed: {}", info.error());
    return info;
}

tl::expected<void, std::string> Updater::install(const std::string& version,
                                                 const std::function<void(std::optional<std::uint64_t>)>& started,
                                                 const std::function<void(std::uint64_t)>& chunk) {
    // exchange returns the earlier value, so of two simultaneous calls just one sees false and
    // goes on.
    if (installing_.exchange(true)) return Failure("an update is already being installed");
    // Declared after the test above, so a refused call leaves the running install's flag alone.
    // Its destructor clears the flag on every later return.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{installing_};
    auto found = check();
    if (!found) return Failure(std::move(found.error()));
    if (!*found) return Failure("no update is available");
    // Compared as text, not as parsed versions: "v1.2.0" does not match "1.2.0". A release
    // published since the caller's check is therefore refused, not installed unasked.
    if ((*found)->version != version) return Failure("the update on offer is " + (*found)->version);
    auto done = download_and_replace(config_, **found, started, chunk);
    if (!done) app_logger(kErrorLog)->error("update install failed: {}", done.error());
    return done;
}

tl::expected<void, std::string> download_and_replace(const UpdateConfig& config, const UpdateInfo& info,
                                                     const std::function<void(std::optional<std::uint64_t>)>& started,
                                                     const std::function<void(std::uint64_t)>& chunk) {
    if (config.executable.empty()) return Failure("the program's own file is unknown");
    struct stat exe_stat {};
    if (::stat(config.executable.c_str(), &exe_stat) != 0) return Failure(errno_text("cannot examine the program"));
    const auto folder = config.executable.parent_path();
    // The same folder keeps the file on the same filesystem, which rename needs to replace the
    // program in one step.
    std::string pattern = (folder / ("." + config.executable.filename().string() + ".update-XXXXXX")).string();
    TempFile temp;
    temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created exclusively, mode 0600
    if (temp.fd < 0) return Failure(errno_text("cannot create the download beside the program"));
    // Set only after mkostemp has filled in the name, so a failed creation leaves nothing to
    // delete.
    temp.path = pattern;

    std::string write_error;
    auto fetched = fetch_stream(info.url, FetchLimits{kReleaseLimit, kReleaseSeconds, config.ca_file}, started,
                                [&](const char* p, std::size_t n) {
                                    std::size_t off = 0;
                                    // write may take fewer bytes than asked, so the rest is
                                    // retried from off; an interrupted call is simply repeated.
                                    while (off < n) {
                                        const ssize_t w = ::write(temp.fd, p + off, n - off);
                                        if (w < 0) {
                                            if (errno == EINTR) continue;
                                            write_error = errno_text("cannot write the download");
                                            return false;
                                        }
                                        off += static_cast<std::size_t>(w);
                                    }
                                    chunk(n);
                                    return true;
                                });
    // Tested before the fetch result so that the caller learns of the disk error behind the stop.
    if (!write_error.empty()) return Failure(write_error);
    if (!fetched) return Failure(std::move(fetched.error()));
    if (::fsync(temp.fd) != 0) return Failure(errno_text("cannot flush the download"));

    // Until this passes the file keeps mode 0600, so it has no execute permission.
    if (auto verified = verify_minisign(temp.path, info.signature, config.pubkey, kReleaseLimit); !verified) {
        return Failure(std::move(verified.error()));
    }
    // Copies the program's permission bits without the file type and ensures owner access: 0555
    // becomes 0755.
    if (::fchmod(temp.fd, (exe_stat.st_mode & 07777) | 0700) != 0) return Failure(errno_text("cannot set the mode"));
    // Flushes the new mode as well, before the name points at this file.
    if (::fsync(temp.fd) != 0) return Failure(errno_text("cannot flush the download"));
    // The running process keeps its old file open; the next start gets the new one.
    if (::rename(temp.path.c_str(), config.executable.c_str()) != 0) return Failure(errno_text("cannot replace the program"));
    // The temporary name is gone now, so there is nothing left to delete.
    temp.keep = true;
    // Flushing the folder makes the rename itself last through a crash. Failure here is ignored,
    // as the program has already been replaced.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace ravelbox::app
