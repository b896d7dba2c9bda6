#include "common/reader.h"
#include "common/source.h"

#include <algorithm>
#include <array>

namespace ravelbox {

IoResult<void> Reader::read_exact(std::span<std::byte> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = read(buf.subspan(got));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof());
        got += *n;
    }
    return {};
}

IoResult<std::size_t> Reader::read_up_to(std::span<std::byte> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = read(buf.subspan(got));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

IoResult<void> Reader::read_to_end(std::vector<std::byte>& out, std::uint64_t limit) {
    std::array<std::byte, 64 * 1024> chunk;
    std::uint64_t taken = 0;
    for (;;) {
        auto n = read(chunk);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) return {};
        if (*n > limit - taken) return tl::unexpected(IoError::invalid_data("data too large"));
        taken += *n;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

IoResult<void> Reader::skip(std::uint64_t n) {
    std::array<std::byte, 64 * 1024> chunk;
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size()));
        auto got = read(std::span(chunk).first(want));
        if (!got) {
            if (got.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(got.error());
        }
        if (*got == 0) return tl::unexpected(IoError::unexpected_eof());
        n -= *got;
    }
    return {};
}

IoResult<std::span<const std::byte>> Reader::lend(std::size_t) {
    return tl::unexpected(IoError::message(IoKind::InvalidInput, "this reader does not lend its bytes"));
}

IoResult<std::uint64_t> ByteSource::seek_to(std::uint64_t position) {
    return seek(SeekFrom::Start, static_cast<std::int64_t>(position));
}

}  // namespace ravelbox
