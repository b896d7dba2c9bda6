// The page's files, compiled into the program compressed, and how a request path finds one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravelbox::gtk {

struct PageAsset {
    std::string_view path;
    std::string_view mime;
    std::span<const unsigned char> brotli;
    std::size_t size;
};

// Every file of the built page, sorted by path.
const std::vector<PageAsset>& page_assets();

// The file for a request path: the path itself, then with ".html", then with "/index.html", and
// otherwise "/index.html" (the page routes for itself).
const PageAsset* resolve_page_asset(std::string_view path);

// The file's bytes; none when its compressed form does not decode to its recorded size.
std::optional<std::string> decompress_asset(const PageAsset& asset);

// The security policy sent with every HTML file: the page's own files, data images, inline style,
// no other origin.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc:";

}  // namespace ravelbox::gtk
