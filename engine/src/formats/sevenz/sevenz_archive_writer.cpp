#include "formats/sevenz/sevenz_archive_writer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "formats/sevenz/sevenz_settings.h"
#include "formats/sevenz/sevenz_writer.h"

namespace ravelbox {
namespace {

// Seconds between 1601-01-01 and 1970-01-01, the two epochs.
constexpr std::uint64_t kFileTimeEpochGap = 11'644'473'600;

std::uint32_t attributes_of(const CompressItem& item) {
    std::uint32_t type = 0100000;
    std::uint32_t fallback = 0644;
    if (item.kind.is_folder()) type = 040000, fallback = 0755;
    else if (item.kind.link()) type = 0120000, fallback = 0777;
    const std::uint32_t mode = type | (item.mode ? *item.mode & 07777 : fallback);
    return mode << 16 | 0x8000 | (item.kind.is_folder() ? 0x10 : 0x20);
}

SevenzEntry entry_of(const CompressItem& item) {
    SevenzEntry entry;
    entry.name = item.name;
    entry.folder = item.kind.is_folder();
    if (item.mtime && *item.mtime >= 0)
        entry.mtime = (static_cast<std::uint64_t>(*item.mtime) + kFileTimeEpochGap) * 10'000'000;
    entry.attributes = attributes_of(item);
    return entry;
}

// A file's data, opened on its first read so that only one file is open at a time, through the
// reader every target shares: a link put in the file's place since the walk is not followed, and a
// file whose size changed is archived as it is now, with an issue that says so. A file that cannot
// be opened ends the job.
class FileSource final : public SevenzSource {
public:
    FileSource(WriteInput& input, const CompressItem& item) : input_(input), item_(item) {}
    IoResult<std::size_t> read(std::span<std::byte> buffer) override {
        JobProgress& progress = *input_.progress;
        if (progress.cancelled()) return tl::unexpected(IoError::cancelled());
        if (finished_) return 0;
        if (!reader_) {
            progress.set_current(item_.name);
            auto opened = open_input_file(input_, item_);
            if (!opened) return tl::unexpected(opened.error());
            reader_ = std::move(*opened);
        }
        auto n = input_reader_read_current(*reader_, buffer);
        if (n && *n == 0) {
            reader_.reset();
            finished_ = true;
            progress.add_files_done();
        }
        return n;
    }

private:
    WriteInput& input_;
    const CompressItem& item_;
    std::optional<InputReader> reader_;
    bool finished_ = false;
};

// A link's target text.
class BytesSource final : public SevenzSource {
public:
    explicit BytesSource(std::string text) : text_(std::move(text)) {}
    IoResult<std::size_t> read(std::span<std::byte> buffer) override {
        const std::size_t n = std::min({buffer.size(), text_.size() - pos_, std::size_t{4096}});
        std::memcpy(buffer.data(), text_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

Result<SevenzCipher> make_cipher(const Password& password) {
    SevenzCipher cipher;
    cipher.params.power = kSevenzWritePower;
    cipher.params.salt.resize(16);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(cipher.params.salt.data()), 16) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(cipher.params.iv.data()), 16) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(cipher.header_iv.data()), 16) != 1)
        return tl::unexpected(EngineError::other("the system's random source failed"));
    auto key = derive_sevenz_key(password, cipher.params);
    if (!key) return tl::unexpected(EngineError::other("cannot derive the encryption key"));
    cipher.key = *key;
    return cipher;
}

Result<void> write_sevenz(WriteInput& input, BufferedOutput& out) {
    const CompressOptions& options = *input.options;
    JobProgress& progress = *input.progress;
    // Room for the signature header, written last once the header's place is known.
    if (auto r = out.flush(); !r) return tl::unexpected(EngineError::io(r.error()));
    if (out.position() != 0) return tl::unexpected(EngineError::other("7z output does not start empty"));
    const std::array<std::byte, kSevenzSignatureHeaderSize> room{};
    if (auto r = out.write(room); !r) return tl::unexpected(EngineError::io(r.error()));

    SevenzWriter writer(out);
    if (input.password) {
        auto cipher = make_cipher(*input.password);
        if (!cipher) return tl::unexpected(cipher.error());
        writer.set_cipher(std::move(*cipher), options.encrypt_names);
    }
    if (options.level != CompressLevel::Store) {
        const auto settings = sevenz_lzma2_settings(options.level, input.total);
        SevenzLzma2 lzma2;
        lzma2.options = settings.options;
        lzma2.threads = settings.threads;
        lzma2.chunk_size = settings.chunk_size;
        writer.set_content(lzma2);
    }

    std::vector<std::pair<SevenzEntry, std::unique_ptr<SevenzSource>>> queued;
    for (const CompressItem& item : *input.items) {
        if (item.kind.is_folder()) {
            writer.add_empty(entry_of(item));
        } else if (item.kind.is_file() && item.size == 0) {
            writer.add_empty(entry_of(item));
            progress.add_files_done();
        } else if (item.kind.is_file()) {
            queued.emplace_back(entry_of(item), std::make_unique<FileSource>(input, item));
        } else if (const auto* link = item.kind.link()) {
            queued.emplace_back(entry_of(item), std::make_unique<BytesSource>(link->target));
            progress.add_files_done();
        }
    }
    if (auto r = writer.write_block(std::move(queued)); !r) return tl::unexpected(sevenz_write_error(r.error()));
    if (auto r = writer.finish(); !r) return tl::unexpected(sevenz_write_error(r.error()));
    return {};
}

constexpr std::array kSevenzTargets{CompressTarget::SevenZ};

}  // namespace

constinit const FormatWriter kSevenzFormatWriter{kSevenzTargets, /*takes_password=*/true, nullptr, write_sevenz};

}  // namespace ravelbox
