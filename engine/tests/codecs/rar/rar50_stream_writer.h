// Writes RAR 5.0 compressed streams for tests, with codes simple enough to write by hand: every
// main symbol takes 9 bits, every distance slot 7, every low distance 4 and every length slot 6
// (equal lengths make each symbol's code its own number). The level code gives the lengths 0 to
// 15 four bits each, so a table is written as its lengths in plain 4-bit values.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace ravelbox::rar::craft {

class BitWriter {
public:
    void put(std::uint64_t value, unsigned n) {
        for (unsigned i = n; i > 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> (i - 1)) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
            ++bits_;
        }
    }
    std::uint64_t bits() const { return bits_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint64_t bits_ = 0;
};

// One block's body: optional tables, then symbols.
class Rar50Block {
public:
    explicit Rar50Block(bool v70 = false) : v70_(v70) {}

    Rar50Block& tables() {
        for (int i = 0; i < 16; ++i) body_.put(4, 4);
        for (int i = 16; i < 20; ++i) body_.put(0, 4);
        const unsigned distance_symbols = v70_ ? 80 : 64;
        for (unsigned i = 0; i < 306; ++i) body_.put(9, 4);
        for (unsigned i = 0; i < distance_symbols; ++i) body_.put(7, 4);
        for (unsigned i = 0; i < 16; ++i) body_.put(4, 4);
        for (unsigned i = 0; i < 44; ++i) body_.put(6, 4);
        has_tables_ = true;
        return *this;
    }
    Rar50Block& literal(std::uint8_t b) {
        body_.put(b, 9);
        return *this;
    }
    Rar50Block& literals(const std::string& text) {
        for (char c : text) literal(static_cast<std::uint8_t>(c));
        return *this;
    }
    // A match with a new distance (1 or more); `length` is what is copied, bonus included.
    Rar50Block& match(std::uint32_t length, std::uint64_t distance) {
        if (distance > 0x100) --length;
        if (distance > 0x2000) --length;
        if (distance > 0x40000) --length;
        length_symbol(262, length);
        const std::uint64_t d = distance - 1;
        if (d < 4) {
            body_.put(d, 7);
            return *this;
        }
        const unsigned top = static_cast<unsigned>(std::bit_width(d)) - 1;
        const unsigned slot = 2 * top + static_cast<unsigned>((d >> (top - 1)) & 1);
        const unsigned extra = top - 1;
        const std::uint64_t rest = d - ((std::uint64_t{2} | (slot & 1)) << extra);
        body_.put(slot, 7);
        if (extra < 4) {
            body_.put(rest, extra);
        } else {
            body_.put(rest >> 4, extra - 4);
            body_.put(rest & 15, 4);
        }
        return *this;
    }
    // A match with the repeated distance `index` (0 to 3).
    Rar50Block& repeat(unsigned index, std::uint32_t length) {
        body_.put(258 + index, 9);
        length_slot(length, 6);
        return *this;
    }
    Rar50Block& last_again() {
        body_.put(257, 9);
        return *this;
    }
    Rar50Block& filter(std::uint32_t start, std::uint32_t length, unsigned type, unsigned channels = 1) {
        body_.put(256, 9);
        number(start);
        number(length);
        body_.put(type, 3);
        if (type == 0) body_.put(channels - 1, 5);
        return *this;
    }
    Rar50Block& raw_bits(std::uint64_t value, unsigned n) {
        body_.put(value, n);
        return *this;
    }

    std::uint64_t body_bits() const { return body_.bits(); }

    // The block with its header. The check byte is right unless `bad_check`.
    std::string finish(bool last, bool bad_check = false) const {
        const std::string& body = body_.bytes();
        const std::uint32_t size = static_cast<std::uint32_t>(body.size());
        const unsigned size_bytes = size < 0x100 ? 1 : size < 0x10000 ? 2 : 3;
        const unsigned tail = static_cast<unsigned>(body_.bits() - (body.size() - 1) * 8);  // 1 to 8
        std::uint8_t flags = static_cast<std::uint8_t>((tail - 1) | (size_bytes - 1) << 3);
        if (last) flags |= 0x40;
        if (has_tables_) flags |= 0x80;
        std::uint8_t check = 0x5A ^ flags;
        std::string out(1, static_cast<char>(flags));
        std::string size_field;
        for (unsigned i = 0; i < size_bytes; ++i) {
            size_field.push_back(static_cast<char>(size >> (8 * i)));
            check ^= static_cast<std::uint8_t>(size >> (8 * i));
        }
        out.push_back(static_cast<char>(bad_check ? check ^ 1 : check));
        return out + size_field + body;
    }

private:
    void number(std::uint32_t value) {
        const unsigned bytes = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
        body_.put(bytes - 1, 2);
        for (unsigned i = 0; i < bytes; ++i) body_.put((value >> (8 * i)) & 0xFF, 8);
    }
    void length_symbol(unsigned first, std::uint32_t length) { length_slot(length, 9, first); }
    // Writes a length slot as a symbol of `width` bits (numbered from `first`) and its extra bits.
    void length_slot(std::uint32_t length, unsigned width, unsigned first = 0) {
        const std::uint32_t l = length - 2;
        if (l < 8) {
            body_.put(first + l, width);
            return;
        }
        const unsigned extra = static_cast<unsigned>(std::bit_width(l)) - 3;
        const unsigned slot = 4 * (extra + 1) + ((l >> extra) & 3);
        body_.put(first + slot, width);
        body_.put(l - ((4U | (slot & 3)) << extra), extra);
    }

    bool v70_;
    bool has_tables_ = false;
    BitWriter body_;
};

}  // namespace ravelbox::rar::craft
