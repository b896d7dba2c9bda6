// Local wall-clock times (MS-DOS and cabinet timestamps) turned into instants through the system's
// time zone. mktime alone cannot say whether a local time is ambiguous or skipped, so each reading
// (standard time and daylight time) is tried and kept only when it reads back as the same fields.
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

}  // namespace

std::vector<std::int64_t> local_time_to_unix(const LocalDateTime& local) {
    std::vector<std::int64_t> instants;
    for (const int isdst : {0, 1}) {
        std::tm fields{};
        fields.tm_year = local.year - 1900;
        fields.tm_mon = local.month - 1;
        fields.tm_mday = local.day;
        fields.tm_hour = local.hour;
        fields.tm_min = local.minute;
        fields.tm_sec = local.second;
        fields.tm_isdst = isdst;
        // mktime normalises what it is given (a skipped hour moves on, February 30th becomes
        // March 2nd); the read-back below rejects every such shifted answer, and -1 as well
        // unless it truly is that instant.
        const std::time_t t = std::mktime(&fields);
        std::tm back{};
        if (localtime_r(&t, &back) == nullptr || !same_fields(back, local)) continue;
        instants.push_back(static_cast<std::int64_t>(t));
    }
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    return instants;
}

}  // namespace ravelbox
