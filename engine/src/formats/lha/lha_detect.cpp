#include "formats/lha/lha_detect.h"


namespace ravelbox {

using namespace std::string_view_literals;

namespace detect_check {

Answer lha_header(const DetectInput& in) {
    // "-lh5-", "-lzs-" and so on at offset 2; the method letter at 5 varies.
    const auto h = in.header;
    if (h.size() >= 8 && h[2] == std::byte{'-'} && h[3] == std::byte{'l'} &&
        (h[4] == std::byte{'z'} || h[4] == std::byte{'h'}) && h[6] == std::byte{'-'})
        return found(ArchiveFormat::Lha);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
