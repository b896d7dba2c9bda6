/*
 * Pins the codes and messages that callers get from engine errors, built either directly, from
 * system error numbers or from zip failures. A code is a short fixed word for programs, while a
 * message is the text for people, and the two are checked separately because they can follow
 * different rules. Paths that go into messages may hold bytes that are not UTF-8, so the
 * replacement of malformed bytes is tested here too.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "ravelbox/error.h"

namespace ravelbox {
namespace {

// Most kinds put a fixed prefix before the detail. The read row shows code and message parting
// ways: an unexpected end of input has the code corrupt, yet its text starts with "read error".
TEST(EngineError, CodesAndMessagesOfEveryKind) {
    struct Case {
        EngineError err;
        std::string_view code;
        std::string message;
    };
    const Case cases[] = {
        {EngineError::cancelled(), "cancelled", "cancelled"},
        {EngineError::not_archive(), "not_archive", "not a supported archive"},
        {EngineError::unsupported("method 7"), "unsupported", "unsupported: method 7"},
        {EngineError::corrupt("bad crc"), "corrupt", "archive is damaged: bad crc"},
        {EngineError::password_required(), "password_required", "password required"},
        {EngineError::wrong_password(), "wrong_password", "wrong password"},
        {EngineError::missing_volume("a.7z.002"), "missing_volume", "missing volume: a.7z.002"},
        {EngineError::limit_exceeded("too big"), "limit_exceeded", "extraction limit exceeded: too big"},
        {EngineError::read(IoError::unexpected_eof("premature eof")), "corrupt", "read error: premature eof"},
        {EngineError::other("boom"), "other", "boom"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code(c.err), c.code) << c.message;
        EXPECT_EQ(error_message(c.err), c.message);
    }
}

// The same system error can give different codes depending on whether it came from writing an
// output or from other I/O. EROFS is permission_denied for a write but plain io otherwise, and
// EDQUOT does not count as no_space in either case.
TEST(EngineError, WriteAndIoCodesFollowTheSystemError) {
    struct Case {
        int err;
        std::string_view write_code;
        std::string_view io_code;
    };
    const Case cases[] = {
        {EROFS, "permission_denied", "io"},
        {EACCES, "permission_denied", "permission_denied"},
        {EPERM, "permission_denied", "permission_denied"},
        {ENOSPC, "no_space", "no_space"},
        {EDQUOT, "write_failed", "io"},
        {ENOENT, "write_failed", "not_found"},
        {EEXIST, "write_failed", "io"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code(EngineError::write("/x", IoError::from_errno(c.err))), c.write_code) << c.err;
        EXPECT_EQ(error_code(EngineError::io(IoError::from_errno(c.err))), c.io_code) << c.err;
    }
}

// The description comes from strerror so that the test follows the platform's wording, but the
// numbers 2 and 28 are written out as Linux defines them.
TEST(EngineError, OsErrorMessageIsDescriptionAndNumber) {
    const std::string expected = std::string(std::strerror(ENOENT)) + " (os error 2)";
    EXPECT_EQ(error_message(EngineError::io(IoError::from_errno(ENOENT))), expected);
    // The path holds the lone byte FF, which is not UTF-8; in the message it becomes EF BF BD, the
    // encoding of the replacement character U+FFFD.
    EXPECT_EQ(error_message(EngineError::write("/tmp/out/a\xff.txt", IoError::from_errno(ENOSPC))),
              "cannot write /tmp/out/a\xEF\xBF\xBD.txt: " + std::string(std::strerror(ENOSPC)) + " (os error 28)");
}

TEST(EngineError, ZipFailuresConvert) {
    using K = ZipFailure::Kind;
    // The zip failure has no kind of its own for a missing password, so the conversion recognises
    // this exact text. Changing the wording on one side alone would turn the result into
    // Unsupported.
    EXPECT_EQ(zip_error({K::UnsupportedArchive, "Password required to decrypt file", {}, 0}).kind(),
              EngineError::Kind::PasswordRequired);
    // One byte off (a trailing full stop, another case) stays unsupported with the text.
    for (std::string text : {"Password required to decrypt file.", "password required to decrypt file"}) {
        const auto err = zip_error({K::UnsupportedArchive, text, {}, 0});
        EXPECT_EQ(err.kind(), EngineError::Kind::Unsupported);
        EXPECT_EQ(err.text(), text);
    }
    const auto method = zip_error({K::UnsupportedMethod, {}, {}, 99});
    EXPECT_EQ(error_message(method), "unsupported: compression method 99");
    EXPECT_EQ(zip_error({K::WrongPassword, {}, {}, 0}).kind(), EngineError::Kind::WrongPassword);
    // A zip I/O failure goes by its inner error: an unexpected end means a cut archive, hence
    // corrupt.
    EXPECT_EQ(error_code(zip_error({K::Io, {}, IoError::unexpected_eof(), 0})), "corrupt");
    EXPECT_EQ(error_message(zip_error({K::Other, "specified file not found in archive", {}, 0})),
              "archive is damaged: specified file not found in archive");
}

TEST(LossyUtf8, ReplacesEachMalformedRunOnce) {
    EXPECT_EQ(lossy_utf8("abc"), "abc");
    // FF and FE can never start a sequence, so each gets its own replacement. The literal is split
    // before "b" because a hex escape would otherwise take that letter as another digit.
    EXPECT_EQ(lossy_utf8("a\xff\xfe" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xE4\xB8"), "\xEF\xBF\xBD");  // a cut three-byte sequence is one replacement
    EXPECT_EQ(lossy_utf8("\xE4\xB8\xAD"), "\xE4\xB8\xAD");
    // C0 80 spells U+0000 in two bytes where one is enough, and ED A0 80 would be U+D800; UTF-8
    // forbids both. The four-byte sequence below is U+1F600 and valid.
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace ravelbox
