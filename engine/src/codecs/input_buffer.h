// The input side that every stream decoder shares: a buffer of fixed size, refilled by one read of
// the decoder's source at a time, so a cancel is seen at the next refill and counting follows the
// compressed bytes taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "ravelbox/error.h"
#include "common/reader.h"

namespace ravelbox {

class InputBuffer {
public:
    explicit InputBuffer(std::size_t capacity)
        : storage_(std::make_unique_for_overwrite<std::byte[]>(capacity)), capacity_(capacity) {}

    // The bytes not yet handed to the decoder.
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(storage_.get()) + pos_; }
    std::size_t size() const { return end_ - pos_; }
    bool empty() const { return pos_ == end_; }
    void consume(std::size_t n) { pos_ += n < size() ? n : size(); }
    // True once a refill found the end of the source.
    bool source_ended() const { return ended_; }

    // Replaces the (consumed) contents with one read of the source; gives the count read, 0 at
    // the end of the source. An interrupted read is tried again: the source checks the cancel flag
    // before every attempt.
    IoResult<std::size_t> refill(Reader& source) {
        pos_ = end_ = 0;
        return read_into(source);
    }

    // Keeps what remains and reads once more behind it; for a decoder that needs a few bytes
    // together (a magic number) before it can choose what to do.
    IoResult<std::size_t> top_up(Reader& source) {
        if (pos_ > 0) {
            std::memmove(storage_.get(), storage_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        return read_into(source);
    }

private:
    IoResult<std::size_t> read_into(Reader& source) {
        if (ended_ || end_ == capacity_) return std::size_t{0};
        for (;;) {
            auto n = source.read(std::span(storage_.get() + end_, capacity_ - end_));
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                return n;
            }
            if (*n == 0) ended_ = true;
            end_ += *n;
            return n;
        }
    }

    std::unique_ptr<std::byte[]> storage_;
    std::size_t capacity_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

// The failure that a decoder keeps once its stream is broken: every later read gives it again,
// since the library state behind it is no longer usable.
class StickyFailure {
public:
    bool failed() const { return error_.has_value(); }
    const IoError& error() const { return *error_; }
    tl::unexpected<IoError> set(IoError err) {
        error_ = err;
        return tl::unexpected(std::move(err));
    }
    tl::unexpected<IoError> get() const { return tl::unexpected(*error_); }

private:
    std::optional<IoError> error_;
};

}  // namespace ravelbox
