// Local date-times without a zone, as archives from MS-DOS and Windows store them.
#pragma once

#include <cstdint>
#include <vector>

namespace ravelbox {

// A local date and time (no zone) as instants through the system's time zone: one; two, the
// earlier first, when the clock was set back over it; none when the clock skipped it.
struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
std::vector<std::int64_t> local_time_to_unix(const LocalDateTime& local);

}  // namespace ravelbox
