#include "compress/target_encoder.h"

#include "compress/levels.h"

namespace ravelbox {

Result<std::unique_ptr<StreamEncoder>> target_encoder(CompressTarget target, CompressLevel level,
                                                      std::uint64_t total, Writer& out,
                                                      std::optional<std::string> file_name) {
    switch (target) {
    case CompressTarget::TarGz:
    case CompressTarget::Gz: return gzip_encoder(out, level, total, std::move(file_name));
    case CompressTarget::TarXz:
    case CompressTarget::Xz: return xz_encoder(out, level, total);
    case CompressTarget::TarZst:
    case CompressTarget::Zst: return zstd_encoder(out, level, total);
    case CompressTarget::TarBz2:
    case CompressTarget::Bz2: return bzip2_encoder(out, level);
    case CompressTarget::TarLz4:
    case CompressTarget::Lz4: return lz4_frame_encoder(out);
    case CompressTarget::TarBr:
    case CompressTarget::Br: {
        auto writer = brotli_writer(out, level_settings(level).brotli_quality);
        if (!writer) return tl::unexpected(EngineError::other("brotli encoder could not be created"));
        return writer;
    }
    case CompressTarget::Zip:
    case CompressTarget::SevenZ: break;
    }
    return tl::unexpected(EngineError::unsupported("not a stream target: " + std::string(compress_target_name(target))));
}

}  // namespace ravelbox
