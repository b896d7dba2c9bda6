// The listing's hand-written JSON against the same answer built as an nlohmann document and written
// by compact_json, which is how the page's listing was made before: the texts must match byte for
// byte, and parse to the same values, for every kind of awkward name.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <random>

#include "commands/browse_listing.h"
#include "common/json_text.h"
#include "common/json_writer.h"
#include "common/path_text.h"
#include "ravelbox/open.h"

namespace ravelbox::app {
namespace {

using nlohmann::ordered_json;

std::string_view kind_name(EntryKind kind) {
    switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Dir: return "dir";
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Hardlink: return "hardlink";
    default: return "other";
    }
}

// The listing as a document, key by key, as the command built it before.
ordered_json listing_document(const std::string& path, const ArchiveListing& listing) {
    ordered_json entries = ordered_json::array();
    bool encrypted = false;
    for (const auto& e : listing.entries) {
        encrypted = encrypted || e.encrypted;
        ordered_json item = ordered_json::object();
        item["index"] = e.index;
        item["path"] = e.path;
        item["kind"] = kind_name(e.kind);
        item["size"] = e.size;
        item["mtime"] = e.mtime ? ordered_json(*e.mtime) : ordered_json(nullptr);
        item["encrypted"] = e.encrypted;
        entries.push_back(std::move(item));
    }
    ordered_json out = ordered_json::object();
    out["path"] = path;
    auto name = last_name_text(path);
    out["name"] = name ? *name : path_text(path);
    out["format"] = format_display_name(listing.format, listing.compression);
    out["size"] = listing.source.size;
    out["encoding"] = encoding_label(listing.encoding);
    out["encrypted"] = encrypted;
    out["damaged"] = listing.damaged ? ordered_json(*listing.damaged) : ordered_json(nullptr);
    out["entries"] = std::move(entries);
    return out;
}

ArchiveEntry entry(std::uint64_t index, std::string path, EntryKind kind, std::uint64_t size,
                   std::optional<std::int64_t> mtime, bool encrypted = false) {
    ArchiveEntry e;
    e.index = index;
    e.path = std::move(path);
    e.kind = kind;
    e.size = size;
    e.mtime = mtime;
    e.encrypted = encrypted;
    return e;
}

// Names a decoder can leave behind: JSON's own specials, control characters, ill-formed UTF-8 of
// every sort (stray, cut short at the end or before a plain byte, overlong, surrogate, beyond
// U+10FFFF), characters of every length, and long runs that cross any buffer's size.
const std::vector<std::string>& awkward_texts() {
    static const std::vector<std::string> texts = {
        "",
        "plain/name.txt",
        "say \"hi\"/it's.txt",
        "back\\slash\\\\double",
        std::string("nul\0inside", 10),
        "\x01\x02\x07\x08\t\n\x0b\x0c\r\x0e\x1b\x1f space \x7f del",
        "caf\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87/\xf0\x9f\x98\x80 smile/\xf4\x8f\xbf\xbf",
        "stray \xff and \xfe and \x80\xbf",
        "cut at end \xe4\xb8",
        "\xf0\x9f\x98",
        "cut before plain \xe4\xb8" "A \xc3" "B",
        "overlong \xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
        "surrogate \xed\xa0\x80 \xed\xbf\xbf",
        "too high \xf4\x90\x80\x80 \xf5\x80\x80\x80",
        "mixed \xe4\xb8\xad\xe4\xb8\xc3\xa9\xff\xf0\x9f\x98\x80\xf0\x9f",
        std::string(700, '\xff'),
        std::string(300, 'a') + std::string(5, '\xe4') + std::string(400, '"') + "\xf0\x9f\x98\x80",
        [] {
            std::string s;
            for (int i = 0; i < 400; ++i) s += i % 3 ? "\xe4\xb8\xad" : "\x01\xc3";
            return s;
        }(),
    };
    return texts;
}

TEST(BrowseListing, MatchesTheDocumentForAwkwardEntries) {
    ArchiveListing listing;
    listing.format = ArchiveFormat::Tar;
    listing.compression = StreamCompression::Gzip;
    listing.encoding = NameEncoding::other("Shift_JIS");
    listing.source.size = std::numeric_limits<std::uint64_t>::max();
    listing.damaged = "broken \"here\" \\ \xff\n";
    const EntryKind kinds[] = {EntryKind::File, EntryKind::Dir, EntryKind::Symlink, EntryKind::Hardlink, EntryKind::Other};
    const std::optional<std::int64_t> times[] = {std::nullopt, 0, -1, 1700000000, std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()};
    const std::uint64_t sizes[] = {0, 1, 4294967296ULL, 9007199254740993ULL, std::numeric_limits<std::uint64_t>::max()};
    std::uint64_t index = 0;
    for (const auto& text : awkward_texts()) {
        listing.entries.push_back(entry(index, text, kinds[index % 5], sizes[index % 5], times[index % 6], index % 4 == 3));
        ++index;
    }
    listing.entries.push_back(entry(std::numeric_limits<std::uint64_t>::max(), "last", EntryKind::File, 7, std::nullopt));

    const std::string paths[] = {"/home/u/a.tar.gz", "/home/u/\xe6\x96\x87 \"x\".tar.gz", "/tmp/bad\xff\\name.tgz",
                                 "relative.tgz", "/"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string written = browse_listing_json(path, listing);
        const ordered_json document = listing_document(path, listing);
        EXPECT_EQ(written, compact_json(document));
        EXPECT_EQ(ordered_json::parse(written), ordered_json::parse(compact_json(document)));
    }
}

TEST(BrowseListing, EmptyPlainListingMatchesTheDocument) {
    ArchiveListing listing;  // ZIP, UTF-8, no entries, not damaged
    const std::string written = browse_listing_json("/a/b.zip", listing);
    EXPECT_EQ(written, compact_json(listing_document("/a/b.zip", listing)));
    EXPECT_EQ(ordered_json::parse(written)["entries"], ordered_json::array());

    listing.entries.push_back(entry(0, "x", EntryKind::File, 1, 5, true));
    EXPECT_EQ(ordered_json::parse(browse_listing_json("/a/b.zip", listing))["encrypted"], true);
}

// The packed form, parsed by an independent parser and its columns put back together, is the
// plain listing value for value and key for key: with indexes in order (sent as null) and not.
ordered_json rebuilt_from_columns(const ordered_json& packed) {
    ordered_json out = ordered_json::object();
    for (const auto& key : {"path", "name", "format", "size", "encoding", "encrypted", "damaged"}) out[key] = packed.at(key);
    const auto& folders = packed.at("folders");
    const auto& steps_to_folder = packed.at("folderSteps");
    const auto& names = packed.at("names");
    const auto& shared = packed.at("shared");
    std::map<std::int64_t, std::string> last_name;  // by folder number
    const bool steps = packed.contains("mtimeSteps");
    const auto& times = packed.at(steps ? "mtimeSteps" : "mtimes");
    const std::string kinds = packed.at("kinds");
    const std::string locked = packed.at("locked");
    const std::map<char, std::string> kind_names = {{'f', "file"}, {'d', "dir"}, {'s', "symlink"}, {'h', "hardlink"}, {'o', "other"}};
    ordered_json entries = ordered_json::array();
    std::int64_t time = 0;
    std::int64_t folder = 0;
    EXPECT_EQ(steps_to_folder.size(), names.size());
    EXPECT_EQ(times.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ordered_json item = ordered_json::object();
        item["index"] = packed.at("index").is_null() ? ordered_json(i) : packed.at("index").at(i);
        folder += steps_to_folder.at(i).get<std::int64_t>();
        // The shared part is plain ASCII, so its count is the same in bytes as in the page's units.
        const std::string& before = last_name[folder];
        const std::size_t keep = shared.at(i);
        EXPECT_LE(keep, before.size());
        EXPECT_TRUE(std::all_of(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(std::min(keep, before.size())),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
        const std::string name = before.substr(0, keep) + names.at(i).get<std::string>();
        last_name[folder] = name;
        item["path"] = folders.at(static_cast<std::size_t>(folder)).get<std::string>() + name;
        item["kind"] = kind_names.at(kinds.at(i));
        item["size"] = packed.at("sizes").at(i);
        if (steps && !times.at(i).is_null()) {
            time += times.at(i).get<std::int64_t>();
            item["mtime"] = time;
        } else {
            item["mtime"] = times.at(i);
        }
        item["encrypted"] = locked.at(i) == '1';
        entries.push_back(std::move(item));
    }
    out["entries"] = std::move(entries);
    EXPECT_EQ(packed.size(), 16U) << packed.dump();
    return out;
}

TEST(BrowseListing, PackedColumnsRebuildTheSameListing) {
    ArchiveListing listing;
    listing.format = ArchiveFormat::Tar;
    listing.compression = StreamCompression::Xz;
    listing.damaged = "cut \"short\"";
    const EntryKind kinds[] = {EntryKind::File, EntryKind::Dir, EntryKind::Symlink, EntryKind::Hardlink, EntryKind::Other};
    const std::optional<std::int64_t> times[] = {std::nullopt, 0, -1, std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max()};
    std::uint64_t index = 0;
    for (const auto& text : awkward_texts()) {
        listing.entries.push_back(entry(index, text, kinds[index % 5], index * 4294967311ULL, times[index % 5], index % 3 == 1));
        ++index;
    }
    // Runs of one folder, a folder met again later, folders beyond ASCII and broken ones.
    const std::pair<const char*, EntryKind> more[] = {
        {"dir/sub/file1.txt", EntryKind::File},   {"dir/sub/file2.txt", EntryKind::File}, {"dir/sub/file2.txt", EntryKind::Symlink},
        {"dir/s\xc3\xbc" "b/c", EntryKind::File}, {"dir/s\xc3\xbc" "b/d", EntryKind::File}, {"dir", EntryKind::Dir},
        {"dir/sub/fi\xff\xfe", EntryKind::File}, {"dir/sub/fi\xff\xfd", EntryKind::File}, {"dir/sub/file2", EntryKind::Dir}};
    for (const auto& [text, kind] : more) {
        listing.entries.push_back(entry(index, text, kind, index, 1700000000 - static_cast<std::int64_t>(index), false));
        ++index;
    }
    // Times far out go as they are; the rest as steps from one to the next, the first from 0.
    for (bool far_times : {true, false}) {
        if (!far_times) {
            for (auto& e : listing.entries) {
                if (e.mtime && (*e.mtime < -(std::int64_t{1} << 52) || *e.mtime > (std::int64_t{1} << 52))) e.mtime = *e.mtime / 4096;
            }
            listing.entries[5].mtime = std::int64_t{1} << 52;
            listing.entries[6].mtime = -(std::int64_t{1} << 52);
        }
        for (bool in_order : {true, false}) {
            SCOPED_TRACE(testing::Message() << "in order " << in_order << ", far times " << far_times);
            listing.entries[2].index = in_order ? 2 : std::numeric_limits<std::uint64_t>::max();
            const ordered_json packed = ordered_json::parse(browse_listing_packed("/x/\xe6\x96\x87.tar.xz", listing));
            EXPECT_EQ(packed.at("index").is_null(), in_order);
            EXPECT_EQ(packed.contains("mtimes"), far_times);
            const ordered_json plain = ordered_json::parse(browse_listing_json("/x/\xe6\x96\x87.tar.xz", listing));
            EXPECT_EQ(rebuilt_from_columns(packed).dump(), plain.dump());
        }
    }
    // Each folder goes once, in order of first use, and each entry as a step from the folder before.
    const ordered_json packed = ordered_json::parse(browse_listing_packed("/x.zip", listing));
    const auto& folders = packed.at("folders");
    const auto& steps = packed.at("folderSteps");
    const std::size_t at = listing.entries.size() - 9;
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "dir/sub/"), 1);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), ""), 1);
    // Names less the ASCII beginning they share with the one before in their folder; a folder's
    // own entry whole.
    const auto& shared = packed.at("shared");
    const auto& names = packed.at("names");
    EXPECT_EQ(shared.at(at + 1), 4);
    EXPECT_EQ(names.at(at + 1), "2.txt");
    EXPECT_EQ(shared.at(at + 2), 9);
    EXPECT_EQ(names.at(at + 2), "");
    EXPECT_EQ(shared.at(at + 6), 2);  // up to the first byte beyond ASCII
    EXPECT_EQ(shared.at(at + 7), 2);
    EXPECT_EQ(shared.at(at + 8), 0);
    EXPECT_EQ(names.at(at + 8), "file2");
    EXPECT_EQ(steps.at(at + 1), 0);
    EXPECT_EQ(steps.at(at + 2), 0);
    EXPECT_NE(steps.at(at + 3), 0);  // "dir/s\xc3\xbcb/"
    EXPECT_EQ(steps.at(at + 4), 0);
    EXPECT_EQ(names.at(at + 5), "dir");
    EXPECT_EQ(folders.at(static_cast<std::size_t>(std::accumulate(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at + 7), std::int64_t{0},
                                                                   [](std::int64_t sum, const ordered_json& step) { return sum + step.get<std::int64_t>(); }))),
              "dir/sub/");
    ArchiveListing empty;
    EXPECT_EQ(rebuilt_from_columns(ordered_json::parse(browse_listing_packed("/e.zip", empty))).dump(),
              ordered_json::parse(browse_listing_json("/e.zip", empty)).dump());
}

// Random bytes, biased towards the ones that start, continue or break UTF-8 sequences, escaped
// by both writers.
TEST(JsonWriter, StringsMatchTheDocumentWriterOnRandomBytes) {
    std::mt19937 rng(1234);
    const unsigned char picks[] = {0x00, 0x01, 0x1f, 0x20, '"', '\\', 'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                   0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
    for (int round = 0; round < 20000; ++round) {
        std::string text(rng() % (round % 50 == 0 ? 2000 : 12), '\0');
        for (auto& c : text) {
            c = static_cast<char>(rng() % 3 ? picks[rng() % sizeof picks] : rng() % 256);
        }
        std::string written;
        append_json_string(written, text);
        ASSERT_EQ(written, compact_json(ordered_json(text))) << "round " << round;
    }
}

// Escaping every character beyond ASCII keeps the document: the escaped text is ASCII only, and an
// independent parser reads it as the same values as the text before, for every awkward name.
TEST(JsonWriter, EscapingBeyondAsciiKeepsTheDocument) {
    ArchiveListing listing;
    std::uint64_t index = 0;
    for (const auto& text : awkward_texts()) listing.entries.push_back(entry(index++, text, EntryKind::File, 1, 2));
    const std::string written = browse_listing_json("/home/u/\xe6\x96\x87 \xf0\x9f\x98\x80.zip", listing);
    const std::string escaped = escape_beyond_ascii(written);
    EXPECT_EQ(count_beyond_ascii(escaped), 0U);
    EXPECT_TRUE(std::all_of(escaped.begin(), escaped.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(ordered_json::parse(escaped), ordered_json::parse(written));

    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
        std::string text(rng() % 40, '\0');
        for (auto& c : text) c = static_cast<char>(rng() % 256);
        std::string json;
        append_json_string(json, text);
        ASSERT_EQ(ordered_json::parse(escape_beyond_ascii(json)), ordered_json::parse(json)) << "round " << round;
    }
}

TEST(JsonWriter, EscapesEachCharacterBeyondAscii) {
    struct Case {
        std::string text;
        std::string escaped;
        std::size_t beyond;
    };
    const Case cases[] = {
        {"", "", 0},
        {"{\"a\":\"plain \\u00e9\"}", "{\"a\":\"plain \\u00e9\"}", 0},
        {"\"caf\xc3\xa9\"", "\"caf\\u00e9\"", 1},
        {"\"\xe4\xb8\xad\xe6\x96\x87\"", "\"\\u4e2d\\u6587\"", 2},
        {"\"\xef\xbf\xbf\"", "\"\\uffff\"", 1},
        {"\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\"", 1},
        {"\"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf\"", "\"\\ud800\\udc00 \\udbff\\udfff\"", 2},
        // ill-formed runs: a stray byte, a cut sequence, a surrogate written out
        {"\"\xff|\xe4\xb8|\xed\xa0\x80\"", "\"\\ufffd|\\ufffd|\\ufffd\\ufffd\\ufffd\"", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escape_beyond_ascii(c.text), c.escaped);
        EXPECT_EQ(count_beyond_ascii(c.text), c.beyond);
    }
}

}  // namespace
}  // namespace ravelbox::app
