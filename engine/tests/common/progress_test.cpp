/*
 * Checks a reader that wraps another reader and is tied to a job's progress object: the cancel
 * flag stops its reads and the byte count can be stored in `done`. The inner reader counts its own
 * calls and can be told to give short reads, so the tests see what reaches it. The last test
 * covers how an I/O error becomes an engine error, which depends on the same cancel flag.
 */
#include <gtest/gtest.h>

#include "codecs/decoder_test_util.h"
#include "ravelbox/progress.h"
#include "common/source_reader.h"

namespace ravelbox {
namespace {

using test::CountingReader;
using test::to_bytes;

TEST(SourceReader, CancelledReadTouchesNothing) {
    JobProgress progress;
    progress.cancel = true;
    auto inner = std::make_unique<CountingReader>(to_bytes("abcdef"));
    // Taken before the move: moving the pointer leaves the object where it is, so the count can
    // still be looked at while the reader owns it.
    const CountingReader& counter = *inner;
    SourceReader reader(std::move(inner), progress, true);
    std::byte buf[4];
    auto n = reader.read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "cancelled");
    EXPECT_EQ(n.error().kind(), IoKind::Other);
    auto exact = reader.read_exact(buf);
    ASSERT_FALSE(exact);
    EXPECT_EQ(exact.error().text(), "cancelled");
    EXPECT_EQ(counter.reads, 0u);
}

TEST(SourceReader, CountingStoresItsOwnCount) {
    struct Case {
        bool counting;
        std::uint64_t done_before;
        std::uint64_t done_after;
    };
    // A counting reader replaces whatever `done` held with the bytes it read; another leaves it.
    const Case cases[] = {{true, 0, 10}, {true, 1'000'000, 10}, {false, 0, 0}, {false, 77, 77}};
    for (const auto& c : cases) {
        JobProgress progress;
        progress.done = c.done_before;
        // Short inner reads: the exact read gathers several.
        SourceReader reader(std::make_unique<CountingReader>(to_bytes("0123456789"), 3), progress, c.counting);
        std::byte buf[7];
        ASSERT_TRUE(reader.read_exact(buf));
        std::vector<std::byte> rest;
        ASSERT_TRUE(reader.read_to_end(rest));
        // The exact read took 7 of the 10 bytes, so 3 are left. A counting reader ends at 7 + 3 =
        // 10 even where `done` began at 1,000,000.
        EXPECT_EQ(rest.size(), 3u);
        EXPECT_EQ(progress.done.load(), c.done_after) << c.counting << " " << c.done_before;
    }
}

TEST(SourceReader, ExactReadPastTheEndFails) {
    JobProgress progress;
    SourceReader reader(std::make_unique<CountingReader>(to_bytes("abc")), progress, false);
    std::byte buf[4];
    auto r = reader.read_exact(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::UnexpectedEof);
}

TEST(CorruptOrCancelled, CancelFlagDecides) {
    JobProgress progress;
    const auto corrupt = corrupt_or_cancelled(progress, IoError::unexpected_eof("premature eof"));
    EXPECT_EQ(corrupt.kind(), EngineError::Kind::Corrupt);
    EXPECT_EQ(error_message(corrupt), "archive is damaged: premature eof");
    // From here the same call gives Cancelled, although the error handed in speaks of bad data.
    progress.cancel = true;
    EXPECT_EQ(corrupt_or_cancelled(progress, IoError::invalid_data("lzma data error")).kind(),
              EngineError::Kind::Cancelled);
}

}  // namespace
}  // namespace ravelbox
