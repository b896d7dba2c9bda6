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

}  // namespace

std::optional<std::int64_t> dos_time_to_unix(std::uint16_t date, std::uint16_t time) {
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
    const auto instants = local_time_to_unix(local);  // sorted, the earlier first
    if (instants.empty()) return std::nullopt;
    return instants.front();
}

}  // namespace ravelbox
