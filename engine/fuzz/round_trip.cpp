#include "round_trip.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "ravelbox/extract.h"
#include "ravelbox/listing.h"
#include "ravelbox/open.h"

namespace ravelbox::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "round trip: %s\n", what.c_str());
    std::abort();
}

// Letters of names: ASCII, with '.' and '-' only inside a name, and a few composed letters so
// that non-ASCII names go through every writer's name encoding.
constexpr std::array<std::string_view, 44> kNameLetters = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
    "u", "v", "w", "x", "y", "z", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "_", "A", "Q",
    "\xC3\xA9" /* é */, "\xC3\x9F" /* ß */, "\xD0\xB6" /* ж */, "\xE6\x97\xA5" /* 日 */, "-"};
constexpr std::size_t kMaxNameBytes = 200;

void write_file(const fs::path& path, const std::string& data) {
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) fail("cannot create " + path.string());
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !ok) fail("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) fail("cannot open " + path.string());
    std::string out;
    std::array<char, 16384> buffer{};
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        out.append(buffer.data(), n);
        if (n < buffer.size()) break;
    }
    std::fclose(f);
    return out;
}

// File contents: the input's bytes as they are, a short pattern repeated (compressible), or
// pseudo-random bytes from a seed (incompressible, so that large archives and volumes appear).
std::string make_contents(FuzzedBytes& in, std::size_t budget) {
    const std::uint8_t mode = in.byte() % 4;
    std::size_t size = 0;
    std::string out;
    switch (mode) {
    case 0:
    case 1: {
        const auto bytes = in.take(std::min<std::size_t>(in.u16() % 2048, budget));
        out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        break;
    }
    case 2: {
        const auto pattern = in.take(1 + in.byte() % 16);
        size = std::min<std::size_t>(static_cast<std::size_t>(in.u16()) * 2, budget);
        if (pattern.empty()) break;
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(pattern[i % pattern.size()]);
        break;
    }
    default: {
        std::uint32_t state = 0x9E3779B9u ^ in.u16() ^ (static_cast<std::uint32_t>(in.u16()) << 16);
        if (state == 0) state = 1;
        size = std::min<std::size_t>(static_cast<std::size_t>(in.u16()) * 2, budget);
        out.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            out[i] = static_cast<char>(state >> 24);
        }
        break;
    }
    }
    return out;
}

// A name not yet used in its folder: a taken one gets a number appended.
std::string unique_name(FuzzedBytes& in, std::set<std::string>& used) {
    std::string name = make_name(in);
    for (int n = 2; !used.insert(name).second; ++n) name = make_name(in) + "-" + std::to_string(n);
    return name;
}

enum class Kind { File, Dir, Link };

struct Item {
    Kind kind = Kind::File;
    std::string data;  // a file's contents or a link's target
    bool operator==(const Item&) const = default;
};

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::File: return "file";
    case Kind::Dir: return "folder";
    case Kind::Link: return "link";
    }
    return "?";
}

using Snapshot = std::map<std::string, Item>;

// Everything below `base`, by path relative to it, links not followed.
Snapshot snapshot(const fs::path& base) {
    Snapshot out;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(rel.empty() ? base : base / rel, ec)) {
            const std::string name = rel.empty() ? entry.path().filename().string()
                                                 : rel + "/" + entry.path().filename().string();
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0) fail("cannot stat " + entry.path().string());
            if (S_ISDIR(st.st_mode)) {
                out[name] = Item{Kind::Dir, {}};
                pending.push_back(name);
            } else if (S_ISLNK(st.st_mode)) {
                std::error_code link_ec;
                const fs::path target = fs::read_symlink(entry.path(), link_ec);
                if (link_ec) fail("cannot read link " + entry.path().string());
                out[name] = Item{Kind::Link, target.string()};
            } else if (S_ISREG(st.st_mode)) {
                out[name] = Item{Kind::File, read_file(entry.path())};
            } else {
                fail("unexpected special file " + entry.path().string());
            }
        }
        if (ec) fail("cannot list " + (base / rel).string());
    }
    return out;
}

void compare(const Snapshot& expected, const Snapshot& got, const char* what) {
    for (const auto& [name, item] : expected) {
        const auto found = got.find(name);
        if (found == got.end()) fail(std::string(what) + ": missing " + kind_name(item.kind) + " " + name);
        if (found->second.kind != item.kind)
            fail(std::string(what) + ": " + name + " is a " + kind_name(found->second.kind) + ", not a " +
                 kind_name(item.kind));
        if (found->second.data != item.data) {
            // Sizes and link targets are short enough to show; contents are told by their size.
            const bool shown = item.kind != Kind::File || item.data.size() < 32;
            fail(std::string(what) + ": " + name + " differs: " +
                 (shown ? "\"" + found->second.data + "\" instead of \"" + item.data + "\""
                        : std::to_string(found->second.data.size()) + " bytes instead of " +
                              std::to_string(item.data.size())));
        }
    }
    for (const auto& [name, item] : got)
        if (!expected.contains(name)) fail(std::string(what) + ": unexpected " + kind_name(item.kind) + " " + name);
}

// The listing in the shape of a snapshot, a file's contents standing in for by its size only.
void check_listing(const ArchiveListing& listing, const Snapshot& tree) {
    if (listing.damaged) fail("listing reports damage: " + *listing.damaged);
    Snapshot listed;
    Snapshot expected;
    for (const auto& [name, item] : tree)
        expected[name] = item.kind == Kind::File ? Item{Kind::File, std::to_string(item.data.size())} : item;
    for (const ArchiveEntry& entry : listing.entries) {
        std::string path = entry.path;
        while (!path.empty() && path.back() == '/') path.pop_back();
        Item item;
        switch (entry.kind) {
        case EntryKind::File: item = Item{Kind::File, std::to_string(entry.size)}; break;
        case EntryKind::Dir: item = Item{Kind::Dir, {}}; break;
        case EntryKind::Symlink: {
            // ZIP and 7z keep a link's target as its data: the listing may not know it, and only
            // the extraction's comparison sees it.
            const auto known = tree.find(path);
            const bool expected_link = known != tree.end() && known->second.kind == Kind::Link;
            item = Item{Kind::Link, entry.link_target ? *entry.link_target : expected_link ? known->second.data : ""};
            break;
        }
        default: fail("listing: unexpected kind of entry " + path);
        }
        if (entry.unsafe_name) fail("listing: unsafe name " + path);
        if (!listed.emplace(path, item).second) fail("listing: entry listed twice " + path);
    }
    compare(expected, listed, "listing");
}

}  // namespace

std::uint8_t FuzzedBytes::byte() { return at_ < data_.size() ? data_[at_++] : 0; }

std::uint16_t FuzzedBytes::u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
}

std::span<const std::uint8_t> FuzzedBytes::take(std::size_t n) {
    const std::size_t count = std::min(n, data_.size() - std::min(at_, data_.size()));
    const auto out = data_.subspan(std::min(at_, data_.size()), count);
    at_ += count;
    return out;
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "ravelbox-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string make_name(FuzzedBytes& in) {
    const std::uint8_t length_byte = in.byte();
    const std::size_t length = length_byte & 0x80 ? 40 + length_byte % 61 : 1 + length_byte % 12;
    std::string name;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = in.byte();
        std::string_view letter = kNameLetters[b % kNameLetters.size()];
        // '.' and '-' are safe only inside a name.
        if (b >= 0xF0 && i > 0 && i + 1 < length) letter = ".";
        if (letter == "-" && (i == 0 || i + 1 == length)) letter = "x";
        if (name.size() + letter.size() > kMaxNameBytes) break;
        name += letter;
    }
    return name;
}

std::string make_password(FuzzedBytes& in) {
    const std::size_t length = 1 + in.byte() % 16;
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += static_cast<char>(0x21 + in.byte() % 94);
    return out;
}

void make_tree(FuzzedBytes& in, const fs::path& root, TreeLimits limits) {
    struct Folder {
        fs::path path;
        std::size_t depth = 0;
        std::set<std::string> names;
    };
    std::vector<Folder> folders;
    std::error_code ec;
    if (!fs::create_directory(root, ec)) fail("cannot make " + root.string());
    folders.push_back({root, 0, {}});
    std::size_t budget = limits.bytes;
    const std::size_t count = 1 + in.byte() % std::max<std::size_t>(limits.entries, 1);
    for (std::size_t i = 0; i < count && !in.empty(); ++i) {
        const std::uint8_t choice = in.byte();
        Folder& parent = folders[in.byte() % folders.size()];
        const std::string name = unique_name(in, parent.names);
        const fs::path path = parent.path / name;
        switch (choice % 8) {
        case 4:
        case 5:
            if (parent.depth < kMaxTreeDepth) {
                if (!fs::create_directory(path, ec)) fail("cannot make " + path.string());
                const std::size_t depth = parent.depth + 1;
                folders.push_back({path, depth, {}});  // `parent` is not used past this point
                break;
            }
            [[fallthrough]];
        case 6: write_file(path, {}); break;
        case 7: {
            // A link to a name beside it, which may or may not be there.
            const std::string target = make_name(in);
            if (::symlink(target.c_str(), path.c_str()) != 0) fail("cannot link " + path.string());
            break;
        }
        default: {
            std::string data = make_contents(in, budget);
            budget -= data.size();
            write_file(path, data);
            break;
        }
        }
    }
}

void make_file(FuzzedBytes& in, const fs::path& path) { write_file(path, make_contents(in, kMaxTreeBytes)); }

void check_round_trip(const CompressOptions& options, const ScratchDir& scratch) {
    if (options.inputs.size() != 1) fail("one input expected");
    const fs::path in_dir = options.inputs.front().parent_path();
    const Snapshot tree = snapshot(in_dir);

    JobProgress compress_progress;
    auto written = compress_job(options, compress_progress);
    if (!written) fail("compress failed: " + error_message(written.error()));
    if (written->skipped != 0 || !written->issues.empty())
        fail("compress left items out: " + (written->issues.empty() ? std::string("?") : written->issues.front().detail));

    ListingOptions listing_options;
    listing_options.password = options.password;
    JobProgress open_progress;
    auto listing = open_archive(written->output, listing_options, open_progress);
    if (!listing) fail("open failed: " + error_message(listing.error()));
    if (is_single_stream_target(options.target)) {
        if (listing->entries.size() != 1 || listing->entries.front().kind != EntryKind::File)
            fail("a compressed file should list one file");
    } else {
        check_listing(*listing, tree);
    }

    ExtractOptions extract;
    extract.dest = scratch.path() / "out";
    extract.folder_mode = FolderMode::Never;
    JobProgress extract_progress;
    auto extracted = extract_archive(*listing, extract, extract_progress);
    if (!extracted) fail("extract failed: " + error_message(extracted.error()));
    if (extracted->failed != 0 || !extracted->issues.empty())
        fail("extract reported issues: " +
             (extracted->issues.empty() ? std::string("?")
                                        : extracted->issues.front().path + ": " + extracted->issues.front().detail));
    compare(tree, snapshot(extract.dest), "extracted");
}

}  // namespace ravelbox::fuzz
