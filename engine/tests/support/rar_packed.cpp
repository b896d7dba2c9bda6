#include "support/rar_packed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "support/piece_reader.h"

namespace ravelbox::test {

std::vector<RarPackedFile> rar_packed_files(std::span<const std::filesystem::path> volumes) {
    std::vector<RarPackedFile> files;
    for (const auto& path : volumes) {
        auto opened = rar::RarVolumeReader::open(path);
        if (std::holds_alternative<int>(opened)) {
            ADD_FAILURE() << "cannot open " << path << ": code " << std::get<int>(opened);
            return files;
        }
        auto& reader = std::get<rar::RarVolumeReader>(opened);
        for (;;) {
            auto block = reader.next();
            if (std::holds_alternative<rar::RarVolumeEnd>(block)) break;
            if (std::holds_alternative<int>(block)) {
                ADD_FAILURE() << "header of " << path << " refused: code " << std::get<int>(block);
                return files;
            }
            auto& header = std::get<rar::RarFileHeader>(block);
            std::vector<std::byte> part(static_cast<std::size_t>(header.packed_size));
            if (::pread(reader.fd(), part.data(), part.size(), static_cast<off_t>(header.data_offset)) !=
                static_cast<ssize_t>(part.size())) {
                ADD_FAILURE() << "packed data of " << header.name << " cut short in " << path;
                return files;
            }
            if (header.split_before && !files.empty()) {
                auto& last = files.back();
                last.packed.insert(last.packed.end(), part.begin(), part.end());
                last.header.crc = header.crc;
                last.header.has_crc = header.has_crc;
                last.header.blake2 = header.blake2;
                last.header.split_after = header.split_after;
                continue;
            }
            files.push_back({std::move(header), std::move(part)});
        }
    }
    return files;
}

Decoded decode_file(rar::Unpacker& unpacker, std::string_view packed, std::uint64_t size, bool solid,
                    std::size_t chunk, std::uint64_t cap) {
    Decoded out;
    PieceReader in(std::string(packed), std::nullopt, Pieces{.largest = 4096});
    if (auto begun = unpacker.begin_file(in, size, solid); !begun) {
        out.error = begun.error();
        return out;
    }
    std::vector<std::byte> buffer(chunk);
    while (out.data.size() < cap) {
        auto got = unpacker.read(buffer);
        if (!got) {
            out.error = got.error();
            break;
        }
        if (*got == 0) break;
        out.data.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return out;
}

}  // namespace ravelbox::test
