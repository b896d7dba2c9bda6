#include "formats/iso/iso_file_source.h"

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/source.h"

namespace ravelbox {
namespace {

std::vector<std::uint64_t> extent_ends(std::span<const IsoExtent> extents) {
    std::vector<std::uint64_t> ends;
    ends.reserve(extents.size());
    std::uint64_t end = 0;
    for (const IsoExtent& e : extents) {
        end = checked_add(end, e.length).value_or(UINT64_MAX);
        ends.push_back(end);
    }
    return ends;
}

class ExtentSource final : public PiecedSource {
public:
    ExtentSource(ByteSource& image, std::span<const IsoExtent> extents)
        : PiecedSource(extent_ends(extents)), image_(image), extents_(extents) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        const auto at = place();
        if (!at || buf.empty()) return std::size_t{0};
        const auto offset = checked_add(extents_[at->piece].offset, at->offset);
        if (!offset) return tl::unexpected(cut_short());
        if (auto moved = move_to(*offset); !moved) return tl::unexpected(moved.error());
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), at->left));
        auto n = image_.read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(cut_short());
        advance(*n);
        return n;
    }

private:
    static IoError cut_short() { return IoError::unexpected_eof("the image is cut short"); }

    // Files are read in the order of their data, so the next bytes mostly lie at or a little
    // after the image's position: a move relative to it keeps what the image has buffered.
    IoResult<void> move_to(std::uint64_t offset) {
        auto at = image_.position();
        if (at && *at == offset) return {};
        const bool ahead = at && offset > *at && offset - *at <= static_cast<std::uint64_t>(INT64_MAX);
        auto moved = ahead ? image_.seek(SeekFrom::Current, static_cast<std::int64_t>(offset - *at)) : image_.seek_to(offset);
        if (!moved) return tl::unexpected(moved.error());
        return {};
    }

    ByteSource& image_;
    std::span<const IsoExtent> extents_;
};

}  // namespace

std::unique_ptr<ByteSource> open_extent_source(ByteSource& image, std::span<const IsoExtent> extents) {
    return std::make_unique<ExtentSource>(image, extents);
}

}  // namespace ravelbox
