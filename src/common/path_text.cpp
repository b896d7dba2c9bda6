#include "common/path_text.h"

#include <vector>

#include "ravelbox/error.h"

namespace ravelbox::app {
namespace {

// The components that decide what a path names: empty ones (from "a//b" or "a/") dropped, and
// "." kept only in front, where it marks a relative path.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty()) continue;
        if (text == "." && !out.empty()) continue;
        out.push_back(text);
    }
    return out;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::string> last_name_text(const std::filesystem::path& path) {
    std::vector<std::string> parts = components(path);
    if (parts.empty()) return std::nullopt;
    const std::string& last = parts.back();
    if (last == "." || last == ".." || last == "/" ) return std::nullopt;
    return lossy_utf8(last);
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

}  // namespace ravelbox::app
