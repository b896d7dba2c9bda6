// LHA entry headers, levels 0 to 3, parsed from a forward stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ravelbox/error.h"
#include "common/reader.h"

namespace ravelbox {

struct LhaHeader {
    std::string method;  // the five bytes of the method identifier, such as "-lh5-"
    std::uint64_t compressed_size = 0;
    std::uint64_t original_size = 0;
    // The directory part (0xFF separators made "/") and the file name, joined by "/".
    std::string path;
    bool path_is_text = false;  // from the UTF-16 extensions: UTF-8 text, not code-page bytes
    // A folder from the UTF-16 extension, as UTF-8 text ending in "/", when the file name beside
    // it is only in code-page bytes: the whole path is this folder followed by `path`, the name.
    std::string text_folder;
    std::optional<std::int64_t> mtime;  // universal time
    std::optional<std::uint16_t> unix_mode;
    std::optional<std::uint16_t> crc;   // of the decoded data; some old level 0 headers lack it
    std::uint8_t level = 0;

    bool is_directory() const { return method == "-lhd-"; }
};

// Reads one header and its extension headers, taking exactly their bytes from `in`. Nothing at
// the end of the archive: the stream ends, or a zero byte stands where a header would begin.
// Failures carry the texts users see ("while parsing LHA header: ..."); a header cut short fails
// with UnexpectedEof "unexpected end of archive".
IoResult<std::optional<LhaHeader>> read_lha_header(Reader& in);

}  // namespace ravelbox
