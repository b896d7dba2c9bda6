/*
 * Runs the BCJ2 decoder over tiny hand-made streams and checks either the exact bytes or the exact
 * failure. Every case goes through one helper, which drains the decoder in small reads. The
 * decision constants choose whether a branch opcode keeps the operand in the main stream or takes
 * its target from the call or jump stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/bcj2_decoder.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

IoResult<std::string> decode(std::string_view main, std::string_view calls, std::string_view jumps,
                             std::string_view decisions, std::size_t chunk = 3) {
    auto decoder = make_bcj2_decoder(test::memory_reader(main), test::memory_reader(calls), test::memory_reader(jumps), test::memory_reader(decisions));
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        auto n = decoder->read(as_writable_bytes(buf));
        // Bytes collected before a failure are dropped, so a caller sees either the whole output
        // or the error.
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return out;
        out.append(buf, 0, *n);
    }
}

// The decision stream's code decides each bit: all zero bits keep every opcode as it stands, a
// code of all ones converts the first opcode met.
const std::string kKeepAll("\0\0\0\0\0", 5);
// The length is given because the literal starts with a zero byte, where a plain C string would
// end.
const std::string kConvertFirst("\0\xFF\xFF\xFF\xFF", 5);

TEST(Bcj2Decoder, PassesPlainCodeThrough) {
    const std::string program = "\x55\x89\xE5\x90\x90\xC3";
    auto out = decode(program, "", "", kKeepAll);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, program);
}

// The operand stays in the main stream. The call stream is empty, so a wrong conversion would fail
// instead of passing unnoticed.
TEST(Bcj2Decoder, KeepsUnconvertedCallAsItStands) {
    const std::string program("\x90\xE8\x01\x02\x03\x04\x90", 7);
    auto out = decode(program, "", "", kKeepAll);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, program);
}

TEST(Bcj2Decoder, RestoresCallTargetRelativeToNextInstruction) {
    // A call at offset 1; its absolute target 0x00001000 comes from the call stream, big-endian.
    const std::string main("\x90\xE8\xC3", 3);
    const std::string calls("\x00\x00\x10\x00", 4);
    // Reads of one byte split the restored four-byte target across calls, so the decoder must
    // carry its remainder over.
    auto out = decode(main, calls, "", kConvertFirst, 1);
    ASSERT_TRUE(out) << out.error().text();
    // The instruction after the call starts at 1 + 1 + 4 = 6: relative = 0x1000 - 6 = 0xFFA.
    EXPECT_EQ(*out, std::string("\x90\xE8\xFA\x0F\x00\x00\xC3", 7));
}

// The opcode is the last main byte, so its target must still come out after that stream ends.
TEST(Bcj2Decoder, JumpTargetsComeFromTheJumpStream) {
    const std::string main("\xE9", 1);
    const std::string jumps("\x00\x00\x00\x05", 4);
    auto out = decode(main, "", jumps, kConvertFirst);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, std::string("\xE9\x00\x00\x00\x00", 5));  // 5 - (1 + 4) = 0
}

TEST(Bcj2Decoder, MissingStreamsAreDamageNotACrash) {
    struct Case {
        const char* name;
        std::string main, calls, jumps, decisions;
        const char* text;
    };
    // The first case holds no branch opcode, yet two decision bytes must still fail; the second
    // supplies two of a target's four bytes.
    const Case cases[] = {
        {"short decision stream", "abc", "", "", std::string("\0\0", 2), "bcj2 decision stream is too short"},
        {"converted call without target", std::string("\xE8", 1), std::string("\x00\x00", 2), "", kConvertFirst,
         "bcj2 call stream is too short"},
        {"converted jump without target", std::string("\xE9", 1), "", "", kConvertFirst,
         "bcj2 jump stream is too short"},
    };
    for (const auto& c : cases) {
        auto out = decode(c.main, c.calls, c.jumps, c.decisions);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().kind(), IoKind::InvalidData) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace ravelbox
