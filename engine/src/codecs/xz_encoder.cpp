#include "codecs/xz_encoder.h"

#include "codecs/encoder_levels.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOutBuffer = 32'768;

}  // namespace

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_stream_encoder(Writer& out, std::uint32_t preset,
                                                                            unsigned threads) {
    auto encoder = std::make_unique<LzmaStreamEncoder>(out, kOutBuffer);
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
    if (!lzma_went_on(rc)) return tl::unexpected(EngineError::other(std::string(lzma_code_text(rc))));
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
