#include <gtest/gtest.h>

#include <algorithm>

#include "formats/format_table.h"
#include "formats/format_writer.h"

namespace ravelbox {
namespace {

// The compress job finds its writer through the rows: a target no row writes could not be
// compressed at all, and one written by two rows would depend on the rows' order.
TEST(FormatWriters, EveryTargetIsWrittenByExactlyOneRow) {
    for (std::uint8_t v = 0; v < kCompressTargetCount; ++v) {
        const auto target = static_cast<CompressTarget>(v);
        int rows = 0;
        for (const FormatRow& row : format_rows())
            if (row.writer && std::ranges::find(row.writer->targets, target) != row.writer->targets.end()) ++rows;
        EXPECT_EQ(rows, 1) << compress_target_name(target);
        const FormatWriter* writer = format_writer(target);
        ASSERT_NE(writer, nullptr) << compress_target_name(target);
        EXPECT_NE(writer->write, nullptr);
    }
}

// Only the formats with encryption are given the request's password.
TEST(FormatWriters, OnlyZipAnd7zTakeAPassword) {
    for (std::uint8_t v = 0; v < kCompressTargetCount; ++v) {
        const auto target = static_cast<CompressTarget>(v);
        const bool encrypts = target == CompressTarget::Zip || target == CompressTarget::SevenZ;
        EXPECT_EQ(format_writer(target)->takes_password, encrypts) << compress_target_name(target);
    }
}

}  // namespace
}  // namespace ravelbox
