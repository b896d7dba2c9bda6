/*
 * Steps through an archive one header at a time and decodes the current entry through lhasa.
 * open_lha reads the first header; next_header then works out where the next one starts from
 * data_start_ and the compressed size, so it does not matter how much data was read. open_data
 * seeks back to data_start_ and returns a reader that pulls from the same source. They share one
 * source position, so a data reader must be finished with before next_header moves on.
 */
#include "formats/lha/lha_reader.h"

#include <lha_decoder.h>

#include <array>

#include "common/bytes.h"
#include "formats/lha/lha_crc16.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {

// The archive as a Reader for the header parser, with the cancel test.
class LhaCheckedInput final : public Reader {
public:
    explicit LhaCheckedInput(LhaReader& owner) : owner_(owner) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override { return owner_.read_source(buf); }

private:
    LhaReader& owner_;
};

namespace {

struct DecoderDeleter {
    void operator()(LHADecoder* d) const { lha_decoder_free(d); }
};
using DecoderPtr = std::unique_ptr<LHADecoder, DecoderDeleter>;

// The buffer is one byte longer than the five that are copied and starts as zeros, so lhasa gets a
// terminated string even when `method` is shorter.
LHADecoderType* decoder_type(const std::string& method) {
    std::array<char, 6> name{};
    for (std::size_t i = 0; i < 5 && i < method.size(); ++i) name[i] = method[i];
    return lha_decoder_for_name(name.data());
}

// Decoded bytes of one entry. lhasa pulls the compressed bytes through `supply`, which never
// gives more than the entry's compressed size and remembers why it stopped.
class LhaDataReader final : public Reader {
public:
    LhaDataReader(LhaReader& owner, const LhaHeader& header)
        : input_(owner), compressed_left_(header.compressed_size), expected_(header.original_size),
          crc_expected_(header.crc) {}

    // Separate from the constructor because lhasa keeps `this` for the callback: the object must
    // already be at its final address. Must succeed before read is called.
    IoResult<void> start(LHADecoderType* type) {
        decoder_.reset(lha_decoder_new(type, &LhaDataReader::supply, this, static_cast<std::size_t>(expected_)));
        if (!decoder_) return tl::unexpected(IoError::invalid_data("while decompressing: memory allocation failed"));
        return {};
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        // An entry of size 0 comes here on its first read, so its CRC is checked against that of
        // no bytes.
        if (produced_ == expected_) {
            if (auto r = finish(); !r) return tl::unexpected(r.error());
            return std::size_t{0};
        }
        // Without this, `want` would be 0 and the empty result would be taken for data that
        // decodes short.
        if (buf.empty()) return std::size_t{0};
        // With 100 bytes expected, 96 produced and a 64-byte buffer, `want` is 4.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), expected_ - produced_));
        const std::size_t n = lha_decoder_read(decoder_.get(), reinterpret_cast<std::uint8_t*>(buf.data()), want);
        // Tested before `n`, so a cancel or a cut archive is reported as itself and not as short
        // data.
        if (input_error_) return tl::unexpected(*input_error_);
        if (n == 0) {
            return tl::unexpected(
                IoError::invalid_data("while decompressing: the data decodes shorter than the entry's size"));
        }
        crc_.update(buf.first(n));
        produced_ += n;
        // Checked as soon as the last byte came, so a caller that stops at the size sees it too.
        if (produced_ == expected_) {
            if (auto r = finish(); !r) return tl::unexpected(r.error());
        }
        return n;
    }

private:
    // An entry whose header has no CRC passes on its size alone.
    IoResult<void> finish() {
        if (crc_expected_ && crc_.value() != *crc_expected_) {
            return tl::unexpected(IoError::invalid_data("checksum mismatch"));
        }
        return {};
    }

    // lhasa takes 0 as the end of input and has no way to carry an error, so the reason is kept in
    // input_error_ for read to return.
    static std::size_t supply(void* buf, std::size_t len, void* self_ptr) {
        auto& self = *static_cast<LhaDataReader*>(self_ptr);
        if (self.input_error_ || self.compressed_left_ == 0) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, self.compressed_left_));
        for (;;) {
            auto n = self.input_.read(std::span(static_cast<std::byte*>(buf), want));
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                self.input_error_ = n.error();
                return 0;
            }
            // compressed_left_ is above 0 here, so the source ended while the entry was still owed
            // bytes.
            if (*n == 0) {
                self.input_error_ = IoError::unexpected_eof("unexpected end of archive");
                return 0;
            }
            self.compressed_left_ -= *n;
            return *n;
        }
    }

    LhaCheckedInput input_;
    DecoderPtr decoder_;
    std::uint64_t compressed_left_;
    std::uint64_t expected_;
    std::uint64_t produced_ = 0;
    std::optional<std::uint16_t> crc_expected_;
    std::optional<IoError> input_error_;
    LhaCrc16 crc_;
};

}  // namespace

IoResult<std::size_t> LhaReader::read_source(std::span<std::byte> buf) {
    if (progress_->cancelled()) return tl::unexpected(IoError::cancelled());
    return source_->read(buf);
}

IoResult<bool> LhaReader::read_header() {
    LhaCheckedInput input(*this);
    auto header = read_lha_header(input);
    if (!header) return tl::unexpected(header.error());
    // header_ and data_start_ keep describing the last entry.
    if (!*header) return false;
    header_ = std::move(**header);
    // The parser took exactly the header's bytes, so the source now stands on the entry's first
    // compressed byte.
    auto position = source_->position();
    if (!position) return tl::unexpected(position.error());
    data_start_ = *position;
    return true;
}

IoResult<bool> LhaReader::next_header() {
    // With data_start_ 40, compressed size 100 and length 120, `next` is 140 and the entry is cut
    // short. A `next` equal to the length is allowed: the archive may end without a zero byte.
    const auto next = checked_add(data_start_, header_.compressed_size);
    if (!next || *next > length_) return tl::unexpected(IoError::unexpected_eof("unexpected end of archive"));
    if (progress_->cancelled()) return tl::unexpected(IoError::cancelled());
    if (auto seek = source_->seek_to(*next); !seek) return tl::unexpected(seek.error());
    return read_header();
}

bool LhaReader::has_decoder() const { return decoder_type(header_.method) != nullptr; }

IoResult<std::unique_ptr<Reader>> LhaReader::open_data() {
    LHADecoderType* type = decoder_type(header_.method);
    if (!type) return tl::unexpected(IoError::invalid_data("while decompressing: unsupported compression method"));
    // Lets an entry be opened again after some of its data was read.
    if (auto seek = source_->seek_to(data_start_); !seek) return tl::unexpected(seek.error());
    auto data = std::make_unique<LhaDataReader>(*this, header_);
    if (auto r = data->start(type); !r) return tl::unexpected(r.error());
    return std::unique_ptr<Reader>(std::move(data));
}

Result<LhaReader> open_lha(const ArchiveSource& source, JobProgress& progress) {
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    auto length = (*stream)->length();
    if (!length) return tl::unexpected(EngineError::io(length.error()));
    LhaReader reader(std::move(*stream), *length, progress);
    auto first = reader.read_header();
    if (!first) return tl::unexpected(corrupt_or_cancelled(progress, first.error()));
    if (!*first) {
        return tl::unexpected(corrupt_or_cancelled(
            progress, IoError::invalid_data("while parsing LHA header: header not found")));
    }
    return reader;
}

}  // namespace ravelbox
