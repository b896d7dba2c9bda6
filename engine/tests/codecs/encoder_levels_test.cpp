/*
 * Pins the numbers that turn a compression level into coder settings and an input size into a
 * thread count. The level and preset tests compare against fixed values; the thread tests give
 * encoder_threads a size, block size, memory per thread and processor count, and expect the
 * tightest of these, or a cap of eight, to decide. The xz figures reused there, 8 and 94 MiB or 64
 * and 674 MiB, are the dictionary and memory expected of presets 6 and 9.
 */
#include "codecs/encoder_levels.h"

#include "common/workers.h"

#include <gtest/gtest.h>

namespace ravelbox {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

TEST(LevelTable, EachLevelGivesEveryCoderItsSetting) {
    struct Case {
        CompressLevel level;
        int deflate, brotli, zstd;
        std::uint32_t xz;
        int bzip2;
        std::uint64_t zstd_block;
    };
    // Store expects the same row as Fast, so a coder opened at Store still gets a working
    // compression setting.
    const Case cases[] = {
        {CompressLevel::Store, 2, 3, 1, 3, 5, 2 * kMiB},
        {CompressLevel::Fast, 2, 3, 1, 3, 5, 2 * kMiB},
        {CompressLevel::Normal, 6, 6, 6, 6, 9, 8 * kMiB},
        {CompressLevel::Best, 9, 11, 19, 9, 9, 32 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        const LevelSettings s = level_settings(c.level);
        EXPECT_EQ(s.deflate, c.deflate);
        EXPECT_EQ(s.brotli_quality, c.brotli);
        EXPECT_EQ(s.zstd, c.zstd);
        EXPECT_EQ(s.xz_preset, c.xz);
        EXPECT_EQ(s.bzip2_block, c.bzip2);
        EXPECT_EQ(s.zstd_block, c.zstd_block);
    }
}

TEST(LevelTable, XzPresetsGiveDictionaryAndMemory) {
    EXPECT_EQ(xz_preset(0).dictionary, 256u * 1024);
    EXPECT_EQ(xz_preset(3).dictionary, 4 * kMiB);
    EXPECT_EQ(xz_preset(3).memory_per_thread, 32 * kMiB);
    EXPECT_EQ(xz_preset(6).dictionary, 8 * kMiB);
    EXPECT_EQ(xz_preset(6).memory_per_thread, 94 * kMiB);
    EXPECT_EQ(xz_preset(9).dictionary, 64 * kMiB);
    EXPECT_EQ(xz_preset(9).memory_per_thread, 674 * kMiB);
    // A preset above 9 gets preset 9's dictionary instead of reading past the table.
    EXPECT_EQ(xz_preset(42).dictionary, 64 * kMiB);
}

TEST(EncoderThreads, FollowSizeProcessorsAndMemory) {
    const std::uint64_t block = 8 * kMiB, memory = 94 * kMiB;
    struct Case {
        const char* name;
        std::uint64_t size, block, memory;
        unsigned processors;
        unsigned expected;
    };
    // Six whole blocks are the least that give a second thread: 48 MiB / 8 MiB = 6 gives 2, one
    // byte less gives 1. Memory can bind first: at 674 MiB a thread, 1024 blocks and 64 processors
    // still give 2. Zero block or memory must not divide by zero, and UINT64_MAX sizes must not
    // wrap.
    const Case cases[] = {
        {"nothing_to_do", 0, block, memory, 8, 1},
        {"nothing_any_block", 0, 0, 0, 8, 1},
        {"32_mib_is_four_blocks", 32 * kMiB, block, memory, 8, 1},
        {"just_below_six_blocks", 48 * kMiB - 1, block, memory, 8, 1},
        {"48_mib_is_six_blocks", 48 * kMiB, block, memory, 8, 2},
        {"48_mib_one_processor", 48 * kMiB, block, memory, 1, 1},
        {"1_gib_eight_processors", 1024 * kMiB, block, memory, 8, 8},
        {"1_gib_four_processors", 1024 * kMiB, block, memory, 4, 4},
        {"1_gib_many_processors", 1024 * kMiB, block, memory, 64, 8},
        {"unknown_processors_count_as_two", 1024 * kMiB, block, memory, 0, 2},
        {"preset_9_memory", 64 * 1024 * kMiB, 64 * kMiB, 674 * kMiB, 64, 2},
        {"preset_6_memory_caps_at_16_before_8", 1 << 30, 1, 94 * kMiB, 64, 8},
        {"budget_leaves_no_thread", 1 << 30, 1, 2 * 1024 * kMiB, 64, 1},
        {"zero_memory_counts_as_one_byte", 1 << 30, block, 0, 64, 8},
        {"zero_block_counts_as_one_byte", 5, 0, 0, 64, 1},
        {"zero_block_counts_as_one_byte_six", 6, 0, 0, 64, 2},
        {"huge_block_no_overflow", UINT64_MAX, UINT64_MAX, 1, 64, 1},
        {"huge_size", UINT64_MAX, 1, 1, 64, 8},
        {"zstd_best_from_192_mib", 192 * kMiB, 32 * kMiB, 0, 8, 2},
        {"zstd_best_below_192_mib", 192 * kMiB - 1, 32 * kMiB, 0, 8, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoder_threads(c.size, c.block, c.memory, c.processors), c.expected) << c.name;
    }
}

TEST(EncoderThreads, Preset9NeverAboveTwo) {
    // Sizes run 0, 1, 3, 7 and so on; the + 1 is what moves the loop off zero.
    for (std::uint64_t size = 0; size < (std::uint64_t{1} << 44); size = size * 2 + 1) {
        EXPECT_LE(encoder_threads(size, 64 * kMiB, 674 * kMiB), 2u);
        EXPECT_LE(encoder_threads(size, 64 * kMiB, 674 * kMiB, 1024), 2u);
    }
}

TEST(EncoderThreads, OneGibibyteUsesTheProcessorsOnline) {
    // 1 GiB is 128 blocks of 8 MiB, so only the processor count or the cap of eight can limit the
    // result.
    EXPECT_EQ(encoder_threads(1024 * kMiB, 8 * kMiB, 94 * kMiB), std::min(8u, processors_for_process()));
    EXPECT_GE(processors_for_process(), 1u);
}

}  // namespace
}  // namespace ravelbox
