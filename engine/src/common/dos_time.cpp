#include "common/dos_time.h"

#include <array>

#include "ravelbox/open.h"
#include "common/local_time.h"

namespace ravelbox {
namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The fields as a local date and time, or none when they are not a real one.
std::optional<LocalDateTime> dos_local(std::uint16_t date, std::uint16_t time) {
    LocalDateTime local;
    local.year = 1980 + (date >> 9);
    local.month = (date >> 5) & 0x0F;
    local.day = date & 0x1F;
    local.hour = time >> 11;
    local.minute = (time >> 5) & 0x3F;
    const int seconds_field = time & 0x1F;
    if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > days_in_month(local.year, local.month) ||
        local.hour > 23 || local.minute > 59 || seconds_field > 29)
        return std::nullopt;
    local.second = seconds_field * 2;
    return local;
}

std::optional<std::int64_t> earliest_instant(const LocalDateTime& local) {
    const auto instants = local_time_to_unix(local);  // sorted, the earlier first
    if (instants.empty()) return std::nullopt;
    return instants.front();
}

}  // namespace

std::optional<std::int64_t> dos_time_to_unix(std::uint16_t date, std::uint16_t time) {
    const auto local = dos_local(date, time);
    if (!local) return std::nullopt;
    return earliest_instant(*local);
}

std::optional<std::int64_t> DosTimeConverter::operator()(std::uint16_t date, std::uint16_t time) {
    const auto local = dos_local(date, time);
    if (!local) return std::nullopt;
    const std::uint32_t hour_key = static_cast<std::uint32_t>(date) << 5 | static_cast<std::uint32_t>(local->hour);
    auto known = hours_.find(hour_key);
    if (known == hours_.end()) {
        // The first and the last time the fields can give in this hour: each a single instant,
        // exactly that far apart, only when no clock change falls between them.
        LocalDateTime first = *local, last = *local;
        first.minute = first.second = 0;
        last.minute = 59;
        last.second = 58;
        const auto from = local_time_to_unix(first);
        const auto to = local_time_to_unix(last);
        std::optional<std::int64_t> start;
        if (from.size() == 1 && to.size() == 1 && to.front() - from.front() == 59 * 60 + 58) start = from.front();
        known = hours_.emplace(hour_key, start).first;
    }
    if (!known->second) return earliest_instant(*local);
    return *known->second + local->minute * 60 + local->second;
}

}  // namespace ravelbox
