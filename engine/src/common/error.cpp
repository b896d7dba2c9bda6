#include "ravelbox/error.h"

#include <cerrno>
#include <cstring>

namespace ravelbox {

IoKind io_kind_from_errno(int err) {
    switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ENOSPC: return IoKind::StorageFull;
    case EDQUOT: return IoKind::QuotaExceeded;
    case EEXIST: return IoKind::AlreadyExists;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EINVAL: return IoKind::InvalidInput;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
    }
}

std::string_view io_kind_description(IoKind kind) {
    switch (kind) {
    case IoKind::NotFound: return "entity not found";
    case IoKind::PermissionDenied: return "permission denied";
    case IoKind::ReadOnlyFilesystem: return "read-only filesystem or storage medium";
    case IoKind::StorageFull: return "no storage space";
    case IoKind::QuotaExceeded: return "filesystem quota exceeded";
    case IoKind::AlreadyExists: return "entity already exists";
    case IoKind::NotADirectory: return "not a directory";
    case IoKind::IsADirectory: return "is a directory";
    case IoKind::DirectoryNotEmpty: return "directory not empty";
    case IoKind::InvalidInput: return "invalid input parameter";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::InvalidFilename: return "invalid filename";
    case IoKind::Interrupted: return "operation interrupted";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::Other: return "other error";
    }
    return "other error";
}

IoError IoError::from_errno(int err) { return IoError(io_kind_from_errno(err), Source::Os, err, {}); }
IoError IoError::last_os_error() { return from_errno(errno); }
IoError IoError::message(IoKind kind, std::string text) { return IoError(kind, Source::Message, 0, std::move(text)); }
IoError IoError::wrapped(IoKind kind, std::string text) { return IoError(kind, Source::Wrapped, 0, std::move(text)); }
IoError IoError::of_kind(IoKind kind) { return IoError(kind, Source::KindOnly, 0, {}); }

std::optional<int> IoError::os_error() const {
    if (source_ == Source::Os) return code_;
    return std::nullopt;
}

std::string IoError::text() const {
    switch (source_) {
    case Source::Os: {
        char buf[256];
        // The GNU strerror_r returns a pointer that may or may not be buf.
        const char* desc = strerror_r(code_, buf, sizeof buf);
        return std::string(desc) + " (os error " + std::to_string(code_) + ")";
    }
    case Source::Message:
    case Source::Wrapped: return text_;
    case Source::KindOnly: return std::string(io_kind_description(kind_));
    case Source::LinkNotFollowed: return "is a symbolic link, which extraction does not follow";
    }
    return text_;
}

std::string_view error_code(const EngineError& err) {
    using K = EngineError::Kind;
    switch (err.kind()) {
    case K::Cancelled: return "cancelled";
    case K::NotArchive: return "not_archive";
    case K::Unsupported: return "unsupported";
    case K::Corrupt: return "corrupt";
    case K::PasswordRequired: return "password_required";
    case K::WrongPassword: return "wrong_password";
    case K::MissingVolume: return "missing_volume";
    case K::LimitExceeded: return "limit_exceeded";
    case K::Read: return "corrupt";
    case K::Write: {
        const IoKind kind = err.io_error() ? err.io_error()->kind() : IoKind::Other;
        if (kind == IoKind::PermissionDenied || kind == IoKind::ReadOnlyFilesystem) return "permission_denied";
        if (kind == IoKind::StorageFull) return "no_space";
        return "write_failed";
    }
    case K::Io: {
        const IoKind kind = err.io_error() ? err.io_error()->kind() : IoKind::Other;
        if (kind == IoKind::NotFound) return "not_found";
        if (kind == IoKind::PermissionDenied) return "permission_denied";
        if (kind == IoKind::StorageFull) return "no_space";
        return "io";
    }
    case K::Other: return "other";
    }
    return "other";
}

std::string error_message(const EngineError& err) {
    using K = EngineError::Kind;
    const auto io_text = [&] { return err.io_error() ? err.io_error()->text() : std::string(); };
    switch (err.kind()) {
    case K::Cancelled: return "cancelled";
    case K::NotArchive: return "not a supported archive";
    case K::Unsupported: return "unsupported: " + err.text();
    case K::Corrupt: return "archive is damaged: " + err.text();
    case K::PasswordRequired: return "password required";
    case K::WrongPassword: return "wrong password";
    case K::MissingVolume: return "missing volume: " + err.text();
    case K::LimitExceeded: return "extraction limit exceeded: " + err.text();
    case K::Read: return "read error: " + io_text();
    case K::Write:
        // The path is the link itself, which the user may well take for a folder.
        if (err.io_error() && err.io_error()->source() == IoError::Source::LinkNotFollowed)
            return lossy_utf8(err.path().native()) + " " + io_text();
        return "cannot write " + lossy_utf8(err.path().native()) + ": " + io_text();
    case K::Io: return io_text();
    case K::Other: return err.text();
    }
    return err.text();
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

// Bytes of a malformed run to replace with one U+FFFD: the longest prefix of a sequence that
// could still have been valid, at least one byte.
std::size_t malformed_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    else return 1;
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const unsigned char x = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) break;
    }
    return k;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, i);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += malformed_length(bytes, i);
        }
    }
    return out;
}

EngineError zip_error(ZipFailure failure) {
    using K = ZipFailure::Kind;
    switch (failure.kind) {
    case K::Io:
        // A decoder past the memory limit reads a sound entry: not a read error, nor damage.
        if (failure.io && failure.io->is_memory_limit()) return EngineError::limit_exceeded(failure.io->text());
        return EngineError::read(failure.io ? std::move(*failure.io) : IoError::of_kind(IoKind::Other));
    case K::Invalid: return EngineError::corrupt(std::move(failure.text));
    case K::UnsupportedArchive:
        if (failure.text == "Password required to decrypt file") return EngineError::password_required();
        return EngineError::unsupported(std::move(failure.text));
    case K::WrongPassword: return EngineError::wrong_password();
    case K::UnsupportedMethod:
        return EngineError::unsupported("compression method " + std::to_string(failure.method));
    case K::Other: return EngineError::corrupt(std::move(failure.text));
    }
    return EngineError::corrupt(std::move(failure.text));
}

}  // namespace ravelbox
