// The stream interfaces that every reader, decoder and source of the engine shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ravelbox/error.h"

namespace ravelbox {

// A forward-only stream of bytes. read returns the count read, 0 only at the end of the stream.
class Reader {
public:
    virtual ~Reader() = default;
    virtual IoResult<std::size_t> read(std::span<std::byte> buf) = 0;

    // Fills buf completely; an interrupted read is retried, an early end fails with UnexpectedEof.
    IoResult<void> read_exact(std::span<std::byte> buf);
    // Reads until buf is full or the stream ends; gives the count read.
    IoResult<std::size_t> read_up_to(std::span<std::byte> buf);
    // Reads to the end, appending to out. At most `limit` bytes are taken: past it the read fails
    // with InvalidData "data too large", so a hostile stream cannot grow memory without bound.
    IoResult<void> read_to_end(std::vector<std::byte>& out, std::uint64_t limit = UINT64_MAX);
    // Reads and drops n bytes; fails with UnexpectedEof when the stream ends first. A reader
    // that can pass over bytes without producing them does so.
    virtual IoResult<void> skip(std::uint64_t n);

    // Whether the reader lends bytes it already holds in memory (see lend).
    virtual bool lends() const { return false; }
    // The next bytes, at most `most`, in the reader's own memory instead of copied out: they count
    // as read and stay valid until the next call on the reader. Empty only at the end of the
    // stream. Only for a reader that lends.
    virtual IoResult<std::span<const std::byte>> lend(std::size_t most);
};

enum class SeekFrom : std::uint8_t { Start, End, Current };

// A seekable stream over an archive's bytes.
class ByteSource : public Reader {
public:
    // Repositions the stream; for Start the offset is taken as unsigned. Gives the new position.
    // A seek that fails leaves the position where it was.
    virtual IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) = 0;
    IoResult<std::uint64_t> seek_to(std::uint64_t position);
    IoResult<void> rewind() { return seek_to(0).map([](std::uint64_t) {}); }
    virtual IoResult<std::uint64_t> position() = 0;
    virtual IoResult<std::uint64_t> length() = 0;
};

// Views of bytes as the std::byte spans the interfaces take.
inline std::span<std::byte> as_writable_bytes(std::string& s) {
    return {reinterpret_cast<std::byte*>(s.data()), s.size()};
}
inline std::span<const std::byte> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
inline std::string_view as_chars(std::span<const std::byte> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace ravelbox
