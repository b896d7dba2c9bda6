#include "platform/gtk/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace ravelbox::gtk {

namespace {

const PageAsset* find_exact(std::string_view path) {
    const auto& assets = page_assets();
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const PageAsset& a, std::string_view p) { return a.path < p; });
    return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

const PageAsset* resolve_page_asset(std::string_view path) {
    if (path.empty()) path = "/";
    if (const PageAsset* exact = find_exact(path)) return exact;
    std::string with_html = std::string(path) + ".html";
    if (const PageAsset* html = find_exact(with_html)) return html;
    std::string index = std::string(path);
    if (index.back() != '/') index += '/';
    index += "index.html";
    if (const PageAsset* folder = find_exact(index)) return folder;
    return find_exact("/index.html");
}

std::optional<std::string> decompress_asset(const PageAsset& asset) {
    std::string out(asset.size, '\0');
    size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
}

}  // namespace ravelbox::gtk
