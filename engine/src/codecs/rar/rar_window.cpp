#include "codecs/rar/rar_window.h"

#include <algorithm>
#include <new>

namespace ravelbox::rar {

bool RarWindow::allocate(std::uint64_t size) {
    std::uint64_t want = 256 * 1024;
    while (want < size) {
        if (want > (UINT64_MAX >> 2)) return false;
        want <<= 1;
    }
    if (want > SIZE_MAX) return false;
    if (data_ == nullptr || want != this->size()) {
        data_.reset();
        data_ = allocate_zeroed(static_cast<std::size_t>(want));
        if (!data_) return false;
        mask_ = want - 1;
    }
    pos_ = 0;
    return true;
}

void RarWindow::copy_slow(std::uint64_t distance, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        data_[pos_ & mask_] = distance <= pos_ ? data_[(pos_ - distance) & mask_] : std::byte{0};
        ++pos_;
    }
}

void RarWindow::read(std::uint64_t from, std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = (from + done) & mask_;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, size() - at));
        std::memcpy(out.data() + done, data_.get() + at, n);
        done += n;
    }
}

void RarWindow::write(std::uint64_t at, std::span<const std::byte> in) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::uint64_t to = (at + done) & mask_;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size() - done, size() - to));
        std::memcpy(data_.get() + to, in.data() + done, n);
        done += n;
    }
}

}  // namespace ravelbox::rar
