// Tar bytes built by hand, for the cases no tool writes: odd numeric fields, broken pax records,
// crafted sparse maps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "formats/tar/tar_reader.h"
#include "common/source.h"

namespace ravelbox::test {

struct CraftHeader {
    std::string name = "file";
    char type = '0';
    std::uint64_t size = 0;
    std::string link = {};
    bool posix = true;  // "ustar\0" "00", else the GNU magic
    std::uint64_t mtime = 1700000000;
    std::uint32_t mode = 0644;
};

inline void put_octal(std::string& block, std::size_t offset, std::size_t length, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(length - 1), static_cast<unsigned long long>(value));
    block.replace(offset, length - 1, text, length - 1);
    block[offset + length - 1] = '\0';
}

inline void put_text(std::string& block, std::size_t offset, std::size_t length, const std::string& text) {
    block.replace(offset, std::min(length, text.size()), text.substr(0, length));
}

// Recomputes the checksum after the block was changed by hand.
inline void seal_header(std::string& block) {
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    block.replace(148, 7, text, 7);
    block[154] = '\0';
    block[155] = ' ';
}

inline std::string craft_header(const CraftHeader& h) {
    std::string block(512, '\0');
    put_text(block, 0, 100, h.name);
    put_octal(block, 100, 8, h.mode);
    put_octal(block, 108, 8, 1000);
    put_octal(block, 116, 8, 1000);
    put_octal(block, 124, 12, h.size);
    put_octal(block, 136, 12, h.mtime);
    block[156] = h.type;
    put_text(block, 157, 100, h.link);
    block.replace(257, 8, h.posix ? std::string("ustar\0" "00", 8) : std::string("ustar  \0", 8));
    seal_header(block);
    return block;
}

inline std::string padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

// A member: its header and its padded data.
inline std::string craft_member(CraftHeader h, const std::string& data) {
    h.size = data.size();
    return craft_header(h) + padded(data);
}

inline std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

inline std::string end_blocks() { return std::string(1024, '\0'); }

inline std::unique_ptr<ByteSource> memory_source(const std::string& bytes) {
    std::vector<std::byte> v(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) v[i] = static_cast<std::byte>(bytes[i]);
    return make_memory_source(std::move(v));
}

// A reader that cannot seek, as a decoder's output is.
class StreamOnly final : public Reader {
public:
    explicit StreamOnly(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        // Short reads, so the reader's own loops are exercised.
        return inner_->read(buf.first(std::min<std::size_t>(buf.size(), 700)));
    }

private:
    std::unique_ptr<ByteSource> inner_;
};

// An old GNU sparse header: four map slots in the header, 21 in each extension block.
inline std::string old_gnu_sparse(const std::vector<SparseChunk>& map, std::uint64_t real_size, const std::string& data) {
    std::string header = craft_header({.name = "holes", .type = 'S', .size = data.size(), .posix = false});
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (i < 4) {
            put_octal(header, 386 + i * 24, 12, map[i].offset);
            put_octal(header, 386 + i * 24 + 12, 12, map[i].length);
            continue;
        }
        const std::size_t slot = (i - 4) % 21;
        if (slot == 0) extensions.emplace_back(512, '\0');
        put_octal(extensions.back(), slot * 24, 12, map[i].offset);
        put_octal(extensions.back(), slot * 24 + 12, 12, map[i].length);
    }
    if (!extensions.empty()) header[482] = 1;
    for (std::size_t i = 0; i + 1 < extensions.size(); ++i) extensions[i][504] = 1;
    put_octal(header, 483, 12, real_size);
    seal_header(header);
    std::string out = header;
    for (const auto& e : extensions) out += e;
    return out + padded(data);
}

// Everything a reader gives for an archive in memory: entries, each one's expanded data, and the
// failure text that ended it (empty at a clean end).
struct CraftRead {
    std::vector<TarEntry> entries;
    std::vector<std::string> data;
    std::string failure;
};

inline CraftRead read_all(const std::string& archive, bool read_data = true) {
    CraftRead out;
    auto source = memory_source(archive);
    TarReader reader(*source);
    for (;;) {
        auto entry = reader.next();
        if (!entry) {
            out.failure = entry.error().text();
            return out;
        }
        if (*entry == nullptr) return out;
        out.entries.push_back(**entry);
        std::string data;
        if (read_data) {
            char buf[4096];
            for (;;) {
                auto n = reader.read_data(std::as_writable_bytes(std::span(buf)));
                if (!n) {
                    out.failure = n.error().text();
                    out.data.push_back(data);
                    return out;
                }
                if (*n == 0) break;
                data.append(buf, *n);
            }
        }
        out.data.push_back(std::move(data));
    }
}

}  // namespace ravelbox::test
