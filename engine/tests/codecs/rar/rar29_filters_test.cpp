// The standard filters of RAR 2.9/3.x on small crafted blocks: the call filters by their known
// answers, the others against encoders written here from the format's description, and the
// filter records' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/rar/rar29_filters.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

std::vector<std::byte> noise(std::size_t size, std::uint32_t seed) {
    const std::string text = test::pseudo_random(size, seed);
    std::vector<std::byte> out(size);
    std::memcpy(out.data(), text.data(), size);
    return out;
}

std::vector<std::byte> run(Rar29FilterType type, std::vector<std::byte> block, std::uint64_t file_offset = 0,
                           std::array<std::uint32_t, 7> regs = {}) {
    Rar29FilterJob job{type, 0, static_cast<std::uint32_t>(block.size()), regs};
    std::vector<std::byte> scratch;
    const auto out = rar29_run_filter(job, block, scratch, file_offset);
    EXPECT_TRUE(out.has_value());
    if (!out) return {};
    return {out->begin(), out->end()};
}

TEST(Rar29Filters, CallTargetsBecomeRelativeAgainWithinSixteenMebibytes) {
    // E8 at offset 0: its address field sits at file offset 1000 + 1.
    //   0x00000100 (absolute, below 16 MiB)   -> 0x100 - 1001
    //   0xFFFF0000 (negative, stays negative)  -> unchanged
    //   0x01000000 (16 MiB and above)          -> unchanged
    //   0xFFFFFFFF with offset 1011+: -1 + offset >= 0 -> + 16 MiB
    const auto in = bytes_of({0xE8, 0x00, 0x01, 0x00, 0x00,   // 0
                              0xE8, 0x00, 0x00, 0xFF, 0xFF,   // 5
                              0xE8, 0x00, 0x00, 0x00, 0x01,   // 10
                              0xE8, 0xFF, 0xFF, 0xFF, 0xFF,   // 15
                              0xE9, 0x00, 0x02, 0x00, 0x00,   // 20: a jump
                              0x90, 0x90});
    const auto e8 = run(Rar29FilterType::E8, in, 1000);
    const std::uint32_t first = 0x100 - 1001;
    EXPECT_EQ(e8[1], static_cast<std::byte>(first & 0xFF));
    EXPECT_EQ(e8[4], static_cast<std::byte>(first >> 24));
    EXPECT_TRUE(std::equal(e8.begin() + 5, e8.begin() + 15, in.begin() + 5));
    EXPECT_EQ(e8[16], std::byte{0xFF});
    EXPECT_EQ(e8[19], std::byte{0x00});  // 0xFFFFFFFF + 0x01000000 = 0x00FFFFFF
    EXPECT_TRUE(std::equal(e8.begin() + 20, e8.end(), in.begin() + 20));  // E9 is left alone
    const auto e8e9 = run(Rar29FilterType::E8E9, in, 1000);
    const std::uint32_t jump = 0x200 - 1021;
    EXPECT_EQ(e8e9[21], static_cast<std::byte>(jump & 0xFF));
    EXPECT_EQ(e8e9[22], static_cast<std::byte>((jump >> 8) & 0xFF));
    // A call whose address would pass the end of the block is not touched, nor is a tiny block.
    const auto tail = bytes_of({0x00, 0xE8, 0x01, 0x02, 0x03});
    EXPECT_EQ(run(Rar29FilterType::E8, tail), tail);
}

// Bit `at` of a 16-byte bundle, counted from the least significant bit of its first byte.
unsigned bundle_bit(const std::vector<std::byte>& b, std::size_t base, unsigned at) {
    return (std::to_integer<unsigned>(b[base + at / 8]) >> (at % 8)) & 1;
}
void set_bundle_bit(std::vector<std::byte>& b, std::size_t base, unsigned at, unsigned v) {
    const auto mask = static_cast<std::byte>(1u << (at % 8));
    b[base + at / 8] = v ? (b[base + at / 8] | mask) : (b[base + at / 8] & ~mask);
}

TEST(Rar29Filters, ItaniumBranchTargetsComeBackFromAbsolute) {
    // Bundles of template 0x10 (branch in slot 2) and 0x16 (slots 0..2), each slot's opcode
    // field set to 5 (a relative branch), with targets made absolute as the encoder does.
    const std::size_t bundles = 8;
    const std::uint64_t file_offset = 0x530;
    std::vector<std::byte> original = noise(bundles * 16 + 8, 7);
    for (std::size_t i = 0; i < bundles; ++i) {
        const std::size_t base = i * 16;
        original[base] = static_cast<std::byte>((std::to_integer<unsigned>(original[base]) & 0xE0) | (i % 2 ? 0x16 : 0x10));
        for (unsigned slot = 0; slot < 3; ++slot)
            for (unsigned k = 0; k < 4; ++k) set_bundle_bit(original, base, slot * 41 + 5 + 37 + k, (5u >> k) & 1);
    }
    std::vector<std::byte> encoded = original;
    for (std::size_t i = 0; i + 1 < bundles + 1 && (i * 16 + 21) < encoded.size(); ++i) {
        const std::size_t base = i * 16;
        const unsigned slots = i % 2 ? 7 : 4;
        const auto unit = static_cast<std::uint32_t>((file_offset >> 4) + i);
        for (unsigned slot = 0; slot < 3; ++slot) {
            if (!(slots & (1u << slot))) continue;
            const unsigned at = slot * 41 + 5 + 13;
            std::uint32_t target = 0;
            for (unsigned k = 0; k < 20; ++k) target |= bundle_bit(encoded, base, at + k) << k;
            target = (target + unit) & 0xFFFFF;
            for (unsigned k = 0; k < 20; ++k) set_bundle_bit(encoded, base, at + k, (target >> k) & 1);
        }
    }
    ASSERT_NE(encoded, original);
    EXPECT_EQ(run(Rar29FilterType::Itanium, encoded, file_offset), original);
}

TEST(Rar29Filters, DeltaRgbAndAudioUndoTheirEncoders) {
    // Delta: channel after channel, each byte stored as the previous one minus it.
    const std::vector<std::byte> data = noise(301, 3);
    for (std::uint32_t channels : {1u, 3u, 7u}) {
        std::vector<std::byte> encoded;
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            std::uint8_t prev = 0;
            for (std::size_t at = ch; at < data.size(); at += channels) {
                const auto cur = std::to_integer<std::uint8_t>(data[at]);
                encoded.push_back(static_cast<std::byte>(prev - cur));
                prev = cur;
            }
        }
        EXPECT_EQ(run(Rar29FilterType::Delta, encoded, 0, {channels}), data) << channels << " channels";
    }

    // RGB: red and blue less green, then each byte as its prediction (the Paeth choice of left,
    // upper and upper-left) minus it.
    const std::uint32_t row = 4 * 3;  // four pixels a row
    for (std::uint32_t red_at : {0u, 1u, 2u}) {
        std::vector<std::byte> image = noise(row * 5, 11 + red_at);
        std::vector<std::byte> planes = image;
        for (std::size_t at = red_at; at + 2 < planes.size(); at += 3) {
            planes[at] = static_cast<std::byte>(std::to_integer<int>(image[at]) - std::to_integer<int>(image[at + 1]));
            planes[at + 2] = static_cast<std::byte>(std::to_integer<int>(image[at + 2]) - std::to_integer<int>(image[at + 1]));
        }
        std::vector<std::byte> encoded;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            int prev = 0;
            for (std::size_t at = ch; at < planes.size(); at += 3) {
                int predicted = prev;
                if (at >= row + 3) {
                    const int up = std::to_integer<int>(planes[at - row]);
                    const int up_left = std::to_integer<int>(planes[at - row - 3]);
                    const int guess = prev + up - up_left;
                    const int pa = std::abs(guess - prev), pb = std::abs(guess - up), pc = std::abs(guess - up_left);
                    predicted = pa <= pb && pa <= pc ? prev : pb <= pc ? up : up_left;
                }
                const int cur = std::to_integer<int>(planes[at]);
                encoded.push_back(static_cast<std::byte>(predicted - cur));
                prev = cur;
            }
        }
        EXPECT_EQ(run(Rar29FilterType::Rgb, encoded, 0, {row + 3, red_at}), image) << "red at " << red_at;
    }

    // Audio, for its first 32 samples per channel (before the weights first adapt): each byte as
    // the previous one minus it.
    const std::vector<std::byte> sound = noise(2 * 32, 5);
    std::vector<std::byte> encoded;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        std::uint8_t prev = 0;
        for (std::size_t at = ch; at < sound.size(); at += 2) {
            const auto cur = std::to_integer<std::uint8_t>(sound[at]);
            encoded.push_back(static_cast<std::byte>(prev - cur));
            prev = cur;
        }
    }
    EXPECT_EQ(run(Rar29FilterType::Audio, encoded, 0, {2}), sound);
}

// The delta and audio programs write the channels they are given and nothing else: with none
// the output is the machine's untouched memory (zeros), and a channel past the block's end holds
// no byte, so each byte is a channel of its own.
TEST(Rar29Filters, DeltaAndAudioTakeAnyChannelCount) {
    const std::vector<std::byte> block = noise(64, 9);
    for (const Rar29FilterType type : {Rar29FilterType::Delta, Rar29FilterType::Audio}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(run(type, block, 0, {0}), std::vector<std::byte>(block.size()));
        // One byte per channel: each is 0 minus its stored byte (the audio weights start at 0).
        std::vector<std::byte> negated(block.size());
        for (std::size_t i = 0; i < block.size(); ++i)
            negated[i] = static_cast<std::byte>(-std::to_integer<int>(block[i]));
        EXPECT_EQ(run(type, block, 0, {64}), negated);
        EXPECT_EQ(run(type, block, 0, {0xFFFFFFFF}), negated);
    }
}

TEST(Rar29Filters, ParametersThatCannotDescribeTheBlockAreDamaged) {
    const std::vector<std::byte> block(64);
    struct Case {
        Rar29FilterType type;
        std::array<std::uint32_t, 7> regs;
    };
    const Case cases[] = {
        {Rar29FilterType::Rgb, {2, 0}},         // a row narrower than a pixel
        {Rar29FilterType::Rgb, {64 + 4, 0}},    // a row wider than the block
        {Rar29FilterType::Rgb, {12, 3}},        // red after blue
    };
    for (const Case& c : cases) {
        std::vector<std::byte> copy = block;
        std::vector<std::byte> scratch;
        Rar29FilterJob job{c.type, 0, static_cast<std::uint32_t>(copy.size()), c.regs};
        EXPECT_FALSE(rar29_run_filter(job, copy, scratch, 0).has_value()) << static_cast<int>(c.type) << " " << c.regs[0];
    }
}

// A filter record: `first` flags, then the fields as the format's variable-length numbers.
class Record {
public:
    Record& number(std::uint32_t v) {
        if (v < 16) put(0, 2), put(v, 4);
        else if (v < 256) put(1, 2), put(v, 8);
        else put(2, 2), put(v, 16);
        return *this;
    }
    Record& byte(unsigned v) {
        put(v, 8);
        return *this;
    }
    std::vector<std::byte> bytes() const { return bytes_; }

private:
    void put(std::uint32_t value, unsigned n) {
        for (unsigned i = n; i-- > 0; ++bit_) {
            if (bit_ % 8 == 0) bytes_.push_back(std::byte{0});
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::byte>(0x80 >> (bit_ % 8));
        }
    }
    std::vector<std::byte> bytes_;
    std::size_t bit_ = 0;
};

TEST(Rar29Filters, RecordsNamingNoFilterOrBadCodeAreRefused) {
    Rar29Filters filters;
    // Filter 4 (sent as 4 + 1) when none is defined.
    EXPECT_EQ(filters.add(0x80, Record().number(5).number(0).bytes(), 0).error().kind(), IoKind::InvalidData);
    // A new filter with no code, and one whose code fails its check byte.
    EXPECT_EQ(filters.add(0x80 | 0x20, Record().number(0).number(0).number(16).number(0).bytes(), 0).error().kind(),
              IoKind::InvalidData);
    EXPECT_EQ(filters.add(0x80 | 0x20, Record().number(0).number(0).number(16).number(2).byte(0x55).byte(0x54).bytes(), 0)
                  .error()
                  .kind(),
              IoKind::InvalidData);
    // Sound code of no standard filter is not run.
    const auto unknown = filters.add(0x80 | 0x20, Record().number(0).number(0).number(16).number(2).byte(0x55).byte(0x55).bytes(), 0);
    EXPECT_EQ(unknown.error().kind(), IoKind::InvalidInput);
    EXPECT_EQ(unknown.error().text(), "RAR VM filter");
    EXPECT_TRUE(filters.pending().empty());
}

}  // namespace
}  // namespace ravelbox::rar
