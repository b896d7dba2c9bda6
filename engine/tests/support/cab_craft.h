// Cabinets and LZX streams built byte by byte in a test, for the cases no tool writes: reserves,
// set names, odd names and times, wrong checksums, Quantum folders, chosen LZX windows and blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelbox::test {

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct CraftBlock {
    std::string data;
    std::uint16_t size = 0;       // the uncompressed size; the data's length when 0 and stored
    std::uint32_t checksum = 0;   // 0: none
};

struct CraftFolder {
    std::uint16_t type = 0;  // 0 stored, 1 MSZIP, 2 Quantum, 0x1503 LZX with a 2 MiB window ...
    std::vector<CraftBlock> blocks;
};

struct CraftFile {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
    std::uint16_t date = (41 << 9) | (3 << 5) | 4;  // 2021-03-04
    std::uint16_t time = (5 << 11) | (6 << 5) | 4;  // 05:06:08
    std::uint16_t attributes = 0;
};

struct CraftReserve {
    std::uint16_t header = 0;
    std::uint8_t folder = 0;
    std::uint8_t data = 0;
};

struct CraftCab {
    std::optional<CraftReserve> reserve;
    std::vector<std::string> previous;  // two names: cabinet and disk
    std::vector<std::string> next;
    std::vector<CraftFolder> folders;
    std::vector<CraftFile> files;
};

inline std::string build_cab(const CraftCab& cab) {
    std::string tail;  // everything after the 36-byte header
    std::uint16_t flags = 0;
    if (!cab.previous.empty()) flags |= 0x0001;
    if (!cab.next.empty()) flags |= 0x0002;
    if (cab.reserve) {
        flags |= 0x0004;
        put_le(tail, cab.reserve->header, 2);
        tail.push_back(static_cast<char>(cab.reserve->folder));
        tail.push_back(static_cast<char>(cab.reserve->data));
        tail.append(cab.reserve->header, 'H');
    }
    for (const auto* names : {&cab.previous, &cab.next})
        for (const std::string& name : *names) tail += name + '\0';
    const std::size_t folder_reserve = cab.reserve ? cab.reserve->folder : 0;
    const std::size_t data_reserve = cab.reserve ? cab.reserve->data : 0;
    const std::size_t folders_at = 36 + tail.size();
    const std::size_t files_at = folders_at + cab.folders.size() * (8 + folder_reserve);
    std::size_t data_at = files_at;
    for (const CraftFile& f : cab.files) data_at += 16 + f.name.size() + 1;

    std::string folders;
    std::string data;
    for (const CraftFolder& folder : cab.folders) {
        put_le(folders, data_at + data.size(), 4);
        put_le(folders, folder.blocks.size(), 2);
        put_le(folders, folder.type, 2);
        folders.append(folder_reserve, 'F');
        for (const CraftBlock& b : folder.blocks) {
            put_le(data, b.checksum, 4);
            put_le(data, b.data.size(), 2);
            put_le(data, b.size != 0 || folder.type != 0 ? b.size : b.data.size(), 2);
            data.append(data_reserve, 'D');
            data += b.data;
        }
    }
    std::string files;
    for (const CraftFile& f : cab.files) {
        put_le(files, f.size, 4);
        put_le(files, f.offset, 4);
        put_le(files, f.folder, 2);
        put_le(files, f.date, 2);
        put_le(files, f.time, 2);
        put_le(files, f.attributes, 2);
        files += f.name + '\0';
    }
    std::string out = "MSCF";
    put_le(out, 0, 4);
    put_le(out, data_at + data.size(), 4);
    put_le(out, 0, 4);
    put_le(out, files_at, 4);
    put_le(out, 0, 4);
    out.push_back(3);
    out.push_back(1);
    put_le(out, cab.folders.size(), 2);
    put_le(out, cab.files.size(), 2);
    put_le(out, flags, 2);
    put_le(out, 0x1234, 2);
    put_le(out, 0, 2);
    return out + tail + folders + files + data;
}

// LZX's bit order: 16-bit little-endian words filled from their most significant bit.
class LzxWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            word_ = static_cast<std::uint16_t>(word_ << 1 | ((value >> i) & 1U));
            if (++used_ == 16) flush_word();
        }
    }
    // Padding before raw bytes: the rest of the word, or a whole word on a boundary.
    void pad() {
        if (used_ == 0) bits(0, 16);
        else bits(0, 16 - used_);
    }
    void raw(const std::string& bytes) { out_ += bytes; }
    void raw_le32(std::uint32_t v) { put_le(out_, v, 4); }
    // The bytes so far, the last word padded with zero bits.
    std::string finish() {
        if (used_ != 0) bits(0, 16 - used_);
        return out_;
    }

    // Block headers.
    void header(bool translate, std::uint32_t translation_size = 0) {
        bits(translate ? 1 : 0, 1);
        if (translate) {
            bits(translation_size >> 16, 16);
            bits(translation_size & 0xFFFF, 16);
        }
    }
    void uncompressed_block(const std::string& data, std::uint32_t r0 = 1, std::uint32_t r1 = 1, std::uint32_t r2 = 1) {
        bits(3, 3);
        bits(static_cast<std::uint32_t>(data.size()), 24);
        pad();
        raw_le32(r0);
        raw_le32(r1);
        raw_le32(r2);
        raw(data);
        if (data.size() % 2 != 0) raw(std::string(1, '\0'));
    }

    // A verbatim block whose main tree gives every symbol the same length (the smallest that
    // holds them all) and whose length tree gives each of its 249 symbols 8 bits; canonical codes
    // are then the symbols' own numbers. `main_symbols` is 256 + 8 * the window's slots.
    void verbatim_block(std::uint32_t size, std::uint32_t main_symbols) {
        bits(1, 3);
        bits(size, 24);
        main_bits_ = 1;
        while ((1U << main_bits_) < main_symbols) ++main_bits_;
        tree_lengths(256, main_bits_);
        tree_lengths(main_symbols - 256, main_bits_);
        tree_lengths(249, 8);
    }
    // The same with an aligned-offset tree of eight 3-bit codes (code = symbol).
    void aligned_block(std::uint32_t size, std::uint32_t main_symbols) {
        bits(2, 3);
        bits(size, 24);
        for (int i = 0; i < 8; ++i) bits(3, 3);
        main_bits_ = 1;
        while ((1U << main_bits_) < main_symbols) ++main_bits_;
        tree_lengths(256, main_bits_);
        tree_lengths(main_symbols - 256, main_bits_);
        tree_lengths(249, 8);
    }
    // A match of an aligned block whose slot has 3 or more extra bits: the high extra bits as
    // they are, the low three through the aligned tree.
    void aligned_match(std::uint32_t slot, std::uint32_t length, std::uint32_t high, int high_bits,
                       std::uint32_t low) {
        match(slot, length, high, high_bits);
        bits(low, 3);
    }
    void literal(std::uint8_t byte) { bits(byte, static_cast<int>(main_bits_)); }
    // A match by position slot and footer bits (verbatim); length 2 to 257.
    void match(std::uint32_t slot, std::uint32_t length, std::uint32_t footer = 0, int footer_bits = 0) {
        const std::uint32_t header = std::min<std::uint32_t>(length - 2, 7);
        bits(256 + slot * 8 + header, static_cast<int>(main_bits_));
        if (header == 7) bits(length - 9, 8);
        if (footer_bits > 0) bits(footer, footer_bits);
    }

private:
    // A pretree where each of the 20 codes has 5 bits (code = symbol), then `count` lengths
    // changed from 0 to `length`.
    void tree_lengths(std::uint32_t count, std::uint32_t length) {
        for (int i = 0; i < 20; ++i) bits(5, 4);
        for (std::uint32_t i = 0; i < count; ++i) bits((17 - length) % 17, 5);
    }
    void flush_word() {
        put_le(out_, word_, 2);
        word_ = 0;
        used_ = 0;
    }

    std::string out_;
    std::uint16_t word_ = 0;
    int used_ = 0;
    std::uint32_t main_bits_ = 9;
};

}  // namespace ravelbox::test
