#include "compress/archive_names.h"

#include <sys/stat.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "ravelbox/compress.h"
#include "ravelbox/error.h"

namespace ravelbox {
namespace {

bool path_exists_nofollow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ICU's C functions only: the engine opens ICU on first use, which its C++ classes do not allow.
// Both conversions take valid UTF-8 or UTF-16 and measure first, then fill.
std::optional<std::u16string> to_utf16(std::string_view utf8) {
    if (utf8.size() > INT32_MAX / 2) return std::nullopt;
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &needed, utf8.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), needed, &needed, utf8.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::string> to_utf8(std::u16string_view utf16) {
    if (utf16.size() > INT32_MAX / 4) return std::nullopt;
    const auto length = static_cast<int32_t>(utf16.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, utf16.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), needed, &needed, utf16.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

bool is_archive_target(CompressTarget target) { return !is_single_stream_target(target); }

}  // namespace

bool output_taken(bool split, const std::filesystem::path& path) {
    if (path_exists_nofollow(path)) return true;
    if (path_exists_nofollow(with_suffix(path, ".part"))) return true;
    return split && path_exists_nofollow(with_suffix(path, ".001"));
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string bytes = path.native();
    bytes.append(suffix);
    return std::filesystem::path(std::move(bytes));
}

std::string nfc_string(std::string_view text) {
    std::string valid = lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || nfc == nullptr) return valid;
    const auto source = to_utf16(valid);
    if (!source) return valid;
    const auto length = static_cast<int32_t>(source->size());
    // Most names are already composed; the quick check spares the copy.
    if (unorm2_isNormalized(nfc, source->data(), length, &status) && U_SUCCESS(status)) return valid;
    status = U_ZERO_ERROR;
    const int32_t needed = unorm2_normalize(nfc, source->data(), length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
    std::u16string composed(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(nfc, source->data(), length, composed.data(), needed, &status);
    if (U_FAILURE(status)) return valid;
    return to_utf8(composed).value_or(std::move(valid));
}

std::string unicode_lower(std::string_view text) {
    std::string valid = lossy_utf8(text);
    const auto source = to_utf16(valid);
    if (!source) return valid;
    const auto length = static_cast<int32_t>(source->size());
    // The root locale: the same name must collide on every system, whatever its language.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t needed = u_strToLower(nullptr, 0, source->data(), length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
    std::u16string lower(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), needed, source->data(), length, "", &status);
    if (U_FAILURE(status)) return valid;
    return to_utf8(lower).value_or(std::move(valid));
}

std::optional<std::string> last_normal_name(const std::filesystem::path& path) {
    // Components as the system resolves them: empty pieces and "." say nothing about the name.
    std::string_view rest = path.native();
    std::string_view last;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (piece.empty() || piece == ".") continue;
        last = piece;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return lossy_utf8(last);
}

std::string safe_archive_name(std::string_view text) {
    std::string name(trim_unicode_space(text));
    if (name.empty()) return "Archive";
    for (char& c : name)
        if (c == '\0' || c == '/' || c == '\\') c = '_';
    return name;
}

std::string suggest_archive_name(const std::vector<std::filesystem::path>& inputs, CompressTarget target) {
    std::string name;
    if (inputs.size() == 1) {
        name = last_normal_name(inputs.front()).value_or(std::string{});
        if (is_archive_target(target)) {
            struct stat st {};
            const bool folder = ::stat(inputs.front().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            const auto dot = name.rfind('.');
            if (!folder && name != ".." && dot != std::string::npos && dot != 0) name.resize(dot);
        }
    }
    return safe_archive_name(name);
}

}  // namespace ravelbox
