#include "formats/rar/rar_stream.h"

#include <algorithm>

#include "formats/rar/rar_codes.h"

namespace ravelbox::rar {
namespace {

// The smallest window a decoder holds (the window's own floor), and windows are whole powers
// of two: what window_for gives is what is allocated, so that the memory check is truthful.
constexpr std::uint64_t kMinWindow = 256 * 1024;

std::uint64_t power_of_two_at_least(std::uint64_t n) {
    std::uint64_t p = kMinWindow;
    while (p < n && p < (std::uint64_t{1} << 62)) p <<= 1;
    return p < n ? n : p;
}
constexpr std::size_t kDrainChunk = 64 * 1024;

// How a failure in an earlier file of a solid stream shows in the file that goes on from it:
// as damage, unless the earlier file was sound but refused (a feature not decoded here, a model
// past the memory limit), which is then this file's refusal too.
int as_earlier_failure(int code) {
    return code == ERAR_FEATURE_UNSUPPORTED || code == ERAR_LARGE_DICT ? code : ERAR_BAD_DATA;
}

// Passed-over files remembered at most; each is a few records of where its parts lie.
constexpr std::size_t kMaxPassedOver = 4096;

}  // namespace

void RarDecodeStream::skipped(RarStreamEntry entry, const PackedOpener& open, const WindowCheck& check) {
    // Stored data never enters the window; outside a solid archive nothing waits on a skipped file.
    if (entry.stored || (!solid_archive_ && !entry.solid)) return;
    if (!entry.solid) passed_over_.clear();  // the stream starts afresh with this file
    if (passed_over_.size() >= kMaxPassedOver) {
        // A failure here shows in the next solid file, which then cannot match its checksum.
        (void)decode_passed_over(open, check);
    }
    passed_over_.push_back(std::move(entry));
}

int RarDecodeStream::decode_passed_over(const PackedOpener& open, const WindowCheck& check) {
    if (unfinished_) {
        (void)finish_current();
        unfinished_ = false;
    }
    std::vector<RarStreamEntry> before = std::move(passed_over_);
    passed_over_.clear();
    for (const RarStreamEntry& e : before) {
        if (const int code = begin(e, open, check); code != ERAR_SUCCESS) return as_earlier_failure(code);
        if (const int code = finish_current(); code != ERAR_SUCCESS) return as_earlier_failure(code);
    }
    return ERAR_SUCCESS;
}

std::uint64_t RarDecodeStream::window_for(const RarStreamEntry& entry) const {
    if (solid_archive_ || entry.solid) return power_of_two_at_least(entry.dictionary);
    // A file decoded on its own never reaches further back than its own start.
    const std::uint64_t fits = power_of_two_at_least(entry.unpacked_size);
    if (entry.dictionary == 0) return fits;
    return std::min(fits, power_of_two_at_least(entry.dictionary));
}

int RarDecodeStream::code_of(const IoError& err, bool encrypted) {
    // A decoder's model past the memory limit (a RAR 2.9 PPMd block names its size only inside
    // the data) is the limit's refusal, as a dictionary past it is, whatever the key.
    if (err.is_memory_limit()) {
        feature_ = err.text();
        return ERAR_LARGE_DICT;
    }
    switch (err.kind()) {
    case IoKind::InvalidInput:
        // Under a wrong key any stream turns to noise, which may look like a feature we lack.
        if (encrypted) return ERAR_BAD_DATA;
        feature_ = err.text();
        return ERAR_FEATURE_UNSUPPORTED;
    case IoKind::InvalidData:
    case IoKind::UnexpectedEof: return ERAR_BAD_DATA;
    case IoKind::Other:
        if (err.text() == "out of memory") return ERAR_NO_MEMORY;
        return ERAR_EREAD;
    default: return ERAR_EREAD;
    }
}

int RarDecodeStream::finish_current() {
    unfinished_ = false;
    if (!unpacker_ || stored_) return ERAR_SUCCESS;
    std::vector<std::byte> sink(kDrainChunk);
    for (;;) {
        auto got = unpacker_->read(sink);
        if (!got) return code_of(got.error(), current_encrypted_);
        if (*got == 0) return ERAR_SUCCESS;
    }
}

int RarDecodeStream::begin(const RarStreamEntry& entry, const PackedOpener& open, const WindowCheck& check) {
    feature_.clear();
    current_encrypted_ = entry.encrypted;
    stored_ = entry.stored;
    if (!entry.stored) {
        const auto version = unpack_version(entry.unpack_version);
        if (!version) return ERAR_UNKNOWN_FORMAT;
        const std::uint64_t window = window_for(entry);
        const bool same = unpacker_ && version_ == *version;
        // A solid file cannot be given a larger window than its stream already has: the bytes
        // it may refer to would be lost with the old one.
        if (entry.solid && same && window_ < window) return ERAR_BAD_DATA;
        if (!(same && window_ >= window)) {
            unpacker_.reset();
            version_.reset();
            if (const int code = check(window); code != ERAR_SUCCESS) return code;
            auto made = make_unpacker(*version, window);
            if (!made) return code_of(made.error(), false);
            unpacker_ = std::move(*made);
            version_ = *version;
            window_ = window;
        }
    }
    auto opened = open(entry);
    if (const int* code = std::get_if<int>(&opened)) return *code;
    packed_ = std::move(std::get<std::unique_ptr<Reader>>(opened));
    if (entry.stored) {
        stored_left_ = entry.unpacked_size;
        return ERAR_SUCCESS;
    }
    if (auto begun = unpacker_->begin_file(*packed_, entry.unpacked_size, entry.solid); !begun)
        return code_of(begun.error(), entry.encrypted);
    unfinished_ = true;
    return ERAR_SUCCESS;
}

int RarDecodeStream::start(RarStreamEntry entry, const PackedOpener& open, const WindowCheck& check) {
    // The file before, left unread, is part of the stream a solid file goes on from.
    if (unfinished_) {
        const int code = (solid_archive_ || entry.solid) ? finish_current() : ERAR_SUCCESS;
        unfinished_ = false;
        if (code != ERAR_SUCCESS && entry.solid && !entry.stored) return as_earlier_failure(code);
    }
    if (!entry.stored) {
        if (entry.solid) {
            if (const int code = decode_passed_over(open, check); code != ERAR_SUCCESS) return code;
        } else {
            passed_over_.clear();
        }
    }
    return begin(entry, open, check);
}

int RarDecodeStream::read(std::span<std::byte> out, std::size_t& got) {
    got = 0;
    if (!packed_) return ERAR_UNKNOWN;
    if (stored_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), stored_left_));
        if (n == 0) return ERAR_SUCCESS;
        auto r = packed_->read(out.first(n));
        if (!r) return code_of(r.error(), current_encrypted_);
        got = *r;
        stored_left_ -= got;
        return ERAR_SUCCESS;
    }
    if (!unpacker_ || !unfinished_) return ERAR_SUCCESS;
    auto r = unpacker_->read(out);
    if (!r) {
        unfinished_ = false;
        return code_of(r.error(), current_encrypted_);
    }
    got = *r;
    if (got == 0) unfinished_ = false;
    return ERAR_SUCCESS;
}

}  // namespace ravelbox::rar
