#include "codecs/rar/rar_bits.h"

#include <bit>
#include <cstring>
#include <span>

namespace ravelbox::rar {

void RarBits::reset(Reader* input) {
    input_ = input;
    next_ = 0;
    filled_ = 0;
    cache_ = 0;
    count_ = 0;
    consumed_ = 0;
    loaded_real_ = 0;
    ended_ = input == nullptr;
    error_.reset();
}

bool RarBits::fetch() {
    if (ended_) return false;
    auto got = input_->read(std::span<std::byte>(buffer_));
    while (!got && got.error().kind() == IoKind::Interrupted) got = input_->read(std::span<std::byte>(buffer_));
    if (!got) {
        error_ = std::move(got.error());
        ended_ = true;
        return false;
    }
    if (*got == 0) {
        ended_ = true;
        return false;
    }
    next_ = 0;
    filled_ = *got;
    return true;
}

void RarBits::refill() {
    if (count_ <= 56 && filled_ - next_ >= 8) {
        // Eight bytes at once, of which the whole ones that fit are taken.
        std::uint64_t word = 0;
        std::memcpy(&word, buffer_.data() + next_, 8);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        const unsigned take = (64 - count_) / 8;
        if (take < 8) word &= ~std::uint64_t{0} << (64 - 8 * take);
        cache_ |= word >> count_;
        count_ += 8 * take;
        next_ += take;
        loaded_real_ += 8 * take;
        return;
    }
    while (count_ <= 56) {
        if (next_ == filled_ && !fetch()) {
            // Zeros from here on; they count as consumed input only for overrun_bits.
            count_ = 64;
            return;
        }
        // Whole bytes while they fit.
        while (count_ <= 56 && next_ < filled_) {
            cache_ |= std::to_integer<std::uint64_t>(buffer_[next_++]) << (56 - count_);
            count_ += 8;
            loaded_real_ += 8;
        }
    }
}

}  // namespace ravelbox::rar
