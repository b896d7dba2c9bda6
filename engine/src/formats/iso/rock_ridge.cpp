#include "formats/iso/rock_ridge.h"

#include <vector>

#include "common/bytes.h"
#include "formats/iso/iso_record.h"

namespace ravelbox {
namespace {

constexpr std::size_t kMaxContinuations = 8;
constexpr std::uint64_t kMaxContinuationBytes = 64 * 1024;

constexpr unsigned kNameCurrent = 0x02;
constexpr unsigned kNameParent = 0x04;
constexpr unsigned kLinkContinue = 0x01;
constexpr unsigned kLinkCurrent = 0x02;
constexpr unsigned kLinkParent = 0x04;
constexpr unsigned kLinkRoot = 0x08;
constexpr unsigned kTimeCreation = 0x01;
constexpr unsigned kTimeModify = 0x02;
constexpr unsigned kTimeLongForm = 0x80;

struct Continuation {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

bool is(std::span<const std::byte> entry, char a, char b) {
    return entry[0] == static_cast<std::byte>(a) && entry[1] == static_cast<std::byte>(b);
}

unsigned byte_at(std::span<const std::byte> bytes, std::size_t i) { return std::to_integer<unsigned>(bytes[i]); }

class Gatherer {
public:
    explicit Gatherer(RockRidge& out) : out_(out) {}

    // Parses one area; gives the continuation it names, if any.
    std::optional<Continuation> area(std::span<const std::byte> bytes) {
        std::optional<Continuation> next;
        std::size_t pos = 0;
        while (bytes.size() - pos >= 4) {
            const std::size_t length = byte_at(bytes, pos + 2);
            if (length < 4 || length > bytes.size() - pos) break;
            const auto entry = bytes.subspan(pos, length);
            pos += length;
            if (is(entry, 'S', 'T')) break;
            if (is(entry, 'C', 'E')) {
                if (length >= 24)
                    next = Continuation{load_le32(entry.data() + 4), load_le32(entry.data() + 12), load_le32(entry.data() + 20)};
            } else if (is(entry, 'C', 'L')) {
                if (length >= 8) out_.child = load_le32(entry.data() + 4);
            } else if (is(entry, 'N', 'M')) {
                name(entry);
            } else if (is(entry, 'P', 'X')) {
                if (length >= 8) out_.mode = load_le32(entry.data() + 4);
            } else if (is(entry, 'R', 'E')) {
                out_.relocated = true;
            } else if (is(entry, 'S', 'L')) {
                link(entry);
            } else if (is(entry, 'T', 'F')) {
                time(entry);
            } else if (is(entry, 'Z', 'F') || is(entry, 'Z', '2')) {
                if (auto field = parse_zisofs_field(entry)) out_.zisofs = field;
            }
        }
        return next;
    }

private:
    void name(std::span<const std::byte> entry) {
        if (entry.size() <= 4 || (byte_at(entry, 4) & (kNameCurrent | kNameParent)) != 0) return;
        std::string& name = out_.name ? *out_.name : out_.name.emplace();
        const auto part = as_chars(entry.subspan(5));
        if (name.size() + part.size() > kIsoMaxNameBytes) {
            out_.name_too_long = true;
            return;
        }
        name.append(part);
    }

    void link(std::span<const std::byte> entry) {
        if (entry.size() <= 4) return;
        std::string& target = out_.link ? *out_.link : out_.link.emplace();
        if (entry.size() < 7) return;
        std::size_t pos = 5;
        while (entry.size() - pos >= 2) {
            const unsigned flags = byte_at(entry, pos);
            const std::size_t length = byte_at(entry, pos + 1);
            if (length > entry.size() - pos - 2) break;
            const auto text = as_chars(entry.subspan(pos + 2, length));
            pos += 2 + length;
            if (!target.empty() && target.back() != '/' && !continued_) target.push_back('/');
            if (flags & kLinkRoot) target.push_back('/');
            else if (flags & kLinkCurrent) target.push_back('.');
            else if (flags & kLinkParent) target.append("..");
            else target.append(text);
            continued_ = (flags & kLinkContinue) != 0;
        }
    }

    void time(std::span<const std::byte> entry) {
        if (entry.size() <= 4) return;
        const unsigned flags = byte_at(entry, 4);
        if ((flags & kTimeModify) == 0) return;
        const std::size_t stamp = (flags & kTimeLongForm) ? 17 : 7;
        const std::size_t at = 5 + ((flags & kTimeCreation) ? stamp : 0);
        if (at + stamp > entry.size()) return;
        if (stamp == 17) out_.mtime = iso_long_time(entry.subspan(at).first<17>());
        else out_.mtime = iso_short_time(entry.subspan(at).first<7>());
    }

    RockRidge& out_;
    bool continued_ = false;  // the previous link component asked for no separator after it
};

}  // namespace

RockRidge parse_rock_ridge(ByteSource& source, std::span<const std::byte> system_use, std::size_t skip,
                           ContinuationBudget& budget) {
    RockRidge out;
    Gatherer gather(out);
    if (skip >= system_use.size()) return out;
    auto next = gather.area(system_use.subspan(skip));
    std::vector<std::byte> buffer;
    for (std::size_t followed = 0; next && followed < kMaxContinuations; ++followed) {
        const std::uint64_t length = std::min<std::uint64_t>(next->length, kMaxContinuationBytes);
        if (length > budget.left) break;
        budget.left -= length;
        const std::uint64_t at = static_cast<std::uint64_t>(next->block) * kIsoSectorSize + next->offset;
        if (!source.seek_to(at)) break;
        buffer.resize(static_cast<std::size_t>(length));
        if (!source.read_exact(buffer)) break;
        next = gather.area(buffer);
    }
    return out;
}

}  // namespace ravelbox
