// Writes a 7z archive into a buffered output: entries without data, one solid block holding the
// data of every other entry (COPY or LZMA2, optionally AES-256 after it), then the header,
// compressed with LZMA and optionally encrypted, and last the signature header at offset 0.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/buffered_output.h"
#include "crypto/sevenz_aes.h"
#include "formats/sevenz/sevenz_write_error.h"
#include "ravelbox/error.h"

namespace ravelbox {

inline constexpr std::uint64_t kSevenzSignatureHeaderSize = 32;

struct SevenzEntry {
    std::string name;  // UTF-8
    bool folder = false;
    // 100 ns units since 1601-01-01 UTC.
    std::optional<std::uint64_t> mtime;
    std::uint32_t attributes = 0;
};

// The data of one entry of the solid block, read in order; 0 ends it.
class SevenzSource {
public:
    virtual ~SevenzSource() = default;
    virtual IoResult<std::size_t> read(std::span<std::byte> buffer) = 0;
};

template <typename T>
using SevenzWriteResult = tl::expected<T, SevenzWriteFailure>;

// LZMA2 for the block; chunks of `chunk_size` on `threads` threads when there are two or more.
struct SevenzLzma2 {
    lzma_options_lzma options{};
    unsigned threads = 1;
    std::size_t chunk_size = 0;
};

// AES-256 for the block (and the header when asked): one key for the job, the block's IV in
// `params`, a fresh one for the header.
struct SevenzCipher {
    SevenzAesParams params;
    SevenzAesKey key;
    std::array<std::byte, 16> header_iv{};
};

class SevenzWriter {
public:
    // `out` stands at the end of the room left for the signature header.
    explicit SevenzWriter(BufferedOutput& out);
    ~SevenzWriter();
    SevenzWriter(const SevenzWriter&) = delete;
    SevenzWriter& operator=(const SevenzWriter&) = delete;

    // None: COPY.
    void set_content(std::optional<SevenzLzma2> lzma2) { lzma2_ = std::move(lzma2); }
    void set_cipher(std::optional<SevenzCipher> cipher, bool encrypt_header);

    void add_empty(SevenzEntry entry);
    // The one solid block: every source is read to its end, in order.
    SevenzWriteResult<void> write_block(std::vector<std::pair<SevenzEntry, std::unique_ptr<SevenzSource>>> entries);
    // Writes the header and then the signature header at offset 0.
    SevenzWriteResult<void> finish();

    struct File;
    struct Block;

private:
    BufferedOutput& out_;
    std::uint64_t base_;
    std::optional<SevenzLzma2> lzma2_;
    std::optional<SevenzCipher> cipher_;
    bool encrypt_header_ = false;
    std::vector<File> files_;
    std::unique_ptr<Block> block_;
};

// Unicode text as 7z stores names: UTF-16LE.
std::vector<std::byte> utf8_to_utf16le(std::string_view text);

}  // namespace ravelbox
