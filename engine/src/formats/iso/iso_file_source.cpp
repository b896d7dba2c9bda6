#include "formats/iso/iso_file_source.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "common/source.h"

namespace ravelbox {
namespace {

class ExtentSource final : public ByteSource {
public:
    ExtentSource(ByteSource& image, std::span<const IsoExtent> extents) : image_(image), extents_(extents) {
        ends_.reserve(extents.size());
        std::uint64_t end = 0;
        for (const IsoExtent& e : extents) {
            end = checked_add(end, e.length).value_or(UINT64_MAX);
            ends_.push_back(end);
        }
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty() || position_ >= total()) return std::size_t{0};
        // The extent holding the position; extents of length 0 end where they begin and are passed.
        const auto i = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), position_) - ends_.begin());
        const std::uint64_t start = ends_[i] - extents_[i].length;
        const auto offset = checked_add(extents_[i].offset, position_ - start);
        if (!offset) return tl::unexpected(IoError::unexpected_eof("the image is cut short"));
        if (auto moved = move_to(*offset); !moved) return tl::unexpected(moved.error());
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), ends_[i] - position_));
        auto n = image_.read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof("the image is cut short"));
        position_ += *n;
        return n;
    }

    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
        auto target = seek_target(position_, total(), whence, offset);
        if (target) position_ = *target;
        return target;
    }

    IoResult<std::uint64_t> position() override { return position_; }
    IoResult<std::uint64_t> length() override { return total(); }

private:
    std::uint64_t total() const { return ends_.empty() ? 0 : ends_.back(); }

    // Files are read in the order of their data, so the next bytes mostly lie at or a little
    // after the image's position: a move relative to it keeps what the image has buffered.
    IoResult<void> move_to(std::uint64_t offset) {
        auto at = image_.position();
        if (at && *at == offset) return {};
        if (at && offset > *at && offset - *at <= static_cast<std::uint64_t>(INT64_MAX)) {
            auto moved = image_.seek(SeekFrom::Current, static_cast<std::int64_t>(offset - *at));
            if (!moved) return tl::unexpected(moved.error());
            return {};
        }
        auto moved = image_.seek_to(offset);
        if (!moved) return tl::unexpected(moved.error());
        return {};
    }

    ByteSource& image_;
    std::span<const IsoExtent> extents_;
    std::vector<std::uint64_t> ends_;  // where each extent ends in the file's bytes
    std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> open_extent_source(ByteSource& image, std::span<const IsoExtent> extents) {
    return std::make_unique<ExtentSource>(image, extents);
}

}  // namespace ravelbox
