#include "compress/zip_entry_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace ravelbox {
namespace {

// The request's method names and their codes; unknown names fall back to deflate.
std::uint8_t method_code(const std::optional<std::string>& name) {
    if (!name) return 1;
    std::string_view text = *name;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string key;
    for (char c : text) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 6> kNames{{
        {"stored", 0}, {"deflate", 1}, {"bzip2", 3}, {"zstd", 5}, {"xz", 10}, {"ppmd", 11}}};
    for (const auto& [text, code] : kNames)
        if (key == text) return code;
    return 1;
}

std::optional<std::int64_t> method_level(std::uint8_t code, CompressLevel level) {
    const auto index = static_cast<std::size_t>(level);
    static constexpr std::array<std::int64_t, 4> kDeflate{2, 2, 6, 9};
    static constexpr std::array<std::int64_t, 4> kZstd{1, 1, 6, 19};
    static constexpr std::array<std::int64_t, 4> kXz{3, 3, 6, 9};
    switch (code) {
    case 1: return kDeflate[index];
    case 3: return level < CompressLevel::Normal ? 5 : 9;
    case 5: return kZstd[index];
    case 10:
    case 11: return kXz[index];
    default: return std::nullopt;
    }
}

bool days_fit(int year, int month, int day) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int limit = month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
    return day <= limit;
}

std::optional<DosDateTime> from_tm(const std::tm& tm) {
    const int year = tm.tm_year + 1900;
    const int month = tm.tm_mon + 1;
    if (year < 1980 || year > 2107 || !days_fit(year, month, tm.tm_mday) || tm.tm_hour < 0 || tm.tm_hour > 23)
        return std::nullopt;
    DosDateTime out;
    out.date = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + tm.tm_mday);
    // DOS keeps seconds in two-second steps; a leap second 60 or a 59 would round past the minute.
    out.time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + std::min(tm.tm_sec, 58) / 2);
    return out;
}

}  // namespace

std::optional<DosDateTime> dos_date_time(std::int64_t mtime) {
    const auto t = static_cast<std::time_t>(mtime);
    if (static_cast<std::int64_t>(t) != mtime) return std::nullopt;
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return from_tm(tm);
}

DosDateTime dos_date_time_now_utc() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (gmtime_r(&now, &tm) != nullptr)
        if (auto fields = from_tm(tm)) return *fields;
    return DosDateTime{static_cast<std::uint16_t>(1 << 5 | 1), 0};  // 1980-01-01, the format's first day
}

Result<ZipEntryOptions> zip_entry_options(const CompressOptions& options, const CompressItem& item,
                                          const std::optional<Password>& password) {
    ZipEntryOptions out;
    if (options.level == CompressLevel::Store || item.size == 0 || !item.kind.is_file()) {
        out.method = 0;
    } else {
        out.method = method_code(options.zip_method);
        out.level = method_level(out.method, options.level);
    }
    out.modified = dos_date_time_now_utc();
    if (item.mtime) {
        if (auto fields = dos_date_time(*item.mtime)) out.modified = *fields;
        if (*item.mtime >= 0 && *item.mtime <= 0xFFFFFFFFLL) out.unix_mtime = static_cast<std::uint32_t>(*item.mtime);
    }
    if (item.mode) out.permissions = *item.mode & 0777;
    out.large_file = item.size > kZipLargeFileSize;
    out.password = password;
    return out;
}

}  // namespace ravelbox
