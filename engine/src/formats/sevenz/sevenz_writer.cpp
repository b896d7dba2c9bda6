/*
 * Writes a 7z archive in one forward pass, then goes back to fill in its 32-byte start. File data
 * runs through a compressor, and a cipher if one is set, into the output, while counting writers
 * collect the sizes the header needs. File records gather in one list; finishing turns that list
 * and the block's record into a header, sends it through the same kind of chain and describes the
 * result in a short encoded header. The cipher has to be set before the block is written, and
 * finishing comes last.
 */
#include "formats/sevenz/sevenz_writer.h"

#include <algorithm>

#include "codecs/crc32.h"
#include "codecs/lzma2_mt_encoder.h"
#include "codecs/method_table.h"
#include "common/bytes.h"
#include "formats/sevenz/sevenz_header.h"

namespace ravelbox {
namespace {

using namespace sevenz_id;

constexpr std::size_t kSourceRead = 4096;

SevenzWriteFailure io_failure(IoError err) { return SevenzWriteFailure{{}, std::move(err)}; }
// Keeps a wrapped IoError as such, so the job reports an I/O error and not mere text.
SevenzWriteFailure engine_failure(const EngineError& err) {
    if (err.io_error()) return io_failure(*err.io_error());
    return SevenzWriteFailure{err.text(), {}};
}

class HeaderBytes {
public:
    void byte(std::uint8_t v) { bytes.push_back(static_cast<std::byte>(v)); }
    void raw(std::span<const std::byte> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The format's variable-length number: the count of leading one bits of the first byte says
    // how many little-endian bytes follow; the rest of the first byte holds the highest bits.
    void number(std::uint64_t v) {
        // Finds the smallest extra for which v is below 2^(7 * (extra + 1)), as each added byte
        // gains seven value bits. The bound of 8 also keeps the shift below 64.
        int extra = 0;
        while (extra < 8 && v >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
        if (extra == 8) {
            byte(0xFF);
            u64(v);
            return;
        }
        // The mask sets as many leading one bits as there are extra bytes. For 0x1234 extra is 1,
        // the mask 0x80 and the high part 0x12, so the bytes are 92 34; the value 128 gives 80 80.
        const auto mask = static_cast<std::uint8_t>(0xFF00u >> extra);
        const auto high = static_cast<std::uint8_t>(extra == 0 ? v : v >> (8 * extra));
        byte(static_cast<std::uint8_t>(mask | high));
        for (int i = 0; i < extra; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Fills each byte from its highest bit down and pads the last one with zero bits: true, false,
    // true gives 0xA0.
    void bits(const std::vector<bool>& values) {
        std::uint8_t acc = 0;
        int filled = 0;
        for (bool v : values) {
            acc = static_cast<std::uint8_t>(acc | (v ? 0x80 >> filled : 0));
            if (++filled == 8) {
                byte(acc);
                acc = 0;
                filled = 0;
            }
        }
        if (filled > 0) byte(acc);
    }
    // A property record of the files list: id, size, content.
    void property(std::uint64_t id, const HeaderBytes& content) {
        // The size goes before the content and its own length varies, so callers build the content
        // in a separate HeaderBytes first.
        number(id);
        number(content.bytes.size());
        raw(content.bytes);
    }
    std::vector<std::byte> bytes;
};

// Passes data through and counts it, which tells how many bytes one stage handed to the next.
class CountingWriter final : public Writer {
public:
    explicit CountingWriter(Writer& out) : out_(out) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        count += data.size();
        return out_.write(data);
    }
    std::uint64_t count = 0;

private:
    Writer& out_;
};

struct Coder {
    std::vector<std::byte> id;
    std::vector<std::byte> props;
};

// The coder of a method row: its 7z id as the format spells ids, big-endian in as few bytes as
// hold it (one at least).
Coder coder_of(Method method, std::vector<std::byte> props) {
    const std::uint64_t id = method_info(method).sevenz_id;
    // Id 0x030101 goes out as 03 01 01, and id 0 as a single zero byte. The limit of 8 keeps the
    // shift below 64.
    int size = 1;
    while (size < 8 && (id >> (8 * size)) != 0) ++size;
    Coder coder{{}, std::move(props)};
    for (int i = size - 1; i >= 0; --i) coder.id.push_back(static_cast<std::byte>(id >> (8 * i)));
    return coder;
}

// A block of chained coders, each with one input and one output; coder 0 reads the packed stream
// and every later coder reads the output of the one before it.
struct FolderRecord {
    std::vector<Coder> coders;
    std::vector<std::uint64_t> unpack_sizes;  // per coder
    // Set for the header's block; the file block leaves it out and lists a CRC for each of its
    // files instead.
    std::optional<std::uint32_t> crc;
};

void write_folder(HeaderBytes& h, const FolderRecord& folder) {
    h.number(folder.coders.size());
    for (const auto& coder : folder.coders) {
        // The low bits hold the id's length and 0x20 announces properties, so a three-byte id with
        // properties gives 0x23.
        std::uint8_t flags = static_cast<std::uint8_t>(coder.id.size());
        if (!coder.props.empty()) flags |= 0x20;
        h.byte(flags);
        h.raw(coder.id);
        if (!coder.props.empty()) {
            h.number(coder.props.size());
            h.raw(coder.props);
        }
    }
    // The number of links isn't written, as it follows from the coder count. With two coders the
    // single pair is 1, 0; input 0 stays unlinked and is the packed stream.
    for (std::size_t i = 1; i < folder.coders.size(); ++i) {
        h.number(i);      // input of coder i
        h.number(i - 1);  // takes the output of coder i - 1
    }
}

// Pack info and the one folder of a block whose packed bytes start at `pack_pos`.
void write_streams(HeaderBytes& h, std::uint64_t pack_pos, std::uint64_t pack_size, const FolderRecord& folder) {
    h.number(kPackInfo);
    h.number(pack_pos);
    h.number(1);
    h.number(kSize);
    h.number(pack_size);
    h.number(kEnd);
    h.number(kUnpackInfo);
    h.number(kFolder);
    h.number(1);
    h.byte(0);  // not external
    write_folder(h, folder);
    h.number(kCodersUnpackSize);
    for (auto size : folder.unpack_sizes) h.number(size);
    if (folder.crc) {
        h.number(kCrc);
        h.byte(1);
        h.u32(*folder.crc);
    }
    // Closes the unpack info only. The caller ends the streams info, after the substream records
    // if it has them.
    h.number(kEnd);
}

Coder aes_coder(const SevenzAesParams& params) { return coder_of(Method::SevenzAes, sevenz_aes_properties(params)); }

std::vector<std::byte> lzma_props(const lzma_options_lzma& o) {
    std::vector<std::byte> props;
    // With lc 3, lp 0 and pb 2 this is (2 * 5 + 0) * 9 + 3 = 93, or 0x5D. The dictionary size
    // follows in four little-endian bytes.
    props.push_back(static_cast<std::byte>((o.pb * 5 + o.lp) * 9 + o.lc));
    for (int i = 0; i < 4; ++i) props.push_back(static_cast<std::byte>(o.dict_size >> (8 * i)));
    return props;
}

// LZMA (the first form) over the whole header, as readers expect the header compressed: the
// dictionary is the smallest power of two from 64 KiB that holds it, up to 16 MiB.
lzma_options_lzma header_options(std::size_t header_size) {
    lzma_options_lzma opts{};
    lzma_lzma_preset(&opts, 6);
    std::uint32_t dict = 1 << 16;
    while (dict < header_size && dict < (1u << 24)) dict <<= 1;
    opts.dict_size = dict;
    return opts;
}

}  // namespace

struct SevenzWriter::File {
    SevenzEntry entry;
    // Tells files whose data is in the block from empty files and directories, which get no size
    // or CRC in the header.
    bool has_stream = false;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

struct SevenzWriter::Block {
    FolderRecord folder;
    std::uint64_t pack_size = 0;
};

std::vector<std::byte> utf8_to_utf16le(std::string_view text) {
    std::vector<std::byte> out;
    // An upper bound: one UTF-8 byte yields at most one 16-bit unit.
    out.reserve(text.size() * 2);
    auto unit = [&](char32_t u) {
        out.push_back(static_cast<std::byte>(u & 0xFF));
        out.push_back(static_cast<std::byte>(u >> 8 & 0xFF));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte; 0 marks a byte that can't start a sequence, such as
        // a stray continuation byte.
        int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (b & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
            // Steps over one byte only, so decoding can resume at the next lead byte; a name
            // ending in the cut-off sequence E2 82 gets two U+FFFD.
            len = 1;
        }
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// The output must already stand at least 32 bytes in: base_ is where the packed data begins, and
// finish() writes the signature header into the space just before it.
SevenzWriter::SevenzWriter(BufferedOutput& out) : out_(out), base_(out.position()) {}
SevenzWriter::~SevenzWriter() = default;

void SevenzWriter::set_cipher(std::optional<SevenzCipher> cipher, bool encrypt_header) {
    cipher_ = std::move(cipher);
    // Stays false without a cipher, because finish() dereferences cipher_ whenever this flag is
    // set.
    encrypt_header_ = cipher_ && encrypt_header;
}

void SevenzWriter::add_empty(SevenzEntry entry) { files_.push_back(File{std::move(entry), false, 0, 0}); }

SevenzWriteResult<void> SevenzWriter::write_block(
    std::vector<std::pair<SevenzEntry, std::unique_ptr<SevenzSource>>> entries) {
    if (entries.empty()) return {};
    if (block_) return tl::unexpected(SevenzWriteFailure{"only one solid block is written", {}});
    // The chain is built from the output back: packed, cipher, between, compressor. Later objects
    // write into earlier ones, so this order of declaration destroys a writer before its target.
    CountingWriter packed(out_);
    std::unique_ptr<StreamEncoder> cipher;
    std::optional<CountingWriter> between;  // the compressor's output, before encryption
    Writer* compressor_out = &packed;
    if (cipher_) {
        auto made = make_sevenz_aes_encoder(packed, cipher_->key, cipher_->params.iv);
        if (!made) return tl::unexpected(io_failure(made.error()));
        cipher = std::move(*made);
        between.emplace(*cipher);
        compressor_out = &*between;
    }
    std::unique_ptr<StreamEncoder> compressor;
    Coder content;
    if (lzma2_) {
        const SevenzCoderParams params{lzma2_->options, lzma2_->chunk_size, lzma2_->threads};
        auto made = open_sevenz_encoder(method_info(Method::Lzma2), *compressor_out, params);
        if (!made) return tl::unexpected(io_failure(made.error()));
        compressor = std::move(*made);
        content = coder_of(Method::Lzma2, {std::byte{lzma2_dictionary_property(lzma2_->options.dict_size)}});
    } else {
        auto made = open_method_encoder(method_info(Method::Copy), *compressor_out);
        if (!made) return tl::unexpected(engine_failure(made.error()));
        compressor = std::move(*made);
        content = coder_of(Method::Copy, {});
    }

    std::array<std::byte, kSourceRead> buffer{};
    std::uint64_t total = 0;
    for (auto& [entry, source] : entries) {
        File file{std::move(entry), true, 0, 0};
        for (;;) {
            auto n = source->read(buffer);
            if (!n) return tl::unexpected(io_failure(n.error()));
            if (*n == 0) break;
            const auto piece = std::span(buffer).first(*n);
            file.crc = crc32_update(file.crc, piece);
            file.size += *n;
            if (auto r = compressor->write(piece); !r) return tl::unexpected(io_failure(r.error()));
        }
        total += file.size;
        // Frees the source as soon as it is read out, so that drained sources aren't held until
        // the block ends.
        source.reset();
        files_.push_back(std::move(file));
    }
    // The compressor's last bytes go into the cipher, so the compressor has to finish first; the
    // counts used below are final only after both.
    if (auto r = compressor->finish(); !r) return tl::unexpected(io_failure(r.error()));
    if (cipher)
        if (auto r = cipher->finish(); !r) return tl::unexpected(io_failure(r.error()));

    block_ = std::make_unique<Block>();
    if (cipher_) {
        // Coders stand in the order a reader applies them: decryption, then decompression. If
        // 10,000 bytes compress to 3,001, the sizes are 3001 and 10000, while pack_size also
        // includes the cipher's padding.
        block_->folder.coders = {aes_coder(cipher_->params), std::move(content)};
        block_->folder.unpack_sizes = {between->count, total};
    } else {
        block_->folder.coders = {std::move(content)};
        block_->folder.unpack_sizes = {total};
    }
    block_->pack_size = packed.count;
    return {};
}

SevenzWriteResult<void> SevenzWriter::finish() {
    HeaderBytes h;
    if (!files_.empty()) {
        h.number(kHeader);
        if (block_) {
            h.number(kMainStreamsInfo);
            write_streams(h, 0, block_->pack_size, block_->folder);
            h.number(kSubStreamsInfo);
            std::vector<const File*> streams;
            for (const auto& f : files_)
                if (f.has_stream) streams.push_back(&f);
            h.number(kNumUnpackStream);
            h.number(streams.size());
            // The last size is left out because a reader gets it by subtraction: for 10, 20 and 30
            // it reads 10 and 20, and takes 30 from the block's 60.
            if (streams.size() > 1) {
                h.number(kSize);
                for (std::size_t i = 0; i + 1 < streams.size(); ++i) h.number(streams[i]->size);
            }
            h.number(kCrc);
            // Says that all CRCs are defined. They follow in files_ order, which is the order the
            // data went into the block.
            h.byte(1);
            for (const auto* f : streams) h.u32(f->crc);
            h.number(kEnd);
            h.number(kEnd);
        }
        h.number(kFilesInfo);
        h.number(files_.size());
        // This list has a bit for every file, while empty_file has one just for files without a
        // stream. A file with data, a directory and an empty file give the bytes 0x60 and 0x40.
        std::vector<bool> empty_stream;
        std::vector<bool> empty_file;
        for (const auto& f : files_) {
            empty_stream.push_back(!f.has_stream);
            if (!f.has_stream) empty_file.push_back(!f.entry.folder);
        }
        if (std::find(empty_stream.begin(), empty_stream.end(), true) != empty_stream.end()) {
            HeaderBytes p;
            p.bits(empty_stream);
            h.property(kEmptyStream, p);
            if (std::find(empty_file.begin(), empty_file.end(), true) != empty_file.end()) {
                HeaderBytes q;
                q.bits(empty_file);
                h.property(kEmptyFile, q);
            }
        }
        {
            HeaderBytes p;
            p.byte(0);  // not external
            for (const auto& f : files_) {
                p.raw(utf8_to_utf16le(f.entry.name));
                // A zero UTF-16 unit ends the name.
                p.byte(0);
                p.byte(0);
            }
            h.property(kName, p);
        }
        const bool any_time = std::any_of(files_.begin(), files_.end(), [](const File& f) { return f.entry.mtime.has_value(); });
        if (any_time) {
            HeaderBytes p;
            // Flag 1 says that all files have a time. Otherwise a bit list tells which do, and the
            // times that follow skip the others.
            const bool all = std::all_of(files_.begin(), files_.end(), [](const File& f) { return f.entry.mtime.has_value(); });
            p.byte(all ? 1 : 0);
            if (!all) {
                std::vector<bool> defined;
                for (const auto& f : files_) defined.push_back(f.entry.mtime.has_value());
                p.bits(defined);
            }
            p.byte(0);  // not external
            for (const auto& f : files_)
                if (f.entry.mtime) p.u64(*f.entry.mtime);
            h.property(kMTime, p);
        }
        {
            HeaderBytes p;
            p.byte(1);  // all defined
            p.byte(0);  // not external
            for (const auto& f : files_) p.u32(f.entry.attributes);
            h.property(kWinAttributes, p);
        }
        // Closes the files info; the next one closes the header.
        h.number(kEnd);
        h.number(kEnd);
    }

    std::vector<std::byte> next_header;
    if (!h.bytes.empty()) {
        // The header goes out compressed (and encrypted when asked) as a block of its own, which a
        // small "encoded header" record then describes.
        const std::uint64_t header_pack_pos = out_.position() - base_;
        const SevenzCoderParams header{header_options(h.bytes.size())};
        FolderRecord folder;
        Coder lzma = coder_of(Method::Lzma, lzma_props(header.options));
        CountingWriter packed(out_);
        std::unique_ptr<StreamEncoder> cipher;
        std::optional<CountingWriter> between;  // the compressed header, before encryption
        Writer* compressor_out = &packed;
        SevenzAesParams params;
        if (encrypt_header_) {
            // The header uses the same key with its own iv. The coder record has to name that iv,
            // so it is changed in a copy of the parameters.
            params = cipher_->params;
            params.iv = cipher_->header_iv;
            auto made = make_sevenz_aes_encoder(packed, cipher_->key, params.iv);
            if (!made) return tl::unexpected(io_failure(made.error()));
            cipher = std::move(*made);
            between.emplace(*cipher);
            compressor_out = &*between;
        }
        auto compressor = open_sevenz_encoder(method_info(Method::Lzma), *compressor_out, header);
        if (!compressor) return tl::unexpected(io_failure(compressor.error()));
        if (auto r = (*compressor)->write(h.bytes); !r) return tl::unexpected(io_failure(r.error()));
        if (auto r = (*compressor)->finish(); !r) return tl::unexpected(io_failure(r.error()));
        if (cipher) {
            if (auto r = cipher->finish(); !r) return tl::unexpected(io_failure(r.error()));
            folder.coders = {aes_coder(params), std::move(lzma)};
            folder.unpack_sizes = {between->count, h.bytes.size()};
        } else {
            folder.coders = {std::move(lzma)};
            folder.unpack_sizes = {h.bytes.size()};
        }
        // Taken over the plain header bytes, so it checks the decoded result.
        folder.crc = crc32_update(0, h.bytes);
        HeaderBytes encoded;
        encoded.number(kEncodedHeader);
        write_streams(encoded, header_pack_pos, packed.count, folder);
        encoded.number(kEnd);
        next_header = std::move(encoded.bytes);
    }

    // With no files nothing was built: the write is empty and the offset, size and CRC come out as
    // 0, which read_sevenz_archive takes for an archive without entries.
    const std::uint64_t next_offset = out_.position() - base_;
    if (auto r = out_.write(next_header); !r) return tl::unexpected(io_failure(r.error()));
    // Built first because the start holds a CRC over these 20 bytes.
    HeaderBytes tail;
    tail.u64(next_header.empty() ? 0 : next_offset);
    tail.u64(next_header.size());
    tail.u32(crc32_update(0, next_header));
    HeaderBytes start;
    for (std::uint8_t b : {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04}) start.byte(b);
    start.u32(crc32_update(0, tail.bytes));
    start.raw(tail.bytes);
    // The 8 + 4 + 20 bytes exactly fill the 32 before base_. They go out last because the
    // position, size and CRC of the next header are known only now.
    if (auto r = out_.write_at(base_ - kSevenzSignatureHeaderSize, start.bytes); !r)
        return tl::unexpected(io_failure(r.error()));
    return {};
}

}  // namespace ravelbox
