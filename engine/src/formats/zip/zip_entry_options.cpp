/*
 * Turns one compress item and the job's options into the settings for its ZIP entry. The item's
 * time goes through a calendar conversion and a range check before being packed into DOS fields;
 * when that yields nothing, the current UTC time stands in. No state is kept between calls.
 */
#include "formats/zip/zip_entry_options.h"

#include <algorithm>
#include <array>

#include "formats/zip/zip_request_method.h"

namespace ravelbox {
namespace {

bool days_fit(int year, int month, int day) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    // Within the DOS years, 2000 is a leap year and 2100 is not.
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
    // The year offset sits above 4 month bits and 5 day bits: 2024-03-15 gives 44 * 512 + 3 * 32 +
    // 15 = 22639.
    out.date = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + tm.tm_mday);
    // DOS keeps seconds in two-second steps; a leap second 60 or a 59 would round past the minute.
    out.time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + std::min(tm.tm_sec, 58) / 2);
    return out;
}

}  // namespace

std::optional<DosDateTime> dos_date_time(std::int64_t mtime) {
    const auto t = static_cast<std::time_t>(mtime);
    // A time_t narrower than 64 bits would change the value, so a failed round trip yields no
    // date.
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
        out.method = options.zip_method ? parse_zip_method(*options.zip_method) : kZipDeflate;
        // This fallback must precede the level lookup, which depends on the final method.
        if (out.method == kNoZipMethod) out.method = kZipDeflate;
        out.level = zip_method_level(out.method, options.level);
    }
    out.modified = dos_date_time_now_utc();
    if (item.mtime) {
        if (auto fields = dos_date_time(*item.mtime)) out.modified = *fields;
        // Set independently of the DOS fields: mtime 0 is before 1980, so modified keeps the
        // current time while unix_mtime becomes 0.
        if (*item.mtime >= 0 && *item.mtime <= 0xFFFFFFFFLL) out.unix_mtime = static_cast<std::uint32_t>(*item.mtime);
    }
    // Drops file type and setuid bits: 0100644 becomes 0644.
    if (item.mode) out.permissions = *item.mode & 0777;
    out.large_file = item.size > kZipLargeFileSize;
    out.password = password;
    return out;
}

}  // namespace ravelbox
