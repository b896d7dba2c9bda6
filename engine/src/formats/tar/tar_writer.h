// Writing tar archives in the GNU form: numeric fields in octal, or base-256 from 8 GiB on, and
// names or link targets longer than 100 bytes in "././@LongLink" records ahead of their entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/writer.h"
#include "formats/tar/tar_fields.h"
#include "formats/write_input.h"
#include "ravelbox/error.h"

namespace ravelbox::tar {

using Header = std::array<std::byte, kBlockSize>;

inline constexpr char kTypeFile = '0';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeFolder = '5';

// The header of one item without its name, link name and checksum. Owner 0, no user or group
// names; the mode falls back to 0777 / 0755 / 0644 for links / folders / the rest, and a time that
// is missing or before 1970 becomes the current time.
Header tar_header(const CompressItem& item, char type, std::uint64_t size);

// The checksum field: the sum of all bytes with the field itself counted as spaces.
void fill_checksum(Header& header);

class TarWriter {
public:
    explicit TarWriter(Writer& out) : out_(out) {}

    // Puts the entry's path in its header. A path longer than the field is first written as a
    // record of its own, and the field keeps a prefix cut at a character boundary. Empty or
    // absolute paths, ".." components and NUL bytes are refused.
    IoResult<void> set_path(Header& header, std::string_view path);
    // The same for a link target, which may be absolute and climb with "..".
    IoResult<void> set_link_name(Header& header, std::string_view target);

    // Writes a header; `data_size` bytes of data must follow, then end_data().
    IoResult<void> write_header(const Header& header, std::uint64_t data_size = 0);
    IoResult<void> write_data(std::span<const std::byte> data);
    // Pads the data to a whole block; fails when fewer bytes came than the header announced.
    IoResult<void> end_data();
    // The end of the archive: two zero blocks.
    IoResult<void> finish();

private:
    IoResult<void> write_long_record(char type, std::string_view value);
    Writer& out_;
    std::uint64_t data_left_ = 0;
    std::uint64_t data_written_ = 0;
    bool in_data_ = false;
};

}  // namespace ravelbox::tar
