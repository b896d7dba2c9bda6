#include "codecs/rar/rar_ppmd.h"

#include "codecs/ppmd7_decoder.h"
#include "codecs/ppmd7_symbol.h"
#include "common/memory_limit.h"

namespace ravelbox::rar {

IoResult<void> RarPpmd::start_block(RarBits& bits) {
    const std::uint32_t flags = bits.read(8);
    const bool restart = (flags & 0x20) != 0;
    std::uint32_t megabytes = 0;
    if (restart) megabytes = bits.read(8) + 1;
    if (flags & 0x40) escape_ = static_cast<int>(bits.read(8));
    rc_.init(bits);
    if (!restart) {
        if (!ready_) return tl::unexpected(IoError::invalid_data("RAR PPMd block continues no model"));
        return {};
    }
    ready_ = false;
    unsigned order = (flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order < kPpmd7MinOrder) return tl::unexpected(IoError::invalid_data("RAR PPMd order is out of range"));
    const std::uint32_t memory = megabytes << 20;
    // A sound stream may ask for more than this machine allows: that is the limit's refusal,
    // never damage.
    if (const std::uint64_t cap = ppmd7_memory_cap(); memory > cap) return tl::unexpected(memory_limit_error(memory, cap));
    if (!model_ || memory_ != memory) {
        model_.reset();
        model_ = Ppmd7Model::create(memory);
        if (!model_) return tl::unexpected(IoError::message(IoKind::Other, "cannot allocate memory"));
        memory_ = memory;
    }
    model_->init(order);
    ready_ = true;
    return {};
}

int RarPpmd::decode_char() {
    if (!ready_) return -1;
    const int sym = ppmd7_decode_symbol(*model_, rc_);
    if (sym < 0 || model_->broken()) {
        ready_ = false;
        return -1;
    }
    return sym;
}

}  // namespace ravelbox::rar
