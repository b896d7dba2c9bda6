// The sliding window every RAR compression version decodes into. Positions are absolute counts of
// bytes decoded since the window was last cleared; the window keeps the last size() of them. A
// match that reaches back before the first byte reads zeros, as a fresh window holds zeros, so a
// window smaller than the stated dictionary decodes a non-solid file exactly when it holds the
// whole file. The decoder must hand out bytes before it overwrites them: it keeps
// written() - (first byte not yet handed out) at most size() less its longest match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/zeroed_bytes.h"

namespace ravelbox::rar {

class RarWindow {
public:
    // A window of the power of two at or above `size` (at least 256 KiB). False when the memory
    // cannot be had.
    bool allocate(std::uint64_t size);
    bool allocated() const { return data_ != nullptr; }
    // Forgets what was decoded: the next byte is position 0 again.
    void clear() { pos_ = 0; }

    std::uint64_t size() const { return mask_ + 1; }
    std::uint64_t written() const { return pos_; }

    void put(std::byte b) { data_[pos_++ & mask_] = b; }
    // The byte `distance` (1 or more) back from the next position.
    std::byte back(std::uint64_t distance) const {
        return distance <= pos_ ? data_[(pos_ - distance) & mask_] : std::byte{0};
    }
    // Appends `length` bytes copied from `distance` (1 or more) back; overlapping copies repeat.
    void copy(std::uint64_t distance, std::uint32_t length) {
        const std::uint64_t from = (pos_ - distance) & mask_;
        const std::uint64_t to = pos_ & mask_;
        if (distance <= pos_ && from + length <= size() && to + length <= size()) {
            copy_within(data_.get() + to, data_.get() + from, distance, length);
            pos_ += length;
            return;
        }
        copy_slow(distance, length);
    }

    // Copies the bytes at absolute positions [from, from + out.size()) out; they must still be
    // held (from >= written() - size(), from + out.size() <= written()).
    void read(std::uint64_t from, std::span<std::byte> out) const;
    // Writes bytes back at absolute positions [at, at + in.size()), which must still be held: the
    // filters of some versions change decoded bytes in place.
    void write(std::uint64_t at, std::span<const std::byte> in);

private:
    // A match whose source and destination lie whole inside the buffer, `distance` apart. Most
    // matches are a few bytes long: they are moved in fixed-size pieces, the last one flush
    // with the match's end, never writing past it (the bytes there are still the window's).
    // A piece only reads bytes at least its own size behind it, which earlier pieces (or the
    // window before the match) already hold, so copies that overlap repeat as they must.
    static void copy_within(std::byte* to, const std::byte* from, std::uint64_t distance, std::uint32_t length) {
        if (distance >= 16) {
            if (length > 64) {
                if (distance >= length) {
                    std::memcpy(to, from, length);
                    return;
                }
            }
            if (length >= 16) {
                std::uint32_t at = 0;
                for (; at + 16 <= length; at += 16) std::memcpy(to + at, from + at, 16);
                if (at < length) std::memcpy(to + length - 16, from + length - 16, 16);
                return;
            }
        }
        if (distance >= 8 && length >= 8) {
            std::uint32_t at = 0;
            for (; at + 8 <= length; at += 8) std::memcpy(to + at, from + at, 8);
            if (at < length) std::memcpy(to + length - 8, from + length - 8, 8);
            return;
        }
        if (distance >= 4 && length >= 4 && length <= 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
            return;
        }
        if (distance == 1) {
            std::memset(to, std::to_integer<int>(from[0]), length);
            return;
        }
        for (std::uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }

    void copy_slow(std::uint64_t distance, std::uint32_t length);

    ZeroedBytes data_;  // a small file in a large window touches only its own pages
    std::uint64_t mask_ = 0;
    std::uint64_t pos_ = 0;
};

}  // namespace ravelbox::rar
