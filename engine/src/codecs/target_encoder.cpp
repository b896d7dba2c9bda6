#include "codecs/target_encoder.h"

#include "codecs/method_table.h"

namespace ravelbox {
namespace {

// The compression around a tar or single-file target; none for ZIP and 7z.
std::optional<StreamCompression> target_compression(CompressTarget target) {
    switch (target) {
    case CompressTarget::TarGz:
    case CompressTarget::Gz: return StreamCompression::Gzip;
    case CompressTarget::TarXz:
    case CompressTarget::Xz: return StreamCompression::Xz;
    case CompressTarget::TarZst:
    case CompressTarget::Zst: return StreamCompression::Zstd;
    case CompressTarget::TarBz2:
    case CompressTarget::Bz2: return StreamCompression::Bzip2;
    case CompressTarget::TarLz4:
    case CompressTarget::Lz4: return StreamCompression::Lz4;
    case CompressTarget::TarBr:
    case CompressTarget::Br: return StreamCompression::Brotli;
    case CompressTarget::Zip:
    case CompressTarget::SevenZ: break;
    }
    return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<StreamEncoder>> target_encoder(CompressTarget target, CompressLevel level,
                                                      std::uint64_t total, Writer& out,
                                                      std::optional<std::string> file_name) {
    const auto compression = target_compression(target);
    if (!compression)
        return tl::unexpected(
            EngineError::unsupported("not a stream target: " + std::string(compress_target_name(target))));
    const MethodInfo& row = method_by_stream(*compression);
    EncoderParams params;
    params.level = row.levels.at(level);
    params.expected_size = total;
    if (*compression == StreamCompression::Gzip) params.file_name = std::move(file_name);
    return open_method_encoder(row, out, params);
}

}  // namespace ravelbox
