// The bzip2 stream writer: one stream at the level's block size.
#include <bzlib.h>

#include <vector>

#include "codecs/stream_encoder.h"
#include "codecs/encoder_levels.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOutBuffer = 65'536;

IoError bzip2_failure(int code) {
    if (code == BZ_MEM_ERROR) return IoError::message(IoKind::Other, "bzip2: out of memory");
    return IoError::message(IoKind::Other, "bzip2: internal error " + std::to_string(code));
}

class Bzip2Encoder final : public StreamEncoder {
public:
    // Keeps only a reference to the writer, which must outlive the encoder.
    explicit Bzip2Encoder(Writer& out) : out_(out), buffer_(kOutBuffer) {}
    ~Bzip2Encoder() override {
        // Frees libbz2's state but writes nothing: without finish() the output lacks its tail.
        if (ready_) BZ2_bzCompressEnd(&stream_);
    }
    // A copy would share libbz2's state, and both destructors would free it.
    Bzip2Encoder(const Bzip2Encoder&) = delete;
    Bzip2Encoder& operator=(const Bzip2Encoder&) = delete;

    int init(int block) {
        const int rc = BZ2_bzCompressInit(&stream_, block, 0, 0);
        // Stays false when setup fails, so the destructor does not end a stream that never began.
        ready_ = rc == BZ_OK;
        return rc;
    }

    IoResult<void> write(std::span<const std::byte> data) override {
        // libbz2 counts input in unsigned int: feed it in pieces it can take.
        while (!data.empty()) {
            // 2.5 GiB, for example, goes in as pieces of 1, 1 and 0.5 GiB.
            const std::size_t take = std::min<std::size_t>(data.size(), 1u << 30);
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
            stream_.avail_in = static_cast<unsigned>(take);
            // One step may stop with input left because the output buffer filled; each further
            // step empties that buffer first.
            while (stream_.avail_in > 0) {
                if (auto r = step(BZ_RUN); !r) return tl::unexpected(r.error());
            }
            data = data.subspan(take);
        }
        return {};
    }

    IoResult<void> finish() override {
        // No new input may arrive while finishing. BZ_FINISH is repeated until BZ_STREAM_END,
        // since the last block can exceed one buffer; with no data written, this still yields a
        // valid empty stream.
        stream_.avail_in = 0;
        for (;;) {
            auto rc = step(BZ_FINISH);
            if (!rc) return tl::unexpected(rc.error());
            if (*rc == BZ_STREAM_END) return {};
        }
    }

private:
    // Runs libbz2 once over an empty output buffer and passes on whatever it produced before
    // returning, so the buffer can be reused each time. With 65,000 bytes of room left, 536 are
    // written.
    IoResult<int> step(int action) {
        stream_.next_out = reinterpret_cast<char*>(buffer_.data());
        stream_.avail_out = static_cast<unsigned>(buffer_.size());
        const int rc = BZ2_bzCompress(&stream_, action);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) return tl::unexpected(bzip2_failure(rc));
        const std::size_t produced = buffer_.size() - stream_.avail_out;
        if (produced > 0) {
            if (auto r = out_.write(std::span(buffer_).first(produced)); !r) return tl::unexpected(r.error());
        }
        return rc;
    }

    Writer& out_;
    bz_stream stream_{};
    bool ready_ = false;
    std::vector<std::byte> buffer_;
};

}  // namespace

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> bzip2_encoder(Writer& out, CompressLevel level) {
    return bzip2_stream_encoder(out, level_settings(level).bzip2_block);
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> bzip2_stream_encoder(Writer& out, int block) {
    auto encoder = std::make_unique<Bzip2Encoder>(out);
    // A block size outside libbz2's 1 to 9 fails here as an internal error, not at the first
    // write.
    if (const int rc = encoder->init(block); rc != BZ_OK) {
        return tl::unexpected(EngineError::io(bzip2_failure(rc)));
    }
    return encoder;
}

}  // namespace ravelbox
