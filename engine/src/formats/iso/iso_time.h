// Calendar dates as Unix times, for the zone-explicit dates of disc images.
#pragma once

#include <cstdint>
#include <optional>

namespace ravelbox {

// Seconds since 1970-01-01 00:00 UTC of a proleptic Gregorian date and time given in UTC; none
// when the date does not exist (month 0, 30 February) or the time is out of range.
std::optional<std::int64_t> utc_civil_to_unix(std::int64_t year, int month, int day, int hour, int minute, int second);

}  // namespace ravelbox
