// Large answers to the page, kept for the page to fetch from app://localhost/reply/<token>.
// Handing a text of many megabytes to the web view as a script value costs far more than the
// page reading the same bytes as a response, so a large answer goes this way and only its token
// travels as the message's reply. Each body is fetched once; a new page load drops them all.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ravelbox::gtk {

class ReplyBodies {
public:
    // Answers this long or longer are fetched instead of carried by the reply.
    static constexpr std::size_t kFetchFrom = 128 * 1024;
    static constexpr std::string_view kPathPrefix = "/reply/";

    // The process's one store: the app:// scheme is the web context's, shared by every view.
    static ReplyBodies& shared();

    // Keeps `body` and gives the token that fetches it.
    std::string put(std::string body);
    // The body kept under `token`, removed; none when there is none (fetched already, or dropped).
    std::optional<std::string> take(std::string_view token);
    void clear();

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> bodies_;
};

}  // namespace ravelbox::gtk
