#include <string_view>

#include "formats/sevenz/sevenz_archive.h"

namespace ravelbox {
namespace {

std::string_view failure_name(SevenzFailure::Kind kind) {
    using K = SevenzFailure::Kind;
    switch (kind) {
    case K::BadSignature: return "BadSignature";
    case K::UnsupportedMethod: return "UnsupportedMethod";
    case K::MemoryLimit: return "MemoryLimit";
    case K::PasswordRequired: return "PasswordRequired";
    case K::Unsupported: return "Unsupported";
    case K::WrongPassword: return "WrongPassword";
    case K::UnsupportedVersion: return "UnsupportedVersion";
    case K::ChecksumVerificationFailed: return "ChecksumVerificationFailed";
    case K::NextHeaderCrcMismatch: return "NextHeaderCrcMismatch";
    case K::Io: return "Io";
    case K::FileOpen: return "FileOpen";
    case K::Other: return "Other";
    case K::BadTerminatedStreamsInfo: return "BadTerminatedStreamsInfo";
    case K::BadTerminatedUnpackInfo: return "BadTerminatedUnpackInfo";
    case K::BadTerminatedPackInfo: return "BadTerminatedPackInfo";
    case K::BadTerminatedSubStreamsInfo: return "BadTerminatedSubStreamsInfo";
    case K::BadTerminatedHeader: return "BadTerminatedHeader";
    case K::ExternalUnsupported: return "ExternalUnsupported";
    case K::FileNotFound: return "FileNotFound";
    case K::Cancelled: return "Cancelled";
    case K::Stopped: return "Stopped";
    }
    return "Other";
}

}  // namespace

bool SevenzFolder::encrypted() const {
    for (const auto& coder : coders)
        if (coder.method == kSevenzAesMethod && coder.id_size == 4) return true;
    return false;
}

std::uint64_t SevenzArchive::folder_packed_size(std::size_t folder) const {
    std::uint64_t total = 0;
    const auto& f = folders.at(folder);
    for (std::size_t i = 0; i < f.packed_streams.size(); ++i) {
        const std::uint64_t index = f.first_pack_stream + i;
        if (index < pack_sizes.size()) total += pack_sizes[index];  // sizes were checked to fit the file
    }
    return total;
}

std::string render_sevenz_failure(const SevenzFailure& failure) {
    using K = SevenzFailure::Kind;
    std::string out(failure_name(failure.kind));
    switch (failure.kind) {
    case K::UnsupportedVersion:
        out += " { major: " + std::to_string(failure.major) + ", minor: " + std::to_string(failure.minor) + " }";
        break;
    case K::Io:
        out += "(\"" + (failure.io ? failure.io->text() : std::string()) + "\")";
        break;
    case K::Other:
    case K::Unsupported:
    case K::UnsupportedMethod:
        out += "(\"" + failure.text + "\")";
        break;
    default:
        break;
    }
    return out;
}

EngineError sevenz_error(const SevenzFailure& failure, bool password_given) {
    using K = SevenzFailure::Kind;
    if (failure.kind == K::Io && failure.io && failure.io->is_memory_limit())
        return EngineError::limit_exceeded(failure.io->text());
    switch (failure.kind) {
    case K::BadSignature: return EngineError::not_archive();
    case K::UnsupportedMethod: return EngineError::unsupported(failure.text);
    // A sound archive past the memory limit: the text says what it needs (memory_limit.h).
    case K::MemoryLimit: return EngineError::limit_exceeded(failure.text);
    case K::PasswordRequired:
        return password_given ? EngineError::wrong_password() : EngineError::password_required();
    case K::Unsupported: return EngineError::unsupported(failure.text);
    case K::WrongPassword: return EngineError::wrong_password();
    case K::Cancelled: return EngineError::cancelled();
    default: return EngineError::corrupt(render_sevenz_failure(failure));
    }
}

}  // namespace ravelbox
