// Hand-made cpio records for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace ravelbox::test {

// The header fields are kept as ready-made text rather than numbers, so a test can put in digits
// no real archive has, such as "000081 4". The default mode 000081a4 is octal 0100644, a plain
// file.
struct Record {
    Record(std::string name_, std::string data_, std::string mode_ = "000081a4",
           std::optional<std::string> name_size_ = std::nullopt, std::string magic_ = "070701")
        : name(std::move(name_)), data(std::move(data_)), mode(std::move(mode_)), name_size(std::move(name_size_)),
          magic(std::move(magic_)) {}
    std::string name;
    std::string data;
    std::string mode;
    std::optional<std::string> name_size;  // overrides the real one
    std::string magic;
    std::string nlink = "00000001";
    std::string ino = "00000007";
};

// Eight is the least width, not the greatest: a value above ffffffff prints more digits and shifts
// the fields behind it.
inline std::string hex8(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(v));
    return buf;
}

// A newc record: header, name and its zero, padding to 4, data, padding to 4.
inline std::string newc(const Record& r) {
    std::string out = r.magic + r.ino + r.mode + hex8(0) + hex8(0) + r.nlink + hex8(1614834367) +
                      hex8(r.data.size()) + hex8(8) + hex8(1) + hex8(0) + hex8(0) +
                      r.name_size.value_or(hex8(r.name.size() + 1)) + hex8(0) + r.name + '\0';
    while (out.size() % 4 != 0) out += '\0';
    out += r.data;
    while (out.size() % 4 != 0) out += '\0';
    // The length is now a multiple of 4, so records joined end to end keep each other's padding
    // right.
    return out;
}
inline std::string newc_trailer() { return newc(Record{"TRAILER!!!", ""}); }

}  // namespace ravelbox::test
