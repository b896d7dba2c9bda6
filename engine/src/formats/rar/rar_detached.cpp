#include "formats/rar/rar_detached.h"

#include "codecs/crc32.h"
#include "formats/rar/rar_codes.h"

namespace ravelbox::rar {

bool rar_checks_match(const RarChecks& want, std::uint32_t crc, const std::optional<Blake2Digest>& digest) {
    if (want.keyed) {
        // Stored as keyed digests of the checksums, so that they tell nothing of the data.
        if (!want.keys) return false;
        if (want.crc && rar5_keyed_crc(*want.keys, crc) != *want.crc) return false;
        if (want.blake2 && (!digest || rar5_keyed_digest(*want.keys, *digest) != *want.blake2)) return false;
        return true;
    }
    if (want.crc && crc != *want.crc) return false;
    if (want.blake2 && (!digest || *digest != *want.blake2)) return false;
    return true;
}

RarDetachedReader::RarDetachedReader(RarDetachedEntry entry, RarDecodeStream& stream)
    : entry_(std::move(entry)), stream_(stream) {
    if (entry_.checks.blake2) blake2_.emplace();
}

RarDetachedReader::~RarDetachedReader() = default;

IoResult<std::size_t> RarDetachedReader::fail(int code) {
    code_ = code;
    return tl::unexpected(IoError::invalid_data("RAR data"));
}

IoResult<std::size_t> RarDetachedReader::read(std::span<std::byte> buf) {
    if (code_ != ERAR_SUCCESS) return fail(code_);
    if (done_ || buf.empty()) return 0;
    if (!started_) {
        started_ = true;
        if (entry_.no_data) {
            done_ = true;
            return 0;
        }
        if (!entry_.volumes) return fail(ERAR_UNKNOWN);
        const PackedOpener open = [this](const RarStreamEntry& e) -> std::variant<std::unique_ptr<Reader>, int> {
            return std::unique_ptr<Reader>(std::make_unique<RarPartsReader>(*entry_.volumes, e.parts, entry_.keys));
        };
        // The window was checked against the memory limit when the entry was made ready.
        const WindowCheck check = [](std::uint64_t) { return ERAR_SUCCESS; };
        if (const int code = stream_.start(entry_.stream, open, check); code != ERAR_SUCCESS) return fail(code);
    }
    std::size_t got = 0;
    if (const int code = stream_.read(buf, got); code != ERAR_SUCCESS) return fail(code);
    if (got > 0) {
        produced_ += got;
        if (produced_ > entry_.checks.size) return fail(ERAR_BAD_DATA);
        if (entry_.checks.crc) crc_ = crc32_update(crc_, buf.first(got));
        if (blake2_) blake2_->update(buf.first(got));
        return got;
    }
    // The decoders' own checks are not relied on alone: size and checksums are ours to verify.
    if (produced_ != entry_.checks.size) return fail(ERAR_BAD_DATA);
    std::optional<Blake2Digest> digest;
    if (blake2_) digest = blake2_->final();
    blake2_.reset();
    if (!rar_checks_match(entry_.checks, crc_, digest)) return fail(ERAR_BAD_DATA);
    done_ = true;
    return 0;
}

}  // namespace ravelbox::rar
