// Local wall-clock times (MS-DOS and cabinet timestamps) turned into instants through the system's
// time zone. The wall time is first read as if it were UTC; every instant that shows it on a local
// clock lies within a day of that reading, and is that reading less the offset in force then. So
// the offsets in force around it are gathered, and each candidate is kept only when it reads back
// as the same fields. mktime is not used: asked for a daylight-saving reading in a zone without
// one, it searches years of the zone's history before it gives up, for every call.
#include <array>
#include <algorithm>
#include <ctime>

#include "ravelbox/open.h"
#include "common/local_time.h"

namespace ravelbox {

namespace {

bool same_fields(const std::tm& a, const LocalDateTime& b) {
    return a.tm_year + 1900 == b.year && a.tm_mon + 1 == b.month && a.tm_mday == b.day && a.tm_hour == b.hour &&
           a.tm_min == b.minute && a.tm_sec == b.second;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, counting in 400-year cycles
// of 146,097 days from a year that starts in March, so that the leap day comes last.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (month <= 2) --year;
    const std::int64_t cycle = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_cycle = year - cycle * 400;
    const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t day_of_cycle = year_of_cycle * 365 + year_of_cycle / 4 - year_of_cycle / 100 + day_of_year;
    return cycle * 146097 + day_of_cycle - 719468;
}

// Offsets from UTC reach 15 hours and a little more in the oldest local mean times; probing a
// little wider sees every offset an instant showing this wall time can have.
constexpr std::int64_t kReach = 16 * 3600;

}  // namespace

std::vector<std::int64_t> local_time_to_unix(const LocalDateTime& local) {
    std::vector<std::int64_t> instants;
    // Fields that are no date or time (February 30th, hour 24) read back differently below;
    // these bounds only keep the arithmetic small.
    if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31 || local.hour < 0 || local.hour > 23 ||
        local.minute < 0 || local.minute > 59 || local.second < 0 || local.second > 60 || local.year < 1 ||
        local.year > 9999)
        return instants;
    const std::int64_t as_utc = days_from_civil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
                                local.minute * 60 + local.second;
    std::array<long, 3> offsets{};
    std::size_t count = 0;
    for (const std::int64_t probe : {as_utc - kReach, as_utc, as_utc + kReach}) {
        const auto t = static_cast<std::time_t>(probe);
        std::tm fields{};
        if (localtime_r(&t, &fields) == nullptr) continue;
        if (std::find(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(count), fields.tm_gmtoff) ==
            offsets.begin() + static_cast<std::ptrdiff_t>(count))
            offsets[count++] = fields.tm_gmtoff;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto t = static_cast<std::time_t>(as_utc - offsets[i]);
        std::tm back{};
        if (localtime_r(&t, &back) == nullptr || !same_fields(back, local)) continue;
        instants.push_back(static_cast<std::int64_t>(t));
    }
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    return instants;
}

}  // namespace ravelbox
