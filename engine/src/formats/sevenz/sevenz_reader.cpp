/*
 * Opens a 7z archive by following the chain from its 32-byte start to a parsed header. The start
 * is verified and names the position, size and CRC of the next header, which is loaded and checked
 * in turn. A loop then either parses a plain header and places its packed streams, or decodes an
 * encoded header through the ordinary block decoder and tries again on the result. Positions count
 * from the end of the start, so the number of bytes after it bounds them.
 */
#include "formats/sevenz/sevenz_reader.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "common/bytes.h"
#include "formats/sevenz/sevenz_block.h"
#include "formats/sevenz/sevenz_header.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

constexpr std::array<std::uint8_t, 6> kSignature{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// An encoded header may itself be encoded; real archives use one level.
constexpr int kMaxHeaderLevels = 4;

std::uint32_t crc_of(std::span<const std::byte> bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A read can fail because the job was cancelled, so the cancel flag is checked first and wins over
// the I/O error.
SevenzFailure io_failure(const SevenzDecodeOptions& options, IoError err) {
    if (options.progress && options.progress->cancelled()) return SevenzFailure::of(K::Cancelled);
    return SevenzFailure::io_error(std::move(err));
}

// Decodes the single block of an encoded header into memory, bounded by the header limit.
SevenzResult<std::vector<std::byte>> decode_header_block(ByteSource& source, SevenzStreams streams,
                                                         std::uint64_t data_size, const SevenzDecodeOptions& options,
                                                         bool& encrypted) {
    if (streams.folders.empty() || streams.sub_sizes.empty())
        return tl::unexpected(SevenzFailure::other("encoded header has no data"));
    const std::uint64_t size = streams.folders[0].unpack_size();
    if (size > kSevenzMaxHeaderSize) return tl::unexpected(SevenzFailure::other("header is too large"));
    // The size and CRC are copied out before streams is moved from.
    const std::optional<std::uint32_t> crc = streams.sub_crcs.empty() ? std::nullopt : streams.sub_crcs[0];
    SevenzArchive block = sevenz_archive_of_streams(std::move(streams));
    if (auto placed = place_sevenz_packs(block, data_size); !placed) return tl::unexpected(placed.error());
    // Set before decoding, so the caller has the answer whatever the decoding yields.
    encrypted = block.folders[0].encrypted();
    // The header is one file of its block.
    SevenzFile file;
    file.size = size;
    file.crc = crc;
    file.folder = 0;
    block.files.push_back(file);
    // The file list has one entry, so index 1 is its end: blocks after the first start past it,
    // while block 0 starts at file 0 and holds that one file.
    block.folder_first_file.assign(block.folders.size(), 1);
    block.folder_first_file[0] = 0;
    block.folders[0].num_files = 1;
    std::vector<std::byte> out;
    auto decoded = decode_sevenz_block(block, 0, source, options, [&](std::size_t, SevenzFileReader& data) {
        // Grows with the data that arrives, never by the declared size alone.
        auto r = data.read_to_end(out, size);
        return r ? SevenzAnswer::Continue : SevenzAnswer::Stop;
    });
    if (!decoded) return tl::unexpected(decoded.error());
    // A block that ends early must not pass as a whole header.
    if (out.size() != size) return tl::unexpected(SevenzFailure::other("decoded block size does not match its declared size"));
    return out;
}

}  // namespace

SevenzResult<SevenzArchive> read_sevenz_archive(ByteSource& source, const SevenzDecodeOptions& options) {
    std::array<std::byte, kSevenzSignatureHeaderSize> start{};
    if (auto pos = source.seek_to(0); !pos) return tl::unexpected(io_failure(options, pos.error()));
    auto got = source.read_up_to(start);
    if (!got) return tl::unexpected(io_failure(options, got.error()));
    // The signature is judged before the length: ten bytes that start with it are reported as
    // truncated, while other content is reported as a bad signature.
    if (*got < kSignature.size() || std::memcmp(start.data(), kSignature.data(), kSignature.size()) != 0)
        return tl::unexpected(SevenzFailure::of(K::BadSignature));
    if (*got < start.size()) return tl::unexpected(SevenzFailure::other("header is truncated"));

    SevenzArchive archive;
    archive.version_major = std::to_integer<std::uint8_t>(start[6]);
    archive.version_minor = std::to_integer<std::uint8_t>(start[7]);
    if (archive.version_major != 0) {
        SevenzFailure f = SevenzFailure::of(K::UnsupportedVersion);
        f.major = archive.version_major;
        f.minor = archive.version_minor;
        return tl::unexpected(f);
    }
    // Bytes 12 to 31 hold the next header's offset, size and CRC. Bytes 8 to 11 hold a CRC over
    // those 20, so none of them is used until it matches.
    const std::span<const std::byte> start_header(start.data() + 12, 20);
    if (crc_of(start_header) != load_le32(start.data() + 8))
        return tl::unexpected(SevenzFailure::of(K::ChecksumVerificationFailed));
    const std::uint64_t next_offset = load_le64(start.data() + 12);
    const std::uint64_t next_size = load_le64(start.data() + 20);
    const std::uint32_t next_crc = load_le32(start.data() + 28);

    auto length = source.length();
    if (!length) return tl::unexpected(io_failure(options, length.error()));
    if (*length < kSevenzSignatureHeaderSize) return tl::unexpected(SevenzFailure::other("header is truncated"));
    const std::uint64_t data_size = *length - kSevenzSignatureHeaderSize;
    if (next_size == 0) return archive;  // an archive with no entries
    // In a 1032-byte source data_size is 1000, so offset 900 with size 100 just fits and size 101
    // is refused. The checked sum turns away values that would wrap around and seem to fit.
    const auto header_end = checked_add(next_offset, next_size);
    if (!header_end || *header_end > data_size)
        return tl::unexpected(SevenzFailure::other("the archive ends before its header"));
    if (next_size > kSevenzMaxHeaderSize) return tl::unexpected(SevenzFailure::other("header is too large"));

    std::vector<std::byte> header(static_cast<std::size_t>(next_size));  // present in the file: checked above
    if (auto pos = source.seek_to(kSevenzSignatureHeaderSize + next_offset); !pos)
        return tl::unexpected(io_failure(options, pos.error()));
    if (auto r = source.read_exact(header); !r) return tl::unexpected(io_failure(options, r.error()));
    if (crc_of(header) != next_crc) return tl::unexpected(SevenzFailure::of(K::NextHeaderCrcMismatch));

    // A pass uses up one layer. Three encoded layers leave the fourth pass for the plain header; a
    // fourth encoded layer is still decoded, but then the passes run out and the error after the
    // loop is returned.
    for (int level = 0; level < kMaxHeaderLevels; ++level) {
        ByteCursor cur(header);
        auto id = read_sevenz_number(cur);
        if (!id) return tl::unexpected(SevenzFailure::other("header is truncated"));
        if (*id == sevenz_id::kHeader) {
            if (auto parsed = parse_sevenz_header(cur, archive); !parsed) return tl::unexpected(parsed.error());
            if (auto placed = place_sevenz_packs(archive, data_size); !placed) return tl::unexpected(placed.error());
            return archive;
        }
        if (*id != sevenz_id::kEncodedHeader) return tl::unexpected(SevenzFailure::of(K::BadTerminatedHeader));
        auto streams = parse_sevenz_streams(cur);
        if (!streams) return tl::unexpected(streams.error());
        bool encrypted = false;
        auto decoded = decode_header_block(source, std::move(*streams), data_size, options, encrypted);
        // One encrypted layer is enough to mark the archive, whatever the layers inside it are.
        archive.header_encrypted = archive.header_encrypted || encrypted;
        if (!decoded) return tl::unexpected(decoded.error());
        // The cursor of this pass views the old bytes, so header is replaced last and the next
        // pass makes a new cursor.
        header = std::move(*decoded);
    }
    return tl::unexpected(SevenzFailure::other("too many nested headers"));
}

}  // namespace ravelbox
