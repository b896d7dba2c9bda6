// The RAR 5.0 filters on inputs small enough to work out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/rar/rar50_filters.h"

namespace ravelbox::rar {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(Rar50Filters, DeltaUndoesDifferencesChannelByChannel) {
    // Channel 0 (bytes 0, 2, 4) is stored first as 0 - 1 - 1 - 1: FF FF FF; channel 1 (bytes
    // 1, 3) as 0 - 2, 2 - 1: FE 01.
    const auto in = bytes({0xFF, 0xFF, 0xFF, 0xFE, 0x01});
    std::vector<std::byte> out(in.size());
    rar50_delta(in, out, 2);
    EXPECT_EQ(out, bytes({1, 2, 2, 1, 3}));
    // One channel: a running difference.
    std::vector<std::byte> one(3);
    rar50_delta(bytes({0xFD, 0xFF, 0x02}), one, 1);
    EXPECT_EQ(one, bytes({3, 4, 2}));
}

TEST(Rar50Filters, E8TurnsAbsoluteCallTargetsBackIntoRelativeOnes) {
    struct Case {
        const char* name;
        std::vector<std::byte> in;
        std::uint64_t file_offset;
        bool e9_too;
        std::vector<std::byte> want;
    };
    const std::vector<Case> cases{
        // The address field is at 1: 0x1000 absolute is 0x0FFF relative.
        {"inside the image", bytes({0xE8, 0x00, 0x10, 0x00, 0x00, 0x90}), 0, false,
         bytes({0xE8, 0xFF, 0x0F, 0x00, 0x00, 0x90})},
        // The run starts 0x10 into the file, so the field is at 0x11: -2 + 0x11 >= 0, the call
        // stayed in the image and was stored as -2; it gains the image size.
        {"negative within reach", bytes({0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}), 0x10, false,
         bytes({0xE8, 0xFE, 0xFF, 0xFF, 0x00, 0x90})},
        // -2 at offset 1 points before the image: left alone, as is an address past its end.
        {"negative out of reach", bytes({0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}), 0, false,
         bytes({0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90})},
        {"past the image", bytes({0xE8, 0x00, 0x00, 0x00, 0x01, 0x90}), 0, false,
         bytes({0xE8, 0x00, 0x00, 0x00, 0x01, 0x90})},
        // E9 only with the E8E9 filter.
        {"E9 in E8", bytes({0xE9, 0x00, 0x10, 0x00, 0x00, 0x90}), 0, false,
         bytes({0xE9, 0x00, 0x10, 0x00, 0x00, 0x90})},
        {"E9 in E8E9", bytes({0xE9, 0x00, 0x10, 0x00, 0x00, 0x90}), 0, true,
         bytes({0xE9, 0xFF, 0x0F, 0x00, 0x00, 0x90})},
        // A call whose address would run past the run's end is not converted.
        {"too near the end", bytes({0x90, 0xE8, 0x00, 0x10, 0x00}), 0, false,
         bytes({0x90, 0xE8, 0x00, 0x10, 0x00})},
        // Positions count within a 16 MiB image: 0x1000000 into the file is 0 again.
        {"offset wraps", bytes({0xE8, 0x00, 0x10, 0x00, 0x00, 0x90}), 0x1000000, false,
         bytes({0xE8, 0xFF, 0x0F, 0x00, 0x00, 0x90})},
    };
    for (const auto& c : cases) {
        auto data = c.in;
        rar50_e8(data, c.file_offset, c.e9_too);
        EXPECT_EQ(data, c.want) << c.name;
    }
}

// The format's rule one byte at a time: an opcode at p whose 4-byte field ends before the run
// does is converted, and the scan goes on after the field.
void e8_one_byte_at_a_time(std::vector<std::byte>& data, std::uint64_t file_offset, bool e9_too) {
    for (std::size_t at = 0; at + 4 < data.size();) {
        const auto op = std::to_integer<unsigned>(data[at++]);
        if (op != 0xE8 && !(e9_too && op == 0xE9)) continue;
        const auto offset = static_cast<std::uint32_t>((file_offset + at) % 0x1000000);
        std::uint32_t address = 0;
        for (int i = 0; i < 4; ++i) address |= std::to_integer<std::uint32_t>(data[at + i]) << (8 * i);
        std::uint32_t put = address;
        if (address & 0x80000000U) {
            if (((address + offset) & 0x80000000U) == 0) put = address + 0x1000000;
        } else if ((address - 0x1000000) & 0x80000000U) {
            put = address - offset;
        }
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<std::byte>(put >> (8 * i));
        at += 4;
    }
}

TEST(Rar50Filters, E8FindsEveryOpcodeWhereverItLiesInARun) {
    // Opcodes dense and sparse, next to their neighbours 0xEA and 0xE0, at every alignment and
    // near both ends of runs of many lengths.
    std::vector<std::byte> source(5000);
    std::uint32_t seed = 12345;
    for (auto& b : source) {
        seed = seed * 1103515245 + 12345;
        static const unsigned kBytes[] = {0xE8, 0xE9, 0xEA, 0xE0, 0x00, 0x10, 0xFF, 0x69};
        b = static_cast<std::byte>((seed >> 16) % 3 == 0 ? kBytes[(seed >> 8) % 8] : (seed >> 20) & 0xFF);
    }
    for (const std::size_t length : {0, 1, 4, 5, 6, 8, 9, 12, 13, 15, 16, 17, 23, 24, 25, 64, 4099}) {
        for (const std::size_t skip : {0, 1, 3, 7}) {
            for (const bool e9_too : {false, true}) {
                std::vector<std::byte> want(source.begin() + static_cast<std::ptrdiff_t>(skip),
                                            source.begin() + static_cast<std::ptrdiff_t>(skip + length));
                std::vector<std::byte> got = want;
                e8_one_byte_at_a_time(want, 1000 + skip, e9_too);
                rar50_e8(got, 1000 + skip, e9_too);
                EXPECT_EQ(got, want) << "length " << length << ", skip " << skip << ", e9 " << e9_too;
            }
        }
    }
}

TEST(Rar50Filters, ArmTurnsBranchWithLinkTargetsBackIntoRelativeOnes) {
    // Words: a BL at 0 of the run, a word that is no BL, a BL at 8. The run starts 8 bytes into
    // the file, so the targets lose (8 + 0) / 4 = 2 and (8 + 8) / 4 = 4 words, within 24 bits.
    auto data = bytes({0x10, 0x00, 0x00, 0xEB, 0x10, 0x00, 0x00, 0xEA, 0x01, 0x00, 0x00, 0xEB, 0x55});
    rar50_arm(data, 8);
    EXPECT_EQ(data, bytes({0x0E, 0x00, 0x00, 0xEB, 0x10, 0x00, 0x00, 0xEA, 0xFD, 0xFF, 0xFF, 0xEB, 0x55}));
}

}  // namespace
}  // namespace ravelbox::rar
