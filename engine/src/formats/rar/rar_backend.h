// Where the RAR layer gets decompressed data: unarr for a single 1.5-4.x archive (solid or not;
// it decodes some 4.x files whose checksums libarchive gets wrong), libarchive for 5.x and for
// 4.x volume sets, which unarr cannot read. Both are asked for entries by their place among the
// entries they report, so the layer's own headers and theirs stay in step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ravelbox::rar {

// One file of the archive as the decoder sees it: the archive's bytes begin at `offset`.
struct VolumeView {
    std::filesystem::path path;
    std::uint64_t offset = 0;
};

class DataBackend {
public:
    virtual ~DataBackend() = default;
    // Moves to the entry at `ordinal` among those this decoder reports (never backwards) and
    // checks that its size is `size`. A layer code.
    virtual int select(std::uint64_t ordinal, std::uint64_t size) = 0;
    // The next bytes of the selected entry; `got` 0 at its end. A layer code.
    virtual int read(std::span<std::byte> out, std::size_t& got) = 0;
    // Whether this decoder reports folder entries (unarr passes over them).
    virtual bool reports_folders() const = 0;
};

class VolumeBytes;

std::unique_ptr<DataBackend> open_unarr_backend(const VolumeView& volume, int& code);
// A single 4.x archive's decrypted view, copied into memory (up to 512 MiB).
std::unique_ptr<DataBackend> open_unarr_backend(const std::shared_ptr<VolumeBytes>& bytes, int& code);
// Whether unarr decodes the first `entries` file entries of a single 4.x view, each matching
// its checksum.
bool unarr_decodes(const std::shared_ptr<VolumeBytes>& view, std::size_t entries);
// Each volume's bytes as libarchive is to read them (the file, or a decrypted view of it).
std::unique_ptr<DataBackend> open_libarchive_backend(std::vector<std::shared_ptr<VolumeBytes>> volumes, int& code);

}  // namespace ravelbox::rar
