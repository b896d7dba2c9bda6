// A listing begun when the program asks the page to browse an archive, before the page asks for
// it: the page's own request for that archive then takes it, instead of waiting for a listing of
// its own. Only the request it stands for takes it (the same path, no password, the name
// encoding detected), once, and only shortly after it began; one is kept at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"

namespace ravelbox::app {

class BrowseAhead : public std::enable_shared_from_this<BrowseAhead> {
public:
    // How long after it began a listing may still be taken: the page asks within moments, and an
    // archive may change in the meantime.
    static constexpr std::chrono::milliseconds kKeep{5000};

    explicit BrowseAhead(std::chrono::milliseconds keep = kKeep) : keep_(keep) {}

    // The work of one listing begun: `list` lists and keeps the result; `linger` then waits until a
    // request takes it or its time is up, and drops it if nobody did, so that a large listing is
    // not held for a request that never comes. Run both, in that order, on a thread of their own.
    struct Work {
        std::function<void()> list;
        std::function<void()> linger;
    };

    // Keeps `path` (as the page will send it) as the listing to come, dropping whatever was kept.
    // Made with make_shared: the work holds the keeper weakly.
    Work begin(std::string path, std::optional<std::string> locale);

    // The kept listing, when this request is the one it stands for: waits for it to finish. None
    // otherwise, and none when its listing failed unexpectedly (then the request lists itself).
    // Any request drops what is kept.
    std::optional<tl::expected<ArchiveListing, EngineError>> take(const std::string& path, bool password_given,
                                                                  const std::optional<NameEncoding>& encoding);

private:
    struct Pending;
    void drop(const std::shared_ptr<Pending>& pending);
    static void claim(Pending& pending);
    std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::shared_ptr<Pending> kept_;
};

}  // namespace ravelbox::app
