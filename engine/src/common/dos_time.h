// MS-DOS date and time fields (ZIP, LHA levels 0 and 1): a local wall-clock time, in two-second
// steps, with no zone. Every format turns them into instants by this one rule.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace ravelbox {

// The instant the fields name in the system's time zone, or none when they are not a real date
// and time (month 0, day 32, minute 60, seconds field past 29 ...).
//
// Where the clock was set back, a time in the hour that repeats names two instants; the earlier
// one is taken, as archivers that read these fields commonly do, so the same archive lists the
// same time everywhere. Where the clock skipped ahead, a time inside the gap was never shown on
// any clock; it names no instant, and the entry has no time rather than one an hour off.
std::optional<std::int64_t> dos_time_to_unix(std::uint16_t date, std::uint16_t time);

// The same rule for the many timestamps of one listing. Converting goes through the C library's
// time zone code, which is slow and serialised; so each hour is converted once, and a time inside
// an hour that runs on one offset throughout is its start plus the minutes and seconds. An hour
// with a clock change in it is converted time by time. One converter serves one time zone.
class DosTimeConverter {
public:
    std::optional<std::int64_t> operator()(std::uint16_t date, std::uint16_t time);

private:
    // By date and hour: the instant of the hour's first second when the whole hour is one offset.
    std::unordered_map<std::uint32_t, std::optional<std::int64_t>> hours_;
};

}  // namespace ravelbox
