#include "formats/sevenz/sevenz_header.h"

#include <algorithm>

namespace ravelbox {
namespace {

using K = SevenzFailure::Kind;

SevenzFailure truncated() { return SevenzFailure::other("header is truncated"); }
SevenzFailure bad(std::string text) { return SevenzFailure::other(std::move(text)); }

template <typename T>
using R = SevenzResult<T>;

R<std::uint64_t> number(ByteCursor& cur) {
    auto n = read_sevenz_number(cur);
    if (!n) return tl::unexpected(truncated());
    return *n;
}

R<std::uint8_t> byte(ByteCursor& cur) {
    auto b = cur.u8();
    if (!b) return tl::unexpected(truncated());
    return *b;
}

// A count read from the header, checked against a limit and against the bytes left: each counted
// item takes at least `min_bits` bits of header, so a count the data cannot hold is refused before
// anything is sized by it.
R<std::uint64_t> count(ByteCursor& cur, std::uint64_t limit, std::uint64_t min_bits, const char* what) {
    auto n = number(cur);
    if (!n) return n;
    if (*n > limit) return tl::unexpected(bad(std::string("too many ") + what));
    if (min_bits > 0 && *n > cur.remaining() * 8 / min_bits) return tl::unexpected(truncated());
    return *n;
}

R<std::vector<bool>> bits(ByteCursor& cur, std::uint64_t n) {
    const std::uint64_t bytes = n / 8 + (n % 8 != 0);
    if (bytes > cur.remaining()) return tl::unexpected(truncated());
    auto data = cur.take(static_cast<std::size_t>(bytes));
    std::vector<bool> out(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (std::to_integer<unsigned>((*data)[i / 8]) & (0x80u >> (i % 8))) != 0;
    return out;
}

// "all defined" byte, or a bit per item.
R<std::vector<bool>> defined_bits(ByteCursor& cur, std::uint64_t n) {
    auto all = byte(cur);
    if (!all) return tl::unexpected(all.error());
    if (*all != 0) return std::vector<bool>(static_cast<std::size_t>(n), true);
    return bits(cur, n);
}

R<std::vector<std::optional<std::uint32_t>>> digests(ByteCursor& cur, std::uint64_t n) {
    auto defined = defined_bits(cur, n);
    if (!defined) return tl::unexpected(defined.error());
    std::vector<std::optional<std::uint32_t>> out(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!(*defined)[i]) continue;
        auto crc = cur.u32le();
        if (!crc) return tl::unexpected(truncated());
        out[i] = *crc;
    }
    return out;
}

R<void> skip_data(ByteCursor& cur) {
    auto size = number(cur);
    if (!size) return tl::unexpected(size.error());
    if (*size > cur.remaining() || !cur.skip(static_cast<std::size_t>(*size))) return tl::unexpected(truncated());
    return {};
}

R<void> parse_pack_info(ByteCursor& cur, SevenzStreams& out) {
    auto pos = number(cur);
    if (!pos) return tl::unexpected(pos.error());
    out.pack_pos = *pos;
    auto n = count(cur, kSevenzMaxFolders * kSevenzMaxStreams, 8, "packed streams");
    if (!n) return tl::unexpected(n.error());
    auto id = number(cur);
    if (!id) return tl::unexpected(id.error());
    if (*id != sevenz_id::kSize) return tl::unexpected(SevenzFailure::of(K::BadTerminatedPackInfo));
    out.pack_sizes.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto size = number(cur);
        if (!size) return tl::unexpected(size.error());
        out.pack_sizes.push_back(*size);
    }
    for (;;) {
        auto next = number(cur);
        if (!next) return tl::unexpected(next.error());
        if (*next == sevenz_id::kEnd) return {};
        if (*next == sevenz_id::kCrc) {
            // Packed-stream CRCs are optional and unused: the unpacked data carries its own.
            auto crcs = digests(cur, *n);
            if (!crcs) return tl::unexpected(crcs.error());
            continue;
        }
        if (auto skipped = skip_data(cur); !skipped) return tl::unexpected(SevenzFailure::of(K::BadTerminatedPackInfo));
    }
}

// Follows the block's graph from its main output; every coder must be reached exactly once, so
// a loop, a shared stream or a stray coder is refused here instead of when decoding.
R<void> check_folder_graph(const SevenzFolder& folder, std::uint32_t in_total) {
    std::vector<std::uint32_t> in_base, out_base;
    std::uint32_t in_sum = 0, out_sum = 0;
    for (const auto& c : folder.coders) {
        in_base.push_back(in_sum);
        out_base.push_back(out_sum);
        in_sum += c.num_in;
        out_sum += c.num_out;
    }
    auto coder_of_out = [&](std::uint32_t out) {
        std::size_t c = 0;
        while (c + 1 < folder.coders.size() && out_base[c + 1] <= out) ++c;
        return c;
    };
    std::vector<bool> visited(folder.coders.size(), false);
    std::vector<std::uint32_t> pending{folder.main_out};
    std::size_t steps = 0;
    while (!pending.empty()) {
        const std::uint32_t out = pending.back();
        pending.pop_back();
        const std::size_t c = coder_of_out(out);
        if (visited[c] || ++steps > folder.coders.size()) return tl::unexpected(bad("coder graph loops"));
        visited[c] = true;
        for (std::uint32_t k = 0; k < folder.coders[c].num_in; ++k) {
            const std::uint32_t in = in_base[c] + k;
            if (in >= in_total) return tl::unexpected(bad("coder stream out of range"));
            for (const auto& bp : folder.bind_pairs)
                if (bp.in_index == in) pending.push_back(bp.out_index);
        }
    }
    if (std::find(visited.begin(), visited.end(), false) != visited.end())
        return tl::unexpected(bad("coder not connected"));
    return {};
}

R<SevenzFolder> parse_folder(ByteCursor& cur) {
    SevenzFolder folder;
    auto num_coders = number(cur);
    if (!num_coders) return tl::unexpected(num_coders.error());
    if (*num_coders == 0 || *num_coders > kSevenzMaxCoders) return tl::unexpected(bad("bad number of coders"));
    std::uint32_t in_total = 0, out_total = 0;
    for (std::uint64_t i = 0; i < *num_coders; ++i) {
        auto flags = byte(cur);
        if (!flags) return tl::unexpected(flags.error());
        SevenzCoder coder;
        coder.id_size = *flags & 0x0F;
        if (coder.id_size > 8) return tl::unexpected(SevenzFailure::of(K::Unsupported, "method identifier too long"));
        if (*flags & 0x80) return tl::unexpected(SevenzFailure::of(K::Unsupported, "alternative coder methods"));
        auto id = cur.take(coder.id_size);
        if (!id) return tl::unexpected(truncated());
        for (std::byte b : *id) coder.method = coder.method << 8 | std::to_integer<std::uint64_t>(b);
        if (*flags & 0x10) {
            auto in = number(cur);
            if (!in) return tl::unexpected(in.error());
            auto out = number(cur);
            if (!out) return tl::unexpected(out.error());
            if (*in == 0 || *in > kSevenzMaxStreams || *out == 0 || *out > kSevenzMaxStreams)
                return tl::unexpected(bad("bad number of coder streams"));
            coder.num_in = static_cast<std::uint32_t>(*in);
            coder.num_out = static_cast<std::uint32_t>(*out);
        }
        if (*flags & 0x20) {
            auto size = number(cur);
            if (!size) return tl::unexpected(size.error());
            if (*size > cur.remaining()) return tl::unexpected(truncated());
            auto props = cur.take(static_cast<std::size_t>(*size));
            coder.props.assign(props->begin(), props->end());
        }
        in_total += coder.num_in;
        out_total += coder.num_out;
        if (in_total > kSevenzMaxStreams || out_total > kSevenzMaxStreams)
            return tl::unexpected(bad("bad number of coder streams"));
        folder.coders.push_back(std::move(coder));
    }
    const std::uint32_t num_bind = out_total - 1;
    if (in_total < num_bind + 1) return tl::unexpected(bad("block has no packed stream"));
    std::vector<bool> in_bound(in_total, false), out_bound(out_total, false);
    for (std::uint32_t i = 0; i < num_bind; ++i) {
        auto in = number(cur);
        if (!in) return tl::unexpected(in.error());
        auto out = number(cur);
        if (!out) return tl::unexpected(out.error());
        if (*in >= in_total || *out >= out_total) return tl::unexpected(bad("coder stream out of range"));
        if (in_bound[*in] || out_bound[*out]) return tl::unexpected(bad("coder stream bound twice"));
        in_bound[*in] = true;
        out_bound[*out] = true;
        folder.bind_pairs.push_back({static_cast<std::uint32_t>(*in), static_cast<std::uint32_t>(*out)});
    }
    const std::uint32_t num_packed = in_total - num_bind;
    if (num_packed == 1) {
        for (std::uint32_t i = 0; i < in_total; ++i)
            if (!in_bound[i]) {
                folder.packed_streams.push_back(i);
                break;
            }
    } else {
        for (std::uint32_t i = 0; i < num_packed; ++i) {
            auto in = number(cur);
            if (!in) return tl::unexpected(in.error());
            if (*in >= in_total || in_bound[*in]) return tl::unexpected(bad("coder stream out of range"));
            in_bound[*in] = true;
            folder.packed_streams.push_back(static_cast<std::uint32_t>(*in));
        }
    }
    if (folder.packed_streams.size() != num_packed) return tl::unexpected(bad("coder stream out of range"));
    for (std::uint32_t o = 0; o < out_total; ++o)
        if (!out_bound[o]) {
            folder.main_out = o;
            break;
        }
    if (auto graph = check_folder_graph(folder, in_total); !graph) return tl::unexpected(graph.error());
    folder.unpack_sizes.resize(out_total);
    return folder;
}

R<void> parse_unpack_info(ByteCursor& cur, SevenzStreams& out) {
    auto id = number(cur);
    if (!id) return tl::unexpected(id.error());
    if (*id != sevenz_id::kFolder) return tl::unexpected(SevenzFailure::of(K::BadTerminatedUnpackInfo));
    auto n = count(cur, kSevenzMaxFolders, 16, "blocks");
    if (!n) return tl::unexpected(n.error());
    auto external = byte(cur);
    if (!external) return tl::unexpected(external.error());
    if (*external != 0) return tl::unexpected(SevenzFailure::of(K::ExternalUnsupported));
    out.folders.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto folder = parse_folder(cur);
        if (!folder) return tl::unexpected(folder.error());
        out.folders.push_back(std::move(*folder));
    }
    id = number(cur);
    if (!id) return tl::unexpected(id.error());
    if (*id != sevenz_id::kCodersUnpackSize) return tl::unexpected(SevenzFailure::of(K::BadTerminatedUnpackInfo));
    for (auto& folder : out.folders)
        for (auto& size : folder.unpack_sizes) {
            auto v = number(cur);
            if (!v) return tl::unexpected(v.error());
            size = *v;
        }
    for (;;) {
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
        if (*id == sevenz_id::kEnd) return {};
        if (*id == sevenz_id::kCrc) {
            auto crcs = digests(cur, out.folders.size());
            if (!crcs) return tl::unexpected(crcs.error());
            for (std::size_t i = 0; i < out.folders.size(); ++i) out.folders[i].crc = (*crcs)[i];
            continue;
        }
        if (auto skipped = skip_data(cur); !skipped)
            return tl::unexpected(SevenzFailure::of(K::BadTerminatedUnpackInfo));
    }
}

R<void> parse_substreams(ByteCursor& cur, SevenzStreams& out) {
    for (auto& folder : out.folders) folder.num_files = 1;
    auto id = number(cur);
    if (!id) return tl::unexpected(id.error());
    std::uint64_t total = out.folders.size();
    if (*id == sevenz_id::kNumUnpackStream) {
        total = 0;
        for (auto& folder : out.folders) {
            auto n = number(cur);
            if (!n) return tl::unexpected(n.error());
            // Every file past the first of a block needs a size byte, so the header bounds them.
            if (*n > kSevenzMaxFiles || *n > cur.remaining() + 1) return tl::unexpected(bad("too many files"));
            folder.num_files = *n;
            total += *n;
            if (total > kSevenzMaxFiles) return tl::unexpected(bad("too many files"));
        }
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    const bool have_sizes = *id == sevenz_id::kSize;
    for (const auto& folder : out.folders) {
        if (folder.num_files == 0) continue;
        std::uint64_t sum = 0;
        if (folder.num_files > 1 && !have_sizes) return tl::unexpected(SevenzFailure::of(K::BadTerminatedSubStreamsInfo));
        for (std::uint64_t j = 1; j < folder.num_files; ++j) {
            auto size = number(cur);
            if (!size) return tl::unexpected(size.error());
            auto s = checked_add(sum, *size);
            if (!s) return tl::unexpected(bad("file sizes exceed their block"));
            sum = *s;
            out.sub_sizes.push_back(*size);
        }
        if (sum > folder.unpack_size()) return tl::unexpected(bad("file sizes exceed their block"));
        out.sub_sizes.push_back(folder.unpack_size() - sum);
    }
    if (have_sizes) {
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    // A block holding one file with a block CRC gives that file its CRC; the others are listed.
    std::uint64_t unknown = 0;
    for (const auto& folder : out.folders)
        if (!(folder.num_files == 1 && folder.crc)) unknown += folder.num_files;
    out.sub_crcs.assign(out.sub_sizes.size(), std::nullopt);
    {
        std::size_t k = 0;
        for (const auto& folder : out.folders) {
            if (folder.num_files == 1 && folder.crc) out.sub_crcs[k] = folder.crc;
            k += static_cast<std::size_t>(folder.num_files);
        }
    }
    for (;;) {
        if (*id == sevenz_id::kEnd) return {};
        if (*id == sevenz_id::kCrc) {
            if (unknown > cur.remaining() * 8) return tl::unexpected(truncated());
            auto crcs = digests(cur, unknown);
            if (!crcs) return tl::unexpected(crcs.error());
            std::size_t k = 0, u = 0;
            for (const auto& folder : out.folders) {
                if (folder.num_files == 1 && folder.crc) {
                    ++k;
                    continue;
                }
                for (std::uint64_t j = 0; j < folder.num_files; ++j) out.sub_crcs[k++] = (*crcs)[u++];
            }
        } else if (auto skipped = skip_data(cur); !skipped) {
            return tl::unexpected(SevenzFailure::of(K::BadTerminatedSubStreamsInfo));
        }
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

R<void> parse_names(ByteCursor& cur, std::vector<SevenzFile>& files) {
    auto external = byte(cur);
    if (!external) return tl::unexpected(external.error());
    if (*external != 0) return tl::unexpected(SevenzFailure::of(K::ExternalUnsupported));
    for (auto& file : files) {
        const auto rest = cur.rest();
        std::size_t end = 0;
        while (end + 1 < rest.size() && (rest[end] != std::byte{0} || rest[end + 1] != std::byte{0})) end += 2;
        if (end + 1 >= rest.size()) return tl::unexpected(bad("file name is not terminated"));
        file.name = utf16le_to_utf8(rest.first(end));
        cur.skip(end + 2);
    }
    return {};
}

R<void> parse_files(ByteCursor& cur, std::vector<SevenzFile>& files) {
    auto n = count(cur, kSevenzMaxFiles, 1, "files");
    if (!n) return tl::unexpected(n.error());
    files.assign(static_cast<std::size_t>(*n), SevenzFile{});
    std::vector<bool> empty_stream(files.size(), false), empty_file, anti;
    std::size_t num_empty = 0;
    for (;;) {
        auto type = number(cur);
        if (!type) return tl::unexpected(type.error());
        if (*type == sevenz_id::kEnd) break;
        auto size = number(cur);
        if (!size) return tl::unexpected(size.error());
        if (*size > cur.remaining()) return tl::unexpected(truncated());
        ByteCursor prop(*cur.take(static_cast<std::size_t>(*size)));
        switch (*type) {
        case sevenz_id::kEmptyStream: {
            auto b = bits(prop, files.size());
            if (!b) return tl::unexpected(b.error());
            empty_stream = std::move(*b);
            num_empty = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
            empty_file.assign(num_empty, false);
            anti.assign(num_empty, false);
            break;
        }
        case sevenz_id::kEmptyFile:
        case sevenz_id::kAnti: {
            auto b = bits(prop, num_empty);
            if (!b) return tl::unexpected(b.error());
            (*type == sevenz_id::kEmptyFile ? empty_file : anti) = std::move(*b);
            break;
        }
        case sevenz_id::kName:
            if (auto names = parse_names(prop, files); !names) return names;
            break;
        case sevenz_id::kMTime:
        case sevenz_id::kWinAttributes: {
            auto defined = defined_bits(prop, files.size());
            if (!defined) return tl::unexpected(defined.error());
            auto external = byte(prop);
            if (!external) return tl::unexpected(external.error());
            if (*external != 0) return tl::unexpected(SevenzFailure::of(K::ExternalUnsupported));
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (!(*defined)[i]) continue;
                if (*type == sevenz_id::kMTime) {
                    auto t = prop.u64le();
                    if (!t) return tl::unexpected(truncated());
                    files[i].mtime = *t;
                } else {
                    auto a = prop.u32le();
                    if (!a) return tl::unexpected(truncated());
                    files[i].attributes = *a;
                }
            }
            break;
        }
        default:
            break;  // creation and access times, comments, padding: not used
        }
    }
    std::size_t e = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!empty_stream[i]) continue;
        files[i].has_stream = false;
        files[i].size = 0;
        files[i].is_dir = e < empty_file.size() ? !empty_file[e] : true;
        files[i].is_anti = e < anti.size() && anti[e];
        ++e;
    }
    return {};
}

}  // namespace

std::optional<std::uint64_t> read_sevenz_number(ByteCursor& cur) {
    auto first = cur.u8();
    if (!first) return std::nullopt;
    std::uint64_t value = 0;
    std::uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
        if ((*first & mask) == 0) {
            const std::uint64_t high = *first & (mask - 1u);
            return value | high << (8 * i);
        }
        auto b = cur.u8();
        if (!b) return std::nullopt;
        value |= static_cast<std::uint64_t>(*b) << (8 * i);
        mask >>= 1;
    }
    return value;
}

std::string utf16le_to_utf8(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = load_le16(bytes.data() + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = load_le16(bytes.data() + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t{0xFFFD} : u);
    }
    return out;
}

SevenzResult<SevenzStreams> parse_sevenz_streams(ByteCursor& cur) {
    SevenzStreams out;
    auto id = number(cur);
    if (!id) return tl::unexpected(id.error());
    if (*id == sevenz_id::kPackInfo) {
        if (auto r = parse_pack_info(cur, out); !r) return tl::unexpected(r.error());
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    if (*id == sevenz_id::kUnpackInfo) {
        if (auto r = parse_unpack_info(cur, out); !r) return tl::unexpected(r.error());
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    bool have_substreams = false;
    if (*id == sevenz_id::kSubStreamsInfo) {
        if (auto r = parse_substreams(cur, out); !r) return tl::unexpected(r.error());
        have_substreams = true;
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    if (!have_substreams) {
        for (auto& folder : out.folders) {
            folder.num_files = 1;
            out.sub_sizes.push_back(folder.unpack_size());
            out.sub_crcs.push_back(folder.crc);
        }
    }
    if (*id != sevenz_id::kEnd) return tl::unexpected(SevenzFailure::of(K::BadTerminatedStreamsInfo));
    return out;
}

SevenzResult<void> parse_sevenz_header(ByteCursor& cur, SevenzArchive& archive) {
    auto id = number(cur);
    if (!id) return tl::unexpected(id.error());
    if (*id == sevenz_id::kArchiveProperties) {
        for (;;) {
            auto type = number(cur);
            if (!type) return tl::unexpected(type.error());
            if (*type == 0) break;
            if (auto s = skip_data(cur); !s) return s;
        }
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    if (*id == sevenz_id::kAdditionalStreamsInfo) {
        // Only external header data would refer to these, and that is refused where it appears.
        auto extra = parse_sevenz_streams(cur);
        if (!extra) return tl::unexpected(extra.error());
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    SevenzStreams streams;
    if (*id == sevenz_id::kMainStreamsInfo) {
        auto main = parse_sevenz_streams(cur);
        if (!main) return tl::unexpected(main.error());
        streams = std::move(*main);
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    if (*id == sevenz_id::kFilesInfo) {
        if (auto r = parse_files(cur, archive.files); !r) return r;
        id = number(cur);
        if (!id) return tl::unexpected(id.error());
    }
    if (*id != sevenz_id::kEnd) return tl::unexpected(SevenzFailure::of(K::BadTerminatedHeader));
    archive.pack_sizes = std::move(streams.pack_sizes);
    archive.folders = std::move(streams.folders);
    archive.pack_pos = streams.pack_pos;
    // Files with data take the block files in order.
    std::size_t data_files = 0;
    for (const auto& f : archive.files) data_files += f.has_stream ? 1 : 0;
    if (data_files != streams.sub_sizes.size()) return tl::unexpected(bad("file count does not match the blocks"));
    archive.folder_first_file.assign(archive.folders.size(), archive.files.size());
    std::size_t folder = 0, in_folder = 0, sub = 0;
    for (std::size_t i = 0; i < archive.files.size(); ++i) {
        auto& file = archive.files[i];
        if (!file.has_stream) continue;
        while (folder < archive.folders.size() && in_folder >= archive.folders[folder].num_files) {
            ++folder;
            in_folder = 0;
        }
        if (folder >= archive.folders.size()) return tl::unexpected(bad("file count does not match the blocks"));
        if (in_folder == 0) archive.folder_first_file[folder] = i;
        file.folder = static_cast<std::uint32_t>(folder);
        file.size = streams.sub_sizes[sub];
        file.crc = streams.sub_crcs[sub];
        ++sub;
        ++in_folder;
    }
    return {};
}

SevenzArchive sevenz_archive_of_streams(SevenzStreams streams) {
    SevenzArchive archive;
    archive.pack_pos = streams.pack_pos;
    archive.pack_sizes = std::move(streams.pack_sizes);
    archive.folders = std::move(streams.folders);
    return archive;
}

SevenzResult<void> place_sevenz_packs(SevenzArchive& archive, std::uint64_t data_size) {
    archive.pack_offsets.clear();
    archive.pack_offsets.reserve(archive.pack_sizes.size());
    std::uint64_t pos = archive.pack_pos;
    for (std::uint64_t size : archive.pack_sizes) {
        archive.pack_offsets.push_back(pos);
        auto end = checked_add(pos, size);
        if (!end || *end > data_size) return tl::unexpected(bad("packed data lies beyond the end of the archive"));
        pos = *end;
    }
    std::uint64_t next = 0;
    for (auto& folder : archive.folders) {
        folder.first_pack_stream = next;
        next += folder.packed_streams.size();
        if (next > archive.pack_sizes.size()) return tl::unexpected(bad("block refers to a missing packed stream"));
    }
    return {};
}

}  // namespace ravelbox
