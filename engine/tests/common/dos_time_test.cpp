#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/dos_time.h"

namespace ravelbox {
namespace {

// Sets TZ for the life of the object and puts back what was there.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) before_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest() {
        if (before_) setenv("TZ", before_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> before_;
};

constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr std::uint16_t dos_clock(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Berlin in 2024: clocks went forward on 31 March at 02:00 CET and back on 27 October at 03:00
// CEST, so 02:30 on 27 October happened twice and 02:30 on 31 March never.
TEST(DosTime, OneRuleForTheHoursAroundClockChanges) {
    const ZoneForTest zone("Europe/Berlin");
    struct Case {
        const char* name;
        std::uint16_t date;
        std::uint16_t time;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        // 2024-01-15 12:00:58 CET = 11:00:58 UTC
        {"winter", dos_date(2024, 1, 15), dos_clock(12, 0, 58), 1705316458},
        // 2024-07-01 12:00 CEST = 10:00 UTC
        {"summer", dos_date(2024, 7, 1), dos_clock(12, 0, 0), 1719828000},
        // the earlier of 00:30 UTC (still CEST) and 01:30 UTC (CET again)
        {"repeated hour", dos_date(2024, 10, 27), dos_clock(2, 30, 0), 1729989000},
        {"start of the repeated hour", dos_date(2024, 10, 27), dos_clock(2, 0, 0), 1729987200},
        {"after the repeated hour", dos_date(2024, 10, 27), dos_clock(3, 0, 0), 1729994400},
        {"inside the gap", dos_date(2024, 3, 31), dos_clock(2, 30, 0), std::nullopt},
        {"start of the gap", dos_date(2024, 3, 31), dos_clock(2, 0, 0), std::nullopt},
        // 03:00 CEST = 01:00 UTC, the first time after the gap
        {"after the gap", dos_date(2024, 3, 31), dos_clock(3, 0, 0), 1711846800},
        // the earliest time the fields can hold: 1980-01-01 00:00 CET
        {"all zero but day and month", dos_date(1980, 1, 1), 0, 315529200},
        {"leap day", dos_date(2024, 2, 29), dos_clock(12, 0, 0), 1709204400},
        {"month 0", dos_date(2024, 0, 10), dos_clock(12, 0, 0), std::nullopt},
        {"month 13", dos_date(2024, 13, 10), dos_clock(12, 0, 0), std::nullopt},
        {"day 0", dos_date(2024, 5, 0), dos_clock(12, 0, 0), std::nullopt},
        // five bits hold days up to 31, past the end of half the months
        {"June 31st", dos_date(2024, 6, 31), dos_clock(12, 0, 0), std::nullopt},
        {"May 31st", dos_date(2024, 5, 31), dos_clock(12, 0, 0), 1717149600},
        {"February 30th", dos_date(2024, 2, 30), dos_clock(12, 0, 0), std::nullopt},
        {"February 29th of 2023", dos_date(2023, 2, 29), dos_clock(12, 0, 0), std::nullopt},
        {"hour 24", dos_date(2024, 5, 1), dos_clock(24, 0, 0), std::nullopt},
        {"minute 60", dos_date(2024, 5, 1), dos_clock(12, 60, 0), std::nullopt},
        // the seconds field counts two-second steps: 30 would be second 60
        {"seconds field 30", dos_date(2024, 5, 1), static_cast<std::uint16_t>(dos_clock(12, 0, 0) | 30), std::nullopt},
        {"seconds field 29", dos_date(2024, 5, 1), static_cast<std::uint16_t>(dos_clock(12, 0, 0) | 29), 1714557658},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_time_to_unix(c.date, c.time), c.expected) << c.name;
}

// The converter that remembers each hour must give what the one-time rule gives, minute by
// minute through days with clock changes: Berlin's whole hours, and Lord Howe Island's, whose
// clocks move by half an hour at 02:00, so the change falls inside an hour's span.
TEST(DosTime, TheConverterAgreesWithTheRuleThroughClockChanges) {
    struct Day {
        const char* zone;
        int year, month, day;
    };
    const Day days[] = {
        {"Europe/Berlin", 2024, 3, 31},       {"Europe/Berlin", 2024, 10, 27},
        {"Australia/Lord_Howe", 2024, 4, 7},  {"Australia/Lord_Howe", 2024, 10, 6},
        {"Europe/Berlin", 2024, 7, 1},
    };
    for (const auto& d : days) {
        const ZoneForTest zone(d.zone);
        DosTimeConverter convert;
        int differences = 0;
        for (int hour = 0; hour < 24; ++hour)
            for (int minute = 0; minute < 60; ++minute)
                for (const int second : {0, 30, 58}) {
                    const std::uint16_t date = dos_date(d.year, d.month, d.day), time = dos_clock(hour, minute, second);
                    if (convert(date, time) != dos_time_to_unix(date, time)) ++differences;
                }
        EXPECT_EQ(differences, 0) << d.zone << " " << d.month << "/" << d.day;
        // Fields that are no time at all stay none through the converter as well.
        EXPECT_EQ(convert(dos_date(d.year, 2, 30), dos_clock(12, 0, 0)), std::nullopt);
        EXPECT_EQ(convert(dos_date(d.year, d.month, d.day), dos_clock(12, 60, 0)), std::nullopt);
    }
}

// Repeated times where the zone moved by other than a whole daylight-saving hour: Moscow left
// +4 for +3 in 2014 with no daylight saving on either side, and Lord Howe Island's clocks go back
// by half an hour. Each time names two instants, and the earlier is taken.
TEST(DosTime, RepeatedTimesOfOtherKindsOfClockChange) {
    struct Case {
        const char* zone;
        std::uint16_t date;
        std::uint16_t time;
        std::int64_t expected;
    };
    const Case cases[] = {
        // 01:30 at +4 = 21:30 UTC the day before (and again at +3, 22:30 UTC)
        {"Europe/Moscow", dos_date(2014, 10, 26), dos_clock(1, 30, 0), 1414272600},
        // 01:45 at +11 = 14:45 UTC the day before (and again at +10:30, 15:15 UTC)
        {"Australia/Lord_Howe", dos_date(2024, 4, 7), dos_clock(1, 45, 0), 1712414700},
    };
    for (const auto& c : cases) {
        const ZoneForTest zone(c.zone);
        EXPECT_EQ(dos_time_to_unix(c.date, c.time), c.expected) << c.zone;
        EXPECT_EQ(DosTimeConverter{}(c.date, c.time), c.expected) << c.zone;
    }
}

TEST(DosTime, ReadsInTheSystemZone) {
    const std::uint16_t date = dos_date(2024, 1, 15), time = dos_clock(12, 0, 0);
    std::optional<std::int64_t> utc, tokyo;
    {
        const ZoneForTest zone("UTC");
        utc = dos_time_to_unix(date, time);
    }
    {
        const ZoneForTest zone("Asia/Tokyo");
        tokyo = dos_time_to_unix(date, time);
    }
    EXPECT_EQ(utc, 1705320000);
    EXPECT_EQ(tokyo, 1705320000 - 9 * 3600);
}

}  // namespace
}  // namespace ravelbox
