/*
 * Writes one gzip member: header, deflate data, then an eight-byte trailer. The header goes out on
 * the first write or on finish, whichever comes first, and the deflate stage then writes to the
 * same output, so the order of calls fixes the file layout. That stage also keeps the checksum and
 * the input count which the trailer needs. The factory functions at the end differ only in how the
 * level and thread count are chosen.
 */
#include "codecs/gzip_encoder.h"

#include <algorithm>

#include "codecs/parallel_deflate.h"
#include "codecs/encoder_levels.h"

namespace ravelbox {

namespace {

constexpr std::byte kFlagName{0x08};
// The header's "operating system" when none is claimed.
constexpr std::byte kOsUnknown{0xFF};

// Least significant byte first, as gzip stores its numbers: 0x11223344 is appended as 44 33 22 11.
void put_le32(std::vector<std::byte>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

class GzipEncoder final : public StreamEncoder {
public:
    GzipEncoder(Writer& out, int level, unsigned threads, std::optional<std::string> file_name)
        : out_(out), level_(level), file_name_(std::move(file_name)), deflate_(out, level, threads) {}

    IoResult<void> write(std::span<const std::byte> data) override {
        if (auto r = start(); !r) return r;
        return deflate_.write(data);
    }

    IoResult<void> finish() override {
        // With no earlier write the header is still due here, so empty input also gives a complete
        // member.
        if (auto r = start(); !r) return r;
        // Must come before the trailer: the remaining deflate data has to precede it in the
        // output.
        if (auto r = deflate_.finish(); !r) return r;
        std::vector<std::byte> trailer;
        put_le32(trailer, deflate_.crc32());
        // The size field holds the input size modulo 2^32.
        put_le32(trailer, static_cast<std::uint32_t>(deflate_.bytes_in()));
        return out_.write(trailer);
    }

private:
    IoResult<void> start() {
        if (started_) return {};
        // Set before the write, so a header that failed partway is not sent a second time.
        started_ = true;
        return out_.write(gzip_header(level_, file_name_));
    }

    // Held by reference, so the writer must outlive the encoder.
    Writer& out_;
    int level_;
    std::optional<std::string> file_name_;
    bool started_ = false;
    ParallelDeflate deflate_;
};

}  // namespace

std::vector<std::byte> gzip_header(int deflate_level, const std::optional<std::string>& file_name) {
    std::vector<std::byte> h{std::byte{0x1F}, std::byte{0x8B}, std::byte{0x08},
                             file_name ? kFlagName : std::byte{0},
                             // no modification time: the same input always gives the same bytes
                             std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0},
                             // "maximum compression" marks level 9
                             deflate_level == 9 ? std::byte{2} : std::byte{0}, kOsUnknown};
    if (file_name) {
        const std::size_t slash = file_name->rfind('/');
        // "logs/a.txt" is stored as "a.txt"; a name without a slash is kept whole.
        const std::string_view base =
            slash == std::string::npos ? std::string_view(*file_name) : std::string_view(*file_name).substr(slash + 1);
        for (const char c : base) {
            // A NUL inside the name would end the field early, and the rest would be read as
            // deflate data.
            if (c != '\0') h.push_back(static_cast<std::byte>(c));
        }
        h.push_back(std::byte{0});
    }
    return h;
}

std::unique_ptr<StreamEncoder> gzip_stream_encoder(Writer& out, int deflate_level, unsigned threads,
                                                   std::optional<std::string> file_name) {
    return std::make_unique<GzipEncoder>(out, deflate_level, threads, std::move(file_name));
}

std::unique_ptr<StreamEncoder> gzip_encoder_with_threads(Writer& out, CompressLevel level, unsigned threads,
                                                         std::optional<std::string> file_name) {
    return gzip_stream_encoder(out, level_settings(level).deflate, threads, std::move(file_name));
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> gzip_encoder(Writer& out, CompressLevel level,
                                                                       std::uint64_t total,
                                                                       std::optional<std::string> file_name) {
    // The input size only picks the thread count; it is not written to the header.
    return gzip_encoder_with_threads(out, level, deflate_threads(total), std::move(file_name));
}

}  // namespace ravelbox
