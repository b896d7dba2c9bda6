#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ravelbox/open.h"
#include "common/local_time.h"

namespace ravelbox {
namespace {

// The whole process runs in one zone with daylight saving time, set before any test reads the
// clock. Berlin in 2024: clocks went forward on 31 March at 02:00 CET and back on 27 October at
// 03:00 CEST.
const bool zone_set = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

TEST(LocalTimeToUnix, AroundTheTransitionsOf2024) {
    ASSERT_TRUE(zone_set);
    struct Case {
        const char* name;
        LocalDateTime local;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        // 2024-01-15 12:00 CET = 11:00 UTC
        {"winter", {2024, 1, 15, 12, 0, 0}, {1705316400}},
        // 2024-07-01 12:00 CEST = 10:00 UTC
        {"summer", {2024, 7, 1, 12, 0, 0}, {1719828000}},
        // the last second before the clocks go forward: 01:59:59 CET = 00:59:59 UTC
        {"before the gap", {2024, 3, 31, 1, 59, 59}, {1711846799}},
        {"start of the gap", {2024, 3, 31, 2, 0, 0}, {}},
        {"inside the gap", {2024, 3, 31, 2, 30, 0}, {}},
        // 03:00 CEST = 01:00 UTC, the first second after the gap
        {"after the gap", {2024, 3, 31, 3, 0, 0}, {1711846800}},
        // 02:30 occurs twice on 27 October: 00:30 UTC (CEST) and 01:30 UTC (CET)
        {"repeated hour", {2024, 10, 27, 2, 30, 0}, {1729989000, 1729992600}},
        {"start of repeated hour", {2024, 10, 27, 2, 0, 0}, {1729987200, 1729990800}},
        // 03:00 CET = 02:00 UTC, once
        {"after the repeated hour", {2024, 10, 27, 3, 0, 0}, {1729994400}},
        {"before the repeated hour", {2024, 10, 27, 1, 59, 59}, {1729987199}},
        // not a calendar date: mktime would roll it into March
        {"February 30th", {2024, 2, 30, 12, 0, 0}, {}},
        {"hour 24", {2024, 5, 1, 24, 0, 0}, {}},
        // MS-DOS times start in 1980
        {"1980", {1980, 1, 1, 0, 0, 0}, {315529200}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local_time_to_unix(c.local), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace ravelbox
