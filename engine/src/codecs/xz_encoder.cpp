#include "codecs/xz_encoder.h"

#include <vector>

#include "codecs/encoder_levels.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOutBuffer = 32'768;

// Codes that leave the stream able to go on.
bool is_success(lzma_ret code) {
    return code == LZMA_OK || code == LZMA_STREAM_END || code == LZMA_GET_CHECK || code == LZMA_BUF_ERROR;
}

class XzEncoder final : public StreamEncoder {
public:
    explicit XzEncoder(Writer& out) : out_(out), buffer_(kOutBuffer) {}
    ~XzEncoder() override { lzma_end(&stream_); }
    XzEncoder(const XzEncoder&) = delete;
    XzEncoder& operator=(const XzEncoder&) = delete;

    lzma_stream* stream() { return &stream_; }

    IoResult<void> write(std::span<const std::byte> data) override {
        if (data.empty()) return {};
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
        stream_.avail_in = data.size();
        return code(LZMA_RUN);
    }

    IoResult<void> finish() override {
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        return code(LZMA_FINISH);
    }

private:
    IoResult<void> code(lzma_action action) {
        for (;;) {
            stream_.next_out = reinterpret_cast<std::uint8_t*>(buffer_.data());
            stream_.avail_out = buffer_.size();
            const lzma_ret rc = lzma_code(&stream_, action);
            if (!is_success(rc)) return tl::unexpected(lzma_io_error(rc));
            const std::size_t produced = buffer_.size() - stream_.avail_out;
            if (produced > 0) {
                if (auto r = out_.write(std::span(buffer_).first(produced)); !r) return r;
            }
            if (action == LZMA_FINISH) {
                if (rc == LZMA_STREAM_END) return {};
                // No progress and no end: the coder is stuck, which only a fault in it can cause.
                if (produced == 0 && rc == LZMA_BUF_ERROR) return tl::unexpected(lzma_io_error(LZMA_PROG_ERROR));
            } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
                return {};
            }
        }
    }

    Writer& out_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::vector<std::byte> buffer_;
};

}  // namespace

std::string_view lzma_code_text(lzma_ret code) {
    switch (code) {
    case LZMA_NO_CHECK: return "no integrity check was available";
    case LZMA_UNSUPPORTED_CHECK: return "liblzma not built with check support";
    case LZMA_MEM_ERROR: return "can't allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
    case LZMA_FORMAT_ERROR: return "stream/file format not recognized";
    case LZMA_OPTIONS_ERROR: return "invalid options";
    case LZMA_DATA_ERROR: return "lzma data error";
    default: return "liblzma internal error";
    }
}

IoError lzma_io_error(lzma_ret code) {
    IoKind kind = IoKind::Other;
    if (code == LZMA_DATA_ERROR || code == LZMA_FORMAT_ERROR) kind = IoKind::InvalidData;
    if (code == LZMA_OPTIONS_ERROR || code == LZMA_NO_CHECK) kind = IoKind::InvalidInput;
    return IoError::message(kind, std::string(lzma_code_text(code)));
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_stream_encoder(Writer& out, std::uint32_t preset,
                                                                            unsigned threads) {
    auto encoder = std::make_unique<XzEncoder>(out);
    lzma_ret rc;
    if (threads < 2) {
        rc = lzma_easy_encoder(encoder->stream(), preset, LZMA_CHECK_CRC64);
    } else {
        lzma_mt mt{};
        mt.flags = 0;
        mt.threads = threads;
        // One block per dictionary: each block starts afresh, so a bigger block would not
        // compress better but would hold more memory per thread.
        mt.block_size = xz_preset(preset).dictionary;
        mt.timeout = 0;
        mt.preset = preset;
        mt.filters = nullptr;
        mt.check = LZMA_CHECK_CRC64;
        rc = lzma_stream_encoder_mt(encoder->stream(), &mt);
    }
    if (!is_success(rc)) return tl::unexpected(EngineError::other(std::string(lzma_code_text(rc))));
    return encoder;
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                  unsigned threads) {
    return xz_stream_encoder(out, level_settings(level).xz_preset, threads);
}

unsigned xz_threads(std::uint32_t preset, std::uint64_t total) {
    const XzPreset figures = xz_preset(preset);
    return encoder_threads(total, figures.dictionary, figures.memory_per_thread);
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder(Writer& out, CompressLevel level,
                                                                     std::uint64_t total) {
    const std::uint32_t preset = level_settings(level).xz_preset;
    return xz_stream_encoder(out, preset, xz_threads(preset, total));
}

}  // namespace ravelbox
