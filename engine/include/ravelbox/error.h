// Failures of the engine. Below the job level an operation fails with an IoError; a job turns its
// failure into one EngineError, whose code and message reach the user unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ravelbox {

// The platform's error categories that the engine tells apart.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ReadOnlyFilesystem,
    StorageFull,
    QuotaExceeded,
    AlreadyExists,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    InvalidInput,
    InvalidData,
    InvalidFilename,
    Interrupted,
    UnexpectedEof,
    Other,
};

// The failure of a file or stream operation: an operating-system error number, a message of our
// own, a wrapped failure of another layer (its text kept), or a kind alone.
class IoError {
public:
    enum class Source : std::uint8_t { Os, Message, Wrapped, KindOnly, LinkNotFollowed };

    static IoError from_errno(int err);
    // errno as left by the last failed system call.
    static IoError last_os_error();
    static IoError message(IoKind kind, std::string text);
    static IoError wrapped(IoKind kind, std::string text);
    static IoError of_kind(IoKind kind);

    // The common messages of our own.
    static IoError cancelled() { return message(IoKind::Other, "cancelled"); }
    static IoError unexpected_eof(std::string text = "failed to fill whole buffer") {
        return message(IoKind::UnexpectedEof, std::move(text));
    }
    static IoError invalid_data(std::string text) { return message(IoKind::InvalidData, std::move(text)); }
    // A symbolic link where a write needs a folder of its own: it is never followed, so that no
    // write leaves the tree it was meant for. Of the kind "not a directory", as the system sees it.
    static IoError link_not_followed() { return IoError(IoKind::NotADirectory, Source::LinkNotFollowed, 0, {}); }
    // A decoder that would need more memory than it is allowed (kind other, the text as given):
    // a sound archive past a limit, which a job reports as LimitExceeded, not as damage.
    static IoError over_memory_limit(std::string text) {
        IoError err = message(IoKind::Other, std::move(text));
        err.memory_limit_ = true;
        return err;
    }

    IoKind kind() const { return kind_; }
    Source source() const { return source_; }
    std::optional<int> os_error() const;
    bool is_memory_limit() const { return memory_limit_; }
    // "{description} (os error {n})", the message, the wrapped text, the kind's description, or
    // what a link that is not followed means.
    std::string text() const;

private:
    IoError(IoKind kind, Source source, int code, std::string text)
        : kind_(kind), source_(source), code_(code), text_(std::move(text)) {}
    IoKind kind_;
    Source source_;
    int code_ = 0;
    std::string text_;
    bool memory_limit_ = false;
};

IoKind io_kind_from_errno(int err);
std::string_view io_kind_description(IoKind kind);

template <typename T>
using IoResult = tl::expected<T, IoError>;

// An engine failure, one of twelve kinds in this declared order.
class EngineError {
public:
    enum class Kind : std::uint8_t {
        Cancelled,
        NotArchive,
        Unsupported,
        Corrupt,
        PasswordRequired,
        WrongPassword,
        MissingVolume,
        LimitExceeded,
        Read,
        Write,
        Io,
        Other,
    };

    static EngineError cancelled() { return EngineError(Kind::Cancelled); }
    static EngineError not_archive() { return EngineError(Kind::NotArchive); }
    static EngineError unsupported(std::string text) { return EngineError(Kind::Unsupported, std::move(text)); }
    static EngineError corrupt(std::string text) { return EngineError(Kind::Corrupt, std::move(text)); }
    static EngineError password_required() { return EngineError(Kind::PasswordRequired); }
    static EngineError wrong_password() { return EngineError(Kind::WrongPassword); }
    static EngineError missing_volume(std::string name) { return EngineError(Kind::MissingVolume, std::move(name)); }
    static EngineError limit_exceeded(std::string text) { return EngineError(Kind::LimitExceeded, std::move(text)); }
    static EngineError read(IoError err) { return EngineError(Kind::Read, {}, {}, std::move(err)); }
    static EngineError write(std::filesystem::path path, IoError err) {
        return EngineError(Kind::Write, {}, std::move(path), std::move(err));
    }
    static EngineError io(IoError err) { return EngineError(Kind::Io, {}, {}, std::move(err)); }
    static EngineError other(std::string text) { return EngineError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    // The text payload of Unsupported, Corrupt, MissingVolume, LimitExceeded and Other.
    const std::string& text() const { return text_; }
    // The path of a Write failure.
    const std::filesystem::path& path() const { return path_; }
    // The IoError of Read, Write and Io.
    const std::optional<IoError>& io_error() const { return io_; }

private:
    explicit EngineError(Kind kind, std::string text = {}, std::filesystem::path path = {},
                         std::optional<IoError> io = std::nullopt)
        : kind_(kind), text_(std::move(text)), path_(std::move(path)), io_(std::move(io)) {}
    Kind kind_;
    std::string text_;
    std::filesystem::path path_;
    std::optional<IoError> io_;
};

template <typename T>
using Result = tl::expected<T, EngineError>;

// The fixed lower snake_case code of an error ("corrupt", "no_space", ...).
std::string_view error_code(const EngineError& err);
// The message shown to the user ("archive is damaged: ...").
std::string error_message(const EngineError& err);

// Bytes shown as text: each run that is not valid UTF-8 becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A failure of the ZIP reader, converted by zip_error when a ZIP archive is opened, listed or read.
struct ZipFailure {
    enum class Kind : std::uint8_t {
        Io,                 // the underlying source failed
        Invalid,            // invalid archive, with a description
        UnsupportedArchive, // unsupported archive, with a text
        WrongPassword,
        UnsupportedMethod,  // compression method not supported
        Other,              // the reader's own description of any other failure
    };
    Kind kind = Kind::Other;
    std::string text;
    std::optional<IoError> io;
    std::uint16_t method = 0;
};

EngineError zip_error(ZipFailure failure);

}  // namespace ravelbox
