#include "formats/sevenz/sevenz_block.h"

#include <algorithm>
#include <array>

#include "codecs/crc32.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

// The worker's source, shared by the packed streams of one block: each stream seeks only when
// another one moved the position since its last read.
struct SharedSource {
    SharedSource(ByteSource& src, const JobProgress* job) : source(src), progress(job) {}
    ByteSource& source;
    const JobProgress* progress = nullptr;
    std::uint64_t position = 0;
    bool known = false;
    std::optional<IoError> error;  // the first failure of the source itself
};

class PackReader final : public Reader {
public:
    PackReader(std::shared_ptr<SharedSource> shared, std::uint64_t offset, std::uint64_t size)
        : shared_(std::move(shared)), offset_(offset), remaining_(size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (shared_->progress && shared_->progress->cancelled()) return tl::unexpected(IoError::cancelled());
        if (remaining_ == 0 || buf.empty()) return 0;
        SharedSource& s = *shared_;
        if (!s.known || s.position != offset_) {
            auto pos = s.source.seek_to(offset_);
            if (!pos) return fail(pos.error());
            s.position = offset_;
            s.known = true;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        auto n = s.source.read(buf.first(want));
        if (!n) {
            s.known = false;
            return fail(n.error());
        }
        if (*n == 0) return fail(IoError::unexpected_eof("packed data ends early"));
        offset_ += *n;
        remaining_ -= *n;
        s.position = offset_;
        return n;
    }

private:
    IoResult<std::size_t> fail(IoError err) {
        if (!shared_->error) shared_->error = err;
        return tl::unexpected(std::move(err));
    }

    std::shared_ptr<SharedSource> shared_;
    std::uint64_t offset_;
    std::uint64_t remaining_;
};

IoError checksum_error() { return IoError::invalid_data("ChecksumVerificationFailed"); }
constexpr std::string_view kShortBlock = "decoded block size does not match its declared size";

// The block's output: exactly its declared size, the block CRC checked on the last byte.
class FolderOutput final : public Reader {
public:
    FolderOutput(std::unique_ptr<Reader> inner, std::uint64_t size, std::optional<std::uint32_t> crc)
        : inner_(std::move(inner)), remaining_(size), expected_(crc) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (remaining_ == 0 || buf.empty()) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        auto n = inner_->read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(IoError::message(IoKind::UnexpectedEof, std::string(kShortBlock)));
        remaining_ -= *n;
        if (expected_) {
            crc_ = crc32_update(crc_, buf.first(*n));
            if (remaining_ == 0 && crc_ != *expected_) return tl::unexpected(checksum_error());
        }
        return n;
    }

private:
    std::unique_ptr<Reader> inner_;
    std::uint64_t remaining_;
    std::optional<std::uint32_t> expected_;
    std::uint32_t crc_ = 0;
};

// Wires the coders of one block from its main output back to its packed streams.
class FolderBuilder {
public:
    FolderBuilder(const SevenzArchive& archive, const SevenzFolder& folder, std::shared_ptr<SharedSource> shared,
                  const SevenzDecodeOptions& options)
        : archive_(archive), folder_(folder), shared_(std::move(shared)), options_(options) {
        std::uint32_t in = 0, out = 0;
        for (const auto& c : folder_.coders) {
            in_base_.push_back(in);
            out_base_.push_back(out);
            in += c.num_in;
            out += c.num_out;
        }
    }

    SevenzResult<std::unique_ptr<Reader>> out_stream(std::uint32_t out, std::size_t depth) {
        // The graph was checked when parsed; the bound keeps a mistake from recursing without end.
        if (depth > folder_.coders.size() || out >= folder_.unpack_sizes.size())
            return tl::unexpected(SevenzFailure::other("coder graph loops"));
        const std::size_t c = coder_of_out(out);
        const SevenzCoder& coder = folder_.coders[c];
        if (coder.num_out != 1)
            return tl::unexpected(SevenzFailure::of(K::UnsupportedMethod, sevenz_method_name(coder)));
        SevenzResult<std::unique_ptr<Reader>> reader = tl::unexpected(SevenzFailure::other("no coder"));
        if (is_sevenz_lzma_filter(coder) || is_sevenz_lzma_coder(coder)) {
            reader = lzma_chain(c, depth);
        } else {
            std::vector<std::unique_ptr<Reader>> inputs;
            for (std::uint32_t k = 0; k < coder.num_in; ++k) {
                auto in = in_stream(in_base_[c] + k, depth);
                if (!in) return in;
                inputs.push_back(std::move(*in));
            }
            reader = make_sevenz_coder(coder, std::move(inputs), options_, folder_.unpack_sizes[out]);
        }
        if (!reader) return reader;
        return make_sevenz_sized_reader(std::move(*reader), folder_.unpack_sizes[out]);
    }

private:
    std::size_t coder_of_out(std::uint32_t out) const {
        std::size_t c = 0;
        while (c + 1 < out_base_.size() && out_base_[c + 1] <= out) ++c;
        return c;
    }

    std::optional<std::uint32_t> bound_out(std::uint32_t in) const {
        for (const auto& bp : folder_.bind_pairs)
            if (bp.in_index == in) return bp.out_index;
        return std::nullopt;
    }

    SevenzResult<std::unique_ptr<Reader>> in_stream(std::uint32_t in, std::size_t depth) {
        if (auto out = bound_out(in)) return out_stream(*out, depth + 1);
        for (std::size_t k = 0; k < folder_.packed_streams.size(); ++k) {
            if (folder_.packed_streams[k] != in) continue;
            const std::uint64_t index = folder_.first_pack_stream + k;
            if (index >= archive_.pack_sizes.size() || index >= archive_.pack_offsets.size())
                return tl::unexpected(SevenzFailure::other("block refers to a missing packed stream"));
            const std::uint64_t offset = archive_.pack_base + archive_.pack_offsets[index];
            return std::unique_ptr<Reader>(std::make_unique<PackReader>(shared_, offset, archive_.pack_sizes[index]));
        }
        return tl::unexpected(SevenzFailure::other("coder stream out of range"));
    }

    // A run of branch or delta filters and the LZMA coder behind them become one liblzma decoder.
    SevenzResult<std::unique_ptr<Reader>> lzma_chain(std::size_t c, std::size_t depth) {
        std::vector<const SevenzCoder*> filters;
        const SevenzCoder* last = nullptr;
        std::uint64_t last_size = 0;
        std::size_t cur = c;
        for (;;) {
            const SevenzCoder& coder = folder_.coders[cur];
            if (is_sevenz_lzma_coder(coder)) {
                last = &coder;
                last_size = folder_.unpack_sizes[out_base_[cur]];
                break;
            }
            filters.push_back(&coder);
            auto next_out = bound_out(in_base_[cur]);
            if (!next_out || filters.size() == 3) break;
            const std::size_t next = coder_of_out(*next_out);
            const SevenzCoder& n = folder_.coders[next];
            if (!is_sevenz_lzma_filter(n) && !is_sevenz_lzma_coder(n)) break;
            if (++depth > folder_.coders.size()) return tl::unexpected(SevenzFailure::other("coder graph loops"));
            cur = next;
        }
        auto input = in_stream(in_base_[cur], depth);
        if (!input) return input;
        return make_sevenz_lzma_chain(filters, last, last_size, std::move(*input), options_);
    }

    const SevenzArchive& archive_;
    const SevenzFolder& folder_;
    std::shared_ptr<SharedSource> shared_;
    const SevenzDecodeOptions& options_;
    std::vector<std::uint32_t> in_base_, out_base_;
};

// What a failed read of block data means, told apart by what failed.
SevenzFailure classify(const IoError& err, const SharedSource& shared, bool encrypted) {
    if (shared.progress && shared.progress->cancelled()) return SevenzFailure::of(K::Cancelled);
    if (shared.error && shared.error->kind() != IoKind::UnexpectedEof) return SevenzFailure::io_error(*shared.error);
    // Decrypting with a wrong key gives garbage that the coders or the CRC reject.
    if (encrypted) return SevenzFailure::of(K::WrongPassword);
    if (err.kind() == IoKind::InvalidData && err.text() == "ChecksumVerificationFailed")
        return SevenzFailure::of(K::ChecksumVerificationFailed);
    if (err.kind() == IoKind::UnexpectedEof) return SevenzFailure::other(std::string(kShortBlock));
    return SevenzFailure::other(err.text());
}

class FileReader final : public SevenzFileReader {
public:
    FileReader(Reader& block, const SharedSource& shared, bool encrypted, std::size_t index, const SevenzFile& file)
        : block_(block), shared_(shared), encrypted_(encrypted), index_(index), remaining_(file.size), expected_(file.crc) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_) return tl::unexpected(error_for_failure());
        if (remaining_ == 0 || buf.empty()) return 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        auto n = block_.read(buf.first(want));
        if (!n) {
            failure_ = classify(n.error(), shared_, encrypted_);
            return tl::unexpected(error_for_failure());
        }
        if (*n == 0) {
            failure_ = SevenzFailure::other(std::string(kShortBlock));
            return tl::unexpected(error_for_failure());
        }
        remaining_ -= *n;
        if (expected_) {
            crc_ = crc32_update(crc_, buf.first(*n));
            if (remaining_ == 0 && crc_ != *expected_) {
                failure_ = encrypted_ ? SevenzFailure::of(K::WrongPassword)
                                      : SevenzFailure::of(K::ChecksumVerificationFailed);
                return tl::unexpected(error_for_failure());
            }
        }
        return n;
    }

    const std::optional<SevenzFailure>& failure() const override { return failure_; }
    std::size_t file_index() const override { return index_; }

    // Reads what the caller left, so the block stays in step and the CRC is checked.
    bool drain() {
        std::array<std::byte, 64 * 1024> sink;
        while (remaining_ > 0 && !failure_) {
            auto n = read(sink);
            if (!n) return false;
        }
        return !failure_;
    }

private:
    IoError error_for_failure() const {
        if (failure_->kind == K::Cancelled) return IoError::cancelled();
        if (failure_->kind == K::Io && failure_->io) return *failure_->io;
        return IoError::invalid_data(render_sevenz_failure(*failure_));
    }

    Reader& block_;
    const SharedSource& shared_;
    bool encrypted_;
    std::size_t index_;
    std::uint64_t remaining_;
    std::optional<std::uint32_t> expected_;
    std::uint32_t crc_ = 0;
    std::optional<SevenzFailure> failure_;
};

SevenzResult<std::unique_ptr<Reader>> open_folder(const SevenzArchive& archive, std::size_t folder,
                                                  std::shared_ptr<SharedSource> shared,
                                                  const SevenzDecodeOptions& options, bool check_crc) {
    if (folder >= archive.folders.size()) return tl::unexpected(SevenzFailure::other("no such block"));
    const SevenzFolder& f = archive.folders[folder];
    FolderBuilder builder(archive, f, std::move(shared), options);
    auto main = builder.out_stream(f.main_out, 0);
    if (!main) return main;
    return std::unique_ptr<Reader>(
        std::make_unique<FolderOutput>(std::move(*main), f.unpack_size(), check_crc ? f.crc : std::nullopt));
}

}  // namespace

SevenzResult<std::unique_ptr<Reader>> open_sevenz_folder(const SevenzArchive& archive, std::size_t folder,
                                                         ByteSource& source, const SevenzDecodeOptions& options) {
    auto shared = std::make_shared<SharedSource>(source, options.progress);
    return open_folder(archive, folder, std::move(shared), options, true);
}

SevenzResult<void> decode_sevenz_block(const SevenzArchive& archive, std::size_t folder, ByteSource& source,
                                       const SevenzDecodeOptions& options, const SevenzFileCallback& on_file) {
    auto shared = std::make_shared<SharedSource>(source, options.progress);
    if (folder >= archive.folders.size()) return tl::unexpected(SevenzFailure::other("no such block"));
    // A block holding one file carries that file's CRC; checking it per file is enough.
    const SevenzFolder& f = archive.folders[folder];
    const std::size_t first = folder < archive.folder_first_file.size() ? archive.folder_first_file[folder]
                                                                        : archive.files.size();
    const bool file_checks_all = f.num_files == 1 && first < archive.files.size() && archive.files[first].crc == f.crc;
    auto block = open_folder(archive, folder, shared, options, !file_checks_all);
    if (!block) return tl::unexpected(block.error());
    const bool encrypted = archive.folders[folder].encrypted();
    std::size_t index = folder < archive.folder_first_file.size() ? archive.folder_first_file[folder] : archive.files.size();
    for (; index < archive.files.size(); ++index) {
        const SevenzFile& file = archive.files[index];
        if (!file.has_stream) continue;
        if (!file.folder || *file.folder != folder) break;
        FileReader reader(**block, *shared, encrypted, index, file);
        const SevenzAnswer answer = on_file(index, reader);
        if (reader.failure()) return tl::unexpected(*reader.failure());
        if (answer == SevenzAnswer::Fail) return tl::unexpected(SevenzFailure::of(K::Stopped));
        if (answer == SevenzAnswer::Stop) return {};
        if (!reader.drain()) return tl::unexpected(*reader.failure());
    }
    return {};
}

}  // namespace ravelbox
