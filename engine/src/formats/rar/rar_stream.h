// The decoding of entries' data for the RAR layer: one unpacker per version and window, kept from
// file to file so that a solid archive is decoded as one stream. An entry the caller passes over
// in a solid archive is remembered and decoded into nothing only when a later file of the same
// stream is wanted; entries that no wanted file follows are never decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "codecs/rar/rar_unpack.h"
#include "common/reader.h"
#include "formats/rar/rar_parts.h"

namespace ravelbox::rar {

// What decoding one entry's data takes.
struct RarStreamEntry {
    std::vector<RarPart> parts;
    std::uint64_t unpacked_size = 0;
    std::uint64_t dictionary = 0;
    std::uint8_t unpack_version = 0;  // as the header gives it (5.x: 50 or 70)
    bool stored = false;
    bool solid = false;  // goes on from the file before it
    bool encrypted = false;
};

// The packed bytes of an entry, decrypted; a layer code when they cannot be had.
using PackedOpener = std::function<std::variant<std::unique_ptr<Reader>, int>(const RarStreamEntry&)>;
// Whether a window of this many bytes may be allocated; a layer code (ERAR_SUCCESS to go on).
using WindowCheck = std::function<int(std::uint64_t window)>;

class RarDecodeStream {
public:
    // `solid_archive`: every file shares the archive's stream, so the window is the dictionary.
    explicit RarDecodeStream(bool solid_archive) : solid_archive_(solid_archive) {}

    // An entry with data that the caller passed over. Past a bound on how many wait, those
    // waiting are decoded at once, so that memory stays bounded whatever the entry count.
    void skipped(RarStreamEntry entry, const PackedOpener& open, const WindowCheck& check);
    // The window the entry's decoder needs, as it is allocated (a power of two, at least the
    // window's floor): the dictionary in a solid archive, otherwise no more than the file's size.
    std::uint64_t window_for(const RarStreamEntry& entry) const;

    // Starts the entry's data: the passed-over files of its stream first. A layer code.
    int start(RarStreamEntry entry, const PackedOpener& open, const WindowCheck& check);
    // The next bytes of the started entry; `got` 0 at its end (its size is not checked here).
    int read(std::span<std::byte> out, std::size_t& got);

    // After ERAR_FEATURE_UNSUPPORTED: what is not decoded here. After ERAR_LARGE_DICT from a
    // decoder (a model whose size only the data gives): the memory it needs against the limit.
    const std::string& feature() const { return feature_; }

private:
    int begin(const RarStreamEntry& entry, const PackedOpener& open, const WindowCheck& check);
    int decode_passed_over(const PackedOpener& open, const WindowCheck& check);
    int finish_current();
    int code_of(const IoError& err, bool encrypted);

    bool solid_archive_;
    std::unique_ptr<Unpacker> unpacker_;
    std::optional<UnpackVersion> version_;
    std::uint64_t window_ = 0;
    std::unique_ptr<Reader> packed_;  // the current file's packed bytes, alive while it decodes
    bool stored_ = false;
    std::uint64_t stored_left_ = 0;
    bool unfinished_ = false;  // the unpacker is inside a file not yet read to its end
    bool current_encrypted_ = false;
    std::vector<RarStreamEntry> passed_over_;
    std::string feature_;
};

}  // namespace ravelbox::rar
