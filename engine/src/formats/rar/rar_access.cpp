/*
 * Opens RAR archives through the layer, turns its header records into RarHeader values and its
 * codes into engine errors, and answers its callback. rar_open gives the layer the address of a
 * RarCallbackState; the callback leaves a missing volume's name or the first error there and
 * returns -1 to stop the running call. rar_open and rar_failure then prefer that record to the
 * bare code. The state must outlive the handle. The functions here do not take the lock
 * themselves, so the caller holds it around them.
 */
#include "formats/rar/rar_access.h"

#include <algorithm>
#include <cstring>

#include "common/memory_limit.h"

namespace ravelbox {
namespace {

std::mutex& rar_mutex() {
    static std::mutex m;
    return m;
}

// The ticks of 100 ns from 1601 to 1970. Divided by 10,000,000 it gives the 11,644,473,600 seconds
// subtracted in rar_read_header.
constexpr std::uint64_t kFiletimeAt1970 = 116444736000000000ull;

// The units are overwritten first because clear only sets the length to 0 and leaves them in the
// buffer.
void wipe(std::vector<wchar_t>& units) {
    std::fill(units.begin(), units.end(), 0);
    units.clear();
}

// Rounds down to whole MiB: 4194304 KiB becomes "4096 MiB".
std::string dictionary_text(std::uint64_t kib) { return "RAR dictionary of " + std::to_string(kib >> 10) + " MiB"; }

}  // namespace

RarCallbackState::~RarCallbackState() { wipe(password); }

std::unique_lock<std::mutex> take_rar_lock() { return std::unique_lock<std::mutex>(rar_mutex()); }

void release_rar_lock(std::unique_lock<std::mutex>& lock) {
    // Unlocking a lock that is not owned would throw, so releasing twice is allowed.
    if (lock.owns_lock()) lock.unlock();
}

void drop_rar_state(RarCallbackState& state) {
    wipe(state.password);
    state.error.reset();
    state.missing_volume.reset();
}

Result<RarArchive> rar_open(const std::filesystem::path& path, int open_mode, const std::optional<Password>& password,
                            JobProgress& progress) {
    const auto wide_path = to_wide_string(lossy_utf8(path.native()));
    RarArchive archive;
    archive.state = std::make_unique<RarCallbackState>(progress);
    // An empty password counts as none: the callback then refuses the layer's question.
    if (password && !password->empty()) archive.state->password = to_wide_string(password->view());
    rar::RAROpenArchiveDataEx data{};
    data.ArcNameW = wide_path.data();
    data.OpenMode = static_cast<unsigned>(open_mode);
    data.Callback = rar_callback;
    // The state is on the heap, so this address stays valid when the RarArchive is moved out to
    // the caller.
    data.UserData = reinterpret_cast<std::intptr_t>(archive.state.get());
    archive.handle.reset(rar::RAROpenArchiveEx(&data));
    if (archive.handle && data.OpenResult == rar::ERAR_SUCCESS) {
        archive.solid = (data.Flags & 0x08u) != 0;
        return archive;
    }
    // Closed while the state that the layer points to is still whole.
    archive.handle.reset();
    EngineError err = archive.state->error ? std::move(*archive.state->error)
                                           : rar_error(static_cast<int>(data.OpenResult), std::move(archive.state->missing_volume));
    drop_rar_state(*archive.state);
    return tl::unexpected(std::move(err));
}

RarHeaderResult rar_read_header(RarArchive& archive) {
    rar::RARHeaderDataEx* record = archive.record.get();
    record->RedirName = archive.link_target.data();
    record->RedirNameSize = static_cast<unsigned>(archive.link_target.size());
    const int code = rar::RARReadHeaderEx(archive.handle.get(), record);
    // The three outcomes keep their own types: a header, the end, or the layer's code, which the
    // caller can pass to rar_failure.
    if (code == rar::ERAR_END_ARCHIVE) return RarEnd{};
    if (code != rar::ERAR_SUCCESS) return code;
    RarHeader h;
    h.name = wide_to_string(record->FileNameW, std::size(record->FileNameW));
    if (record->NameBytesOnly) h.name_bytes = std::string(record->FileName);
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. The cast comes before
    // the shift, which would otherwise lose the high half.
    h.size = static_cast<std::uint64_t>(record->UnpSizeHigh) << 32 | record->UnpSize;
    h.packed_size = static_cast<std::uint64_t>(record->PackSizeHigh) << 32 | record->PackSize;
    const std::uint64_t ticks = static_cast<std::uint64_t>(record->MtimeHigh) << 32 | record->MtimeLow;
    // Ticks of 116444736010000000 give 11644473601 seconds, so an mtime of 1. Times before 1970,
    // and a field of 0, leave mtime empty.
    if (ticks >= kFiletimeAt1970) h.mtime = static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;
    // The buffer is shared by all entries, so it is read just when this record reports a
    // redirection.
    if (record->RedirType != 0) h.link_target = wide_to_string(archive.link_target.data(), archive.link_target.size());
    h.flags = record->Flags;
    h.attributes = record->FileAttr;
    h.redirection = record->RedirType;
    h.unix_host = record->HostOS == 3;
    return h;
}

void rar_close(RarArchive& archive) {
    // The handle goes first, since the layer holds the state's address until it is closed.
    archive.handle.reset();
    if (archive.state) drop_rar_state(*archive.state);
    archive.state.reset();
    wipe(archive.link_target);
}

EngineError rar_error(int code, std::optional<std::string> missing_volume) {
    switch (code) {
    case rar::ERAR_NO_MEMORY: return EngineError::other("out of memory");
    case rar::ERAR_BAD_DATA:
    case rar::ERAR_BAD_ARCHIVE: return EngineError::corrupt("damaged RAR archive");
    case rar::ERAR_UNKNOWN_FORMAT: return EngineError::unsupported("RAR version");
    case rar::ERAR_EOPEN:
        if (missing_volume) return EngineError::missing_volume(std::move(*missing_volume));
        return EngineError::corrupt("cannot open the archive or one of its volumes");
    case rar::ERAR_EREAD: return EngineError::corrupt("read error");
    case rar::ERAR_MISSING_PASSWORD: return EngineError::password_required();
    case rar::ERAR_BAD_PASSWORD: return EngineError::wrong_password();
    case rar::ERAR_CRYPT_UNSUPPORTED: return EngineError::unsupported("RAR encryption");
    case rar::ERAR_FEATURE_UNSUPPORTED: return EngineError::unsupported("RAR feature");
    default: return EngineError::corrupt("RAR error " + std::to_string(code));
    }
}

EngineError rar_failure(RarArchive& archive, int code) {
    if (archive.state && archive.state->error) {
        EngineError err = std::move(*archive.state->error);
        // Cleared once taken, so a later failure does not report this one again.
        archive.state->error.reset();
        return err;
    }
    // The feature's text is asked of the layer through the handle, so this must run before
    // rar_close.
    if ((code == rar::ERAR_FEATURE_UNSUPPORTED || code == rar::ERAR_LARGE_DICT) && archive.handle)
        return rar_data_error(code, false, rar::RARUnsupportedFeature(archive.handle.get()));
    std::optional<std::string> missing;
    if (archive.state) missing = std::exchange(archive.state->missing_volume, std::nullopt);
    return rar_error(code, std::move(missing));
}

EngineError rar_data_error(int code, bool encrypted, std::string_view feature) {
    // rar_error calls the same code a damaged archive; for an entry's data it means a failed
    // checksum or a wrong key.
    if (code == rar::ERAR_BAD_DATA)
        return encrypted ? EngineError::wrong_password() : EngineError::corrupt("checksum mismatch");
    if (code == rar::ERAR_FEATURE_UNSUPPORTED)
        return EngineError::unsupported(feature.empty() ? "RAR feature" : std::string(feature));
    if (code == rar::ERAR_LARGE_DICT && !feature.empty()) return EngineError::limit_exceeded(std::string(feature));
    return rar_error(code, std::nullopt);
}

// Returning 1 lets the layer go on and -1 stops it. Where an error is recorded, an earlier one is
// kept.
int rar_callback(unsigned msg, std::intptr_t user_data, std::intptr_t p1, std::intptr_t p2) {
    auto* state = reinterpret_cast<RarCallbackState*>(user_data);
    if (state == nullptr) return -1;
    switch (msg) {
    // A p2 of 0 asks for a volume that was not found; any other value just announces the next one.
    case rar::UCM_CHANGEVOLUME: return p2 != 0 ? 1 : -1;
    case rar::UCM_PROCESSDATA:
        if (state->progress.cancelled()) {
            if (!state->error) state->error = EngineError::cancelled();
            return -1;
        }
        return 1;  // a test run: the data is dropped
    case rar::UCM_NEEDPASSWORD: return -1;
    case rar::UCM_CHANGEVOLUMEW: {
        if (p2 != 0) return 1;
        const std::string asked = wide_to_string(reinterpret_cast<const wchar_t*>(p1), 4096);
        const std::filesystem::path as_path(asked);
        // The user sees "set.part2.rar" and not its folder. A text without a file name part is
        // kept whole.
        state->missing_volume = as_path.has_filename() ? as_path.filename().string() : asked;
        return -1;
    }
    case rar::UCM_NEEDPASSWORDW: {
        // The size counts the zero unit, so below 2 there is no character to give.
        if (state->password.size() < 2 || p2 <= 0) return -1;
        auto* out = reinterpret_cast<wchar_t*>(p1);
        // p2 is the room in units, one of them kept for the zero. "abc" is held as 4 units: with
        // room for 128, n is 3; with room for 3, n is 2 and the text is cut to "ab".
        const std::size_t n = std::min(static_cast<std::size_t>(p2) - 1, state->password.size() - 1);
        std::copy_n(state->password.begin(), n, out);
        out[n] = 0;
        return 1;
    }
    case rar::UCM_LARGEDICT: {
        // Past half the physical memory the dictionary is refused as a limit; below that it is
        // accepted unless the decoder behind the layer cannot hold it.
        const auto kib = static_cast<std::uint64_t>(p1);
        const auto decoder_kib = static_cast<std::uint64_t>(p2);
        const std::uint64_t limit = decoder_memory_limit();
        // The limit is in bytes and the dictionary in KiB. With a limit of 8 GiB, which is 8388608
        // KiB, a dictionary of 16777216 KiB is refused.
        if (kib > limit >> 10) {
            if (!state->error) state->error = memory_limit_exceeded(kib << 10, limit);
            return -1;
        }
        // A decoder_kib of 0 sets no bound here.
        if (decoder_kib != 0 && kib > decoder_kib) {
            if (!state->error) state->error = EngineError::unsupported(dictionary_text(kib));
            return -1;
        }
        return 1;
    }
    default: return 1;
    }
}

}  // namespace ravelbox
