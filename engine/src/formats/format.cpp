/*
 * Maps a compression to its lower-case short name, which format_display_name turns to upper case
 * for names such as TAR.GZ.
 */
#include "ravelbox/format.h"

namespace ravelbox {

std::string_view short_name(StreamCompression compression) {
    switch (compression) {
    case StreamCompression::Gzip: return "gz";
    case StreamCompression::Bzip2: return "bz2";
    case StreamCompression::Xz: return "xz";
    case StreamCompression::Zstd: return "zst";
    case StreamCompression::Lz4: return "lz4";
    case StreamCompression::Lzma: return "lzma";
    case StreamCompression::Brotli: return "br";
    }
    // With no default case above, a compiler can warn about an enumerator left out.
    return "";
}

}  // namespace ravelbox
