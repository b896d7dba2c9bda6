#include "formats/cab/cab_folder.h"

#include <array>

#include "common/bytes.h"
#include "common/memory_limit.h"

namespace ravelbox {
namespace {

constexpr std::size_t kDataHeaderSize = 8;

IoResult<CabBlock> read_block(CabFolderReader& reader) {
    std::array<std::byte, kDataHeaderSize> header{};
    if (auto r = reader.source->read_exact(header); !r) return tl::unexpected(unexpected_eof_error(r.error()));
    if (reader.data_reserve != 0) {
        if (auto r = reader.source->seek(SeekFrom::Current, reader.data_reserve); !r)
            return tl::unexpected(unexpected_eof_error(r.error()));
    }
    const std::uint32_t checksum = load_le32(&header[0]);
    const std::uint16_t packed_size = load_le16(&header[4]);
    const std::uint16_t size = load_le16(&header[6]);
    reader.input.resize(packed_size);
    if (auto r = reader.source->read_exact(reader.input); !r) return tl::unexpected(unexpected_eof_error(r.error()));
    if (checksum != 0 && cab_block_checksum(std::span(header).subspan(4, 4), reader.input) != checksum)
        return tl::unexpected(IoError::invalid_data("checksum mismatch"));
    if (size == 0) return tl::unexpected(IoError::invalid_data("data block continues in another cabinet"));

    --reader.remaining;
    reader.start += reader.block.size();
    reader.position = 0;
    switch (reader.method) {
    case CabMethod::Stored:
        if (packed_size != size) return tl::unexpected(IoError::invalid_data("stored block with different sizes"));
        reader.block.swap(reader.input);
        break;
    case CabMethod::Mszip:
        if (auto r = decode_mszip_block(*reader.mszip, reader.input, size, reader.block); !r)
            return tl::unexpected(r.error());
        break;
    case CabMethod::Lzx:
        if (auto r = reader.lzx->decode_frame(reader.input, size, reader.block); !r)
            return tl::unexpected(decode_lzx_block(r.error()));
        break;
    case CabMethod::Unsupported: return tl::unexpected(IoError::invalid_data("unsupported compression"));
    }
    return CabBlock::Data;
}

}  // namespace

std::uint32_t cab_block_checksum(std::span<const std::byte> size_fields, std::span<const std::byte> data) {
    std::uint32_t sum = load_le32(size_fields.data());
    std::size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum ^= load_le32(data.data() + i);
    std::uint32_t tail = 0;
    for (; i < data.size(); ++i) tail = tail << 8 | std::to_integer<std::uint32_t>(data[i]);
    return sum ^ tail;
}

IoResult<void> decode_mszip_block(MszipDecoder& decoder, std::span<const std::byte> data, std::size_t size,
                                  std::vector<std::byte>& block) {
    return decoder.decode_block(data, size, block);
}

IoError decode_lzx_block(const IoError& failure) { return IoError::invalid_data("LZX: " + failure.text()); }

Result<std::unique_ptr<CabFolderReader>> open_cab_folder(const ArchiveSource& source, const CabFolder& folder,
                                                         std::uint8_t data_reserve, const JobProgress& progress) {
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    if (auto r = (*stream)->seek_to(folder.data_offset); !r) return tl::unexpected(EngineError::io(r.error()));
    auto reader = std::make_unique<CabFolderReader>();
    reader->method = folder.method;
    switch (folder.method) {
    case CabMethod::Stored: break;
    case CabMethod::Mszip: reader->mszip = std::make_unique<MszipDecoder>(); break;
    case CabMethod::Lzx:
        if (!LzxDecoder::window_supported(folder.window_bits))
            return tl::unexpected(EngineError::io(IoError::invalid_data("unsupported LZX window")));
        if (const std::uint64_t window = std::uint64_t{1} << folder.window_bits, limit = decoder_memory_limit(); window > limit)
            return tl::unexpected(memory_limit_exceeded(window, limit));
        reader->lzx = std::make_unique<LzxDecoder>(folder.window_bits);
        break;
    case CabMethod::Unsupported:
        return tl::unexpected(EngineError::unsupported("Quantum compression"));
    }
    reader->source = std::move(*stream);
    reader->remaining = folder.block_count;
    reader->data_reserve = data_reserve;
    reader->progress = &progress;
    return reader;
}

IoResult<CabBlock> next_cab_block(CabFolderReader& reader) {
    if (reader.position < reader.block.size()) return CabBlock::Data;
    if (reader.progress != nullptr && reader.progress->cancelled()) return tl::unexpected(cancelled_error());
    if (reader.failure) return tl::unexpected(IoError::invalid_data(*reader.failure));
    if (reader.remaining == 0) return CabBlock::Finished;
    auto block = read_block(reader);
    if (!block && block.error().kind() == IoKind::InvalidData) reader.failure = block.error().text();
    return block;
}

void drop_cab_folder(std::unique_ptr<CabFolderReader>& reader) { reader.reset(); }

}  // namespace ravelbox
