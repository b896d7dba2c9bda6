// Helpers of the 7z tests: trees to archive, the reader's view of an archive, and 7zz's listing.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <vector>

#include "formats/sevenz/sevenz_archive.h"
#include "formats/sevenz/sevenz_block.h"
#include "formats/sevenz/sevenz_reader.h"
#include "ravelbox/password.h"
#include "common/source.h"
#include "support/test_support.h"

namespace ravelbox::test {

namespace fs = std::filesystem;
// A small tree: text that compresses, machine-like binary that the branch filters touch, a file
// of random bytes, a nested file, an empty file and an empty folder.
inline void make_sevenz_tree(const fs::path& root) {
    fs::create_directories(root / "nested" / "deeper");
    fs::create_directories(root / "empty-dir");
    write_file(root / "text.txt", pseudo_random(200'000, 1, true));
    // x86-like code: call and jump opcodes with nearby targets, so BCJ really converts bytes.
    std::string code;
    for (std::uint32_t i = 0; code.size() < 150'000; ++i) {
        code += static_cast<char>(i % 3 == 0 ? 0xE8 : 0xE9);
        const std::uint32_t target = (i * 37) % 4096;
        for (int b = 0; b < 4; ++b) code += static_cast<char>(target >> (8 * b));
        code += pseudo_random(11, i, true);
    }
    write_file(root / "program.bin", code);
    write_file(root / "random.bin", pseudo_random(70'000, 7, false));
    write_file(root / "nested" / "deeper" / "leaf.txt", "a leaf\n");
    write_file(root / "nested" / "empty.txt", "");
}

// Every non-empty regular file under `root`, by path relative to its parent ("src/a.txt").
inline std::map<std::string, std::string> tree_files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        if (fs::file_size(e.path()) == 0) continue;  // empty files have no data in a 7z
        out[fs::relative(e.path(), root.parent_path()).string()] = read_file(e.path());
    }
    return out;
}

// What the reader decodes: each file with data, by name, read through the block decoder; or the
// failure of the archive or of the first block that failed.
struct DecodedArchive {
    std::map<std::string, std::string> files;
    std::optional<SevenzFailure> failure;
    std::size_t blocks = 0;
};

inline DecodedArchive decode_archive(const fs::path& archive, const std::optional<Password>& password = {}) {
    DecodedArchive out;
    auto source = discover_volumes(archive);
    EXPECT_TRUE(source) << archive;
    if (!source) return out;
    auto stream = open_source(*source);
    EXPECT_TRUE(stream);
    if (!stream) return out;
    SevenzKeyCache keys;
    SevenzDecodeOptions options{password ? &*password : nullptr, &keys, nullptr, 1};
    auto parsed = read_sevenz_archive(**stream, options);
    if (!parsed) {
        out.failure = parsed.error();
        return out;
    }
    out.blocks = parsed->folders.size();
    for (std::size_t b = 0; b < parsed->folders.size(); ++b) {
        auto r = decode_sevenz_block(*parsed, b, **stream, options, [&](std::size_t index, SevenzFileReader& data) {
            std::vector<std::byte> bytes;
            if (!data.read_to_end(bytes)) return SevenzAnswer::Stop;
            out.files[parsed->files[index].name] = std::string(as_chars(bytes));
            return SevenzAnswer::Continue;
        });
        if (!r) {
            out.failure = r.error();
            return out;
        }
    }
    return out;
}

// 7zz's own technical listing: one map of "Key = Value" lines per entry.
inline std::vector<std::map<std::string, std::string>> sevenzip_slt(const fs::path& archive,
                                                                    const std::string& password = {}) {
    const std::string pw = password.empty() ? std::string() : " -p" + shell_quote(password);
    const std::string text = run_ok("TZ=UTC 7zz l -slt" + pw + " " + shell_quote(archive.string()));
    std::vector<std::map<std::string, std::string>> entries;
    std::istringstream in(text.substr(std::min(text.size(), text.find("----------"))));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Path = ", 0) == 0) entries.emplace_back();
        const auto eq = line.find(" = ");
        if (eq == std::string::npos || entries.empty()) continue;
        entries.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return entries;
}

// A 7z number (the variable-length encoding of the format).
inline std::string sevenz_number(std::uint64_t v) {
    // The first byte's leading ones count the extra bytes; its other bits hold the value's top.
    std::string out;
    int extra = 0;
    while (extra < 8 && (v >> (8 * extra)) >= (std::uint64_t{1} << (7 - extra))) ++extra;
    if (extra == 8) {
        out += static_cast<char>(0xFF);
    } else {
        const auto mask = static_cast<unsigned>(0xFF00 >> extra) & 0xFF;
        out += static_cast<char>(mask | static_cast<unsigned>(v >> (8 * extra)));
    }
    for (int i = 0; i < extra; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

inline std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}

inline std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// A whole archive around packed data and a plain header, with both CRCs right.
inline std::string raw_sevenz(const std::string& packed, const std::string& header) {
    std::string start;
    start += std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    std::string tail;
    for (std::uint64_t v : {static_cast<std::uint64_t>(packed.size()), static_cast<std::uint64_t>(header.size())})
        for (int i = 0; i < 8; ++i) tail += static_cast<char>(v >> (8 * i));
    tail += le32(crc_of(header));
    start += le32(crc_of(tail)) + tail;
    return start + packed + header;
}

// Sets both CRCs of the signature header right again after the bytes were changed.
inline void fix_sevenz_crcs(std::string& archive) {
    if (archive.size() < 32) return;
    std::uint64_t offset = 0, size = 0;
    for (int i = 0; i < 8; ++i) {
        offset |= static_cast<std::uint64_t>(static_cast<unsigned char>(archive[12 + i])) << (8 * i);
        size |= static_cast<std::uint64_t>(static_cast<unsigned char>(archive[20 + i])) << (8 * i);
    }
    if (offset < archive.size() && size <= archive.size() - 32 - offset && 32 + offset + size <= archive.size())
        archive.replace(28, 4, le32(crc_of(std::string_view(archive).substr(32 + offset, size))));
    archive.replace(8, 4, le32(crc_of(std::string_view(archive).substr(12, 20))));
}

}  // namespace ravelbox::test
