// A reader that gives its bytes a few at a time, then ends or fails: for code that must cope with
// short reads, interrupted reads and a failure at the end of the data.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "common/reader.h"

namespace ravelbox::test {

struct Pieces {
    std::size_t largest = 3;   // the most bytes one read gives
    bool uneven = false;       // sizes 1 to `largest` in turn instead of always `largest`
    bool interrupts = false;   // every third read fails with Interrupted and gives nothing
};

class PieceReader final : public Reader {
public:
    PieceReader(std::string data, std::optional<IoError> failure, Pieces pieces = {})
        : data_(std::move(data)), failure_(std::move(failure)), pieces_(pieces) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (pos_ == data_.size()) {
            if (failure_) return tl::unexpected(*failure_);
            return std::size_t{0};
        }
        ++calls_;
        if (pieces_.interrupts && calls_ % 3 == 0) return tl::unexpected(IoError::of_kind(IoKind::Interrupted));
        const std::size_t piece = pieces_.uneven ? 1 + calls_ % pieces_.largest : pieces_.largest;
        const std::size_t n = std::min({buf.size(), data_.size() - pos_, piece});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::optional<IoError> failure_;
    Pieces pieces_;
    std::size_t pos_ = 0;
    std::size_t calls_ = 0;
};

}  // namespace ravelbox::test
