#include "compress/archive_names.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <utility>

#include "ravelbox/compress.h"
#include "ravelbox/error.h"

namespace ravelbox {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 8> kZipMethods = {{
    {"stored", kZipStored},
    {"deflate", kZipDeflate},
    {"deflate64", kZipDeflate64},
    {"bzip2", kZipBzip2},
    {"zstd", kZipZstd},
    {"lzma", kZipLzma},
    {"xz", kZipXz},
    {"ppmd", kZipPpmd},
}};

bool path_exists_nofollow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool is_archive_target(CompressTarget target) { return !is_single_stream_target(target); }

}  // namespace


std::uint8_t parse_zip_method(std::string_view text) {
    std::string name(trim_unicode_space(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [known, code] : kZipMethods)
        if (name == known) return code;
    return kNoZipMethod;
}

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
    const std::string valid = lossy_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return valid;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(valid);
    // Most names are already composed; the quick check spares the copy.
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return valid;
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return valid;
    return to_utf8(composed);
}

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(lossy_utf8(text));
    // The root locale: the same name must collide on every system, whatever its language.
    s.toLower(icu::Locale::getRoot());
    return to_utf8(s);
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
