#include <gtest/gtest.h>

#include <set>

#include "formats/format_table.h"

namespace ravelbox {
namespace {

TEST(FormatTable, EveryFormatHasExactlyOneRow) {
    ASSERT_EQ(format_rows().size(), kArchiveFormatCount);
    std::set<ArchiveFormat> seen;
    for (const FormatRow& row : format_rows()) EXPECT_TRUE(seen.insert(row.format).second);
    for (std::size_t v = 0; v < kArchiveFormatCount; ++v) {
        const auto format = static_cast<ArchiveFormat>(v);
        EXPECT_EQ(format_row(format).format, format);
    }
}

// Detection runs the checks of all rows by rank: two checks of the same rank would leave their
// order to chance.
TEST(FormatTable, DetectionRanksAreUniqueAndEveryRowIsDetected) {
    std::set<int> ranks;
    for (const FormatRow& row : format_rows()) {
        EXPECT_FALSE(row.detection.empty()) << row.name;
        for (const DetectCheck& check : row.detection) {
            EXPECT_NE(check.run, nullptr);
            EXPECT_TRUE(ranks.insert(check.rank).second) << "rank " << check.rank << " twice";
        }
    }
}

}  // namespace
}  // namespace ravelbox
