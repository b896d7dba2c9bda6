// A view of exactly `count` bytes of another stream: an entry's data inside an archive.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "common/reader.h"

namespace ravelbox {

// Gives at most `count` bytes of `inner`, then 0. When `inner` ends before `count` bytes came,
// the read fails with UnexpectedEof and `short_text`: a member cut short is damage, never a
// complete file. The inner stream is either borrowed (it must outlive this one) or owned.
class ExactReader final : public Reader {
public:
    ExactReader(Reader& inner, std::uint64_t count, std::string short_text = "unexpected end of archive")
        : inner_(inner), remaining_(count), short_text_(std::move(short_text)) {}
    ExactReader(std::unique_ptr<Reader> inner, std::uint64_t count, std::string short_text)
        : owned_(std::move(inner)), inner_(*owned_), remaining_(count), short_text_(std::move(short_text)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (remaining_ == 0 || buf.empty()) return std::size_t{0};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        auto n = inner_.read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof(short_text_));
        remaining_ -= *n;
        return n;
    }
    std::uint64_t remaining() const { return remaining_; }

private:
    std::unique_ptr<Reader> owned_;  // null when the inner stream is borrowed
    Reader& inner_;
    std::uint64_t remaining_;
    std::string short_text_;
};

}  // namespace ravelbox
