// The buffered output every archive is written through: bytes arrive in order whatever the sizes
// of the writes, a patch lands where asked, and a closed output refuses more.
#include <gtest/gtest.h>
#include <fcntl.h>

#include "common/buffered_output.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

TEST(BufferedOutput, WritesOfEverySizeArriveInOrder) {
    TempDir dir;
    const std::string data = pseudo_random(3 * kOutputBufferSize + 12345, 9);
    UniqueFd fd(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(fd);
    BufferedOutput out(std::move(fd));
    // Small pieces, one larger than the buffer, pieces that straddle the buffer's end.
    const std::vector<std::size_t> sizes = {1, 511, 1000, kOutputBufferSize + 7, 3, kOutputBufferSize - 5, 65536};
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        ASSERT_TRUE(out.write(std::as_bytes(std::span(data.data() + at, n))));
        at += n;
        EXPECT_EQ(out.position(), at);
    }
    ASSERT_TRUE(out.write_at(10, std::as_bytes(std::span("PATCH", 5))));
    EXPECT_FALSE(out.write_at(data.size() - 2, std::as_bytes(std::span("PATCH", 5))));  // past the end
    ASSERT_TRUE(out.write(std::as_bytes(std::span("tail", 4))));
    ASSERT_TRUE(out.close());
    EXPECT_FALSE(out.write(std::as_bytes(std::span("late", 4))));
    std::string expected = data;
    expected.replace(10, 5, "PATCH");
    expected += "tail";
    EXPECT_TRUE(read_file(dir / "out") == expected);
}

TEST(BufferedOutput, AFullDeviceIsAnError) {
    UniqueFd fd(::open("/dev/full", O_WRONLY));
    ASSERT_TRUE(fd);
    BufferedOutput out(std::move(fd));
    ASSERT_TRUE(out.write(std::as_bytes(std::span("x", 1))));
    const auto closed = out.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), IoKind::StorageFull);
}

}  // namespace
}  // namespace ravelbox::test
