// Damaged LZX streams, frame by frame: each frame gives exactly the bytes asked for or fails, a
// failure stays failed, and nothing reads outside the window (the sanitizer builds check that).
#include <gtest/gtest.h>

#include <random>

#include "codecs/lzx_decoder.h"
#include "common/bytes.h"
#include "support/cab_craft.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

using test::LzxWriter;

// Feeds deliberately damaged LZX frames to LzxDecoder and checks how it ends. seeds() builds the
// intact streams, three with LzxWriter and the others cut out of cabinet files, each as a window
// size plus frames with their expected output sizes. The test copies one at random, spoils one
// frame and sometimes the window size, then runs the frames in order through a single decoder,
// since state carries over from frame to frame. Once a frame has failed, the later ones are still
// sent in, to prove that the failure sticks.
struct Stream {
    std::uint32_t window_bits;
    std::vector<std::pair<std::string, std::size_t>> frames;  // compressed bytes, output size
};

// Writer-made streams of every block type, and the data blocks of the kept LZX cabinets.
std::vector<Stream> seeds() {
    std::vector<Stream> out;
    {
        LzxWriter w;
        w.header(true, 50'000);
        const std::string data = test::pseudo_random(40'000, 4);
        w.uncompressed_block(data);
        const std::string s = w.finish();
        // The raw data starts 20 bytes in, after the stream and block headers, so the first frame
        // takes 20 + 32,768 bytes and the second the other 7,232.
        out.push_back({16, {{s.substr(0, 20 + 32'768), 32'768}, {s.substr(20 + 32'768), 40'000 - 32'768}}});
    }
    {
        LzxWriter w;
        w.header(false);
        w.uncompressed_block("abcdefgh");
        w.verbatim_block(300, 256 + 8 * 42);
        for (int i = 0; i < 40; ++i) w.literal(static_cast<std::uint8_t>('a' + i % 7));
        w.match(3, 200);
        w.match(0, 60);
        // The size must match what the blocks hold: 8 raw bytes, then 40 literals and matches of
        // 200 and 60, which fill the verbatim block's 300, so 308.
        out.push_back({20, {{w.finish(), 308}}});
    }
    {
        LzxWriter w;
        w.header(false);
        w.uncompressed_block(test::pseudo_random(64, 9));
        w.aligned_block(100, 256 + 8 * 30);
        w.aligned_match(8, 50, 0, 0, 5);
        w.aligned_match(10, 50, 1, 1, 2);
        out.push_back({15, {{w.finish(), 164}}});
    }
    for (const char* name : {"fuzz.cab", "cab_lzx_e8.cab", "cab_lzx_16bit.cab"}) {
        const std::string cab = test::read_file(test::fixtures() / "cab" / name);
        const auto* p = reinterpret_cast<const std::byte*>(cab.data());
        const std::uint32_t data_at = load_le32(p + 36);
        const std::uint16_t blocks = load_le16(p + 40);
        // The window size sits in bits 8 to 12 of the folder's compression type: 0x1503 would give
        // 0x15, a window of 21 bits.
        const std::uint32_t window = (load_le16(p + 42) >> 8) & 0x1F;
        Stream s{window, {}};
        std::size_t at = data_at;
        for (std::uint16_t b = 0; b < blocks && at + 8 <= cab.size(); ++b) {
            const std::uint16_t packed = load_le16(p + at + 4);
            const std::uint16_t size = load_le16(p + at + 6);
            s.frames.emplace_back(cab.substr(at + 8, packed), size);
            at += 8 + packed;
        }
        out.push_back(s);
    }
    return out;
}

TEST(LzxFuzz, DamagedStreamsEndCleanly) {
    const auto all = seeds();
    std::mt19937 rng(0x1A7);
    int decoded = 0;
    int failed = 0;
    for (int run = 0; run < 4000; ++run) {
        // A copy, so that damage from one run does not pile up in the seeds.
        Stream s = all[rng() % all.size()];
        SCOPED_TRACE(run);
        // Damage one frame: flipped bits, changed bytes, a cut, or a lying output size.
        auto& [bytes, size] = s.frames[rng() % s.frames.size()];
        switch (rng() % 4) {
        case 0:
            for (int i = 0; i < 1 + static_cast<int>(rng() % 4) && !bytes.empty(); ++i)
                bytes[rng() % bytes.size()] ^= static_cast<char>(1U << (rng() % 8));
            break;
        case 1:
            // Stays within the first 40 bytes, where the stream header and the first block header
            // lie in a first frame.
            if (!bytes.empty()) bytes[rng() % std::min<std::size_t>(bytes.size(), 40)] = static_cast<char>(rng());
            break;
        case 2: bytes.resize(rng() % (bytes.size() + 1)); break;
        // Up to 32,999, so a little beyond the 32,768 bytes of the largest written frame is tried
        // too.
        default: size = rng() % 33'000; break;
        }
        if (rng() % 3 == 0) s.window_bits = 15 + rng() % 11;
        LzxDecoder decoder(s.window_bits);
        std::vector<std::byte> out;
        bool broken = false;
        for (const auto& [frame, frame_size] : s.frames) {
            auto r = decoder.decode_frame(as_bytes(frame), frame_size, out);
            if (broken) {
                EXPECT_FALSE(r) << "a failed decoder went on";
                continue;
            }
            if (!r) {
                EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
                broken = true;
                ++failed;
                continue;
            }
            // The vector is shared by the frames, so this holds only if each call leaves its own
            // frame's output there and not the sum so far.
            EXPECT_EQ(out.size(), frame_size);
        }
        if (!broken) ++decoded;
    }
    std::printf("lzx: %d decoded, %d failed\n", decoded, failed);
    // Both outcomes must occur, or the damage was too weak or too heavy to test anything.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace ravelbox
