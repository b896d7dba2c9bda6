// The user's locale as a hint for the name-encoding detector.
#include <algorithm>
#include <cstdlib>

#include "names/name_encoding.h"
#include "ravelbox/open.h"

namespace ravelbox {

bool has_hant_subtag(std::span<const std::string> subtags) {
    for (std::size_t i = 1; i < subtags.size(); ++i) {
        if (subtags[i] == "hant") return true;
    }
    return false;
}

std::optional<std::string> locale_tld_hint(std::optional<std::string_view> locale) {
    if (!locale) return std::nullopt;
    // A POSIX locale's codeset and modifier ("zh_TW.UTF-8", "sr_RS@latin") are not subtags; left
    // on, "tw.utf-8" would hide the region.
    const std::string_view tag = locale->substr(0, std::min(locale->find_first_of(".@"), locale->size()));
    std::vector<std::string> subtags(1);
    for (char c : tag) {
        if (c == '-' || c == '_') {
            subtags.emplace_back();
            continue;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        subtags.back().push_back(c);
    }
    const std::string& language = subtags.front();
    if (language.size() != 2) return std::nullopt;  // three-letter codes are not looked at
    if (language == "zh") {
        for (std::size_t i = 1; i < subtags.size(); ++i) {
            if (subtags[i] == "tw" || subtags[i] == "hk" || subtags[i] == "mo") return "tw";
        }
        return has_hant_subtag(subtags) ? "tw" : "cn";
    }
    if (language == "ja") return "jp";
    if (language == "ko") return "kr";
    if (language == "ru") return "ru";
    if (language == "uk") return "ua";
    return std::nullopt;
}

std::optional<std::string> default_locale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        std::string locale(value);
        // "zh_TW.UTF-8" and "sr_RS@latin": the codeset and the modifier say nothing of the language.
        locale.resize(std::min(locale.find_first_of(".@"), locale.size()));
        if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
        return locale;
    }
    return std::nullopt;
}

}  // namespace ravelbox
