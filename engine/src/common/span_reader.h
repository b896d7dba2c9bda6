// A Reader over bytes already in memory that it does not own: for drivers and fuzz targets that
// hand a decoder a buffer as its packed input.
#pragma once

#include <algorithm>
#include <span>

#include "common/reader.h"

namespace ravelbox {

class SpanReader final : public Reader {
public:
    explicit SpanReader(std::span<const std::byte> data) : data_(data) {}
    IoResult<std::size_t> read(std::span<std::byte> out) override {
        const std::size_t n = std::min(out.size(), data_.size());
        std::copy_n(data_.begin(), n, out.begin());
        data_ = data_.subspan(n);
        return n;
    }

private:
    std::span<const std::byte> data_;
};

}  // namespace ravelbox
