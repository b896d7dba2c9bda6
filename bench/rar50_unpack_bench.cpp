// Decodes the compressed files of a RAR 5 archive (its volumes in order) a number of times with
// our RAR 5.0 decoder and prints the output rate.
//
// usage: rar50_unpack_bench ROUNDS VOLUME...
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "common/span_reader.h"
#include "codecs/crc32.h"
#include "codecs/rar/rar50_unpack.h"
#include "formats/rar/rar_headers.h"

namespace {

struct Packed {
    ravelbox::rar::RarFileHeader header;
    std::vector<std::byte> data;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace ravelbox;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUNDS VOLUME...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Packed> files;
    for (int i = 2; i < argc; ++i) {
        auto opened = rar::RarVolumeReader::open(argv[i]);
        if (!std::holds_alternative<rar::RarVolumeReader>(opened)) return 1;
        auto& reader = std::get<rar::RarVolumeReader>(opened);
        for (;;) {
            auto block = reader.next();
            auto* header = std::get_if<rar::RarFileHeader>(&block);
            if (header == nullptr) break;
            std::vector<std::byte> part(header->packed_size);
            if (::pread(reader.fd(), part.data(), part.size(), static_cast<off_t>(header->data_offset)) < 0) return 1;
            if (header->split_before && !files.empty()) {
                files.back().data.insert(files.back().data.end(), part.begin(), part.end());
                files.back().header.crc = header->crc;
                continue;
            }
            if (header->directory || header->encrypted || header->method == 0) continue;
            files.push_back({*header, std::move(part)});
        }
    }
    std::uint64_t dictionary = 0;
    for (const auto& f : files) dictionary = std::max(dictionary, f.header.dictionary);
    auto made = rar::make_rar50_unpacker(dictionary, rar::Rar50Format::V50);
    if (!made) return 1;
    std::vector<std::byte> out(1 << 20);
    std::uint64_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const auto& f : files) {
            SpanReader in(f.data);
            if (!(*made)->begin_file(in, f.header.unpacked_size, f.header.solid)) return 1;
            std::uint32_t crc = 0;
            for (;;) {
                auto got = (*made)->read(out);
                if (!got) {
                    std::fprintf(stderr, "%s: %s\n", f.header.name.c_str(), got.error().text().c_str());
                    return 1;
                }
                if (*got == 0) break;
                if (round == 0) crc = crc32_update(crc, std::span(out).first(*got));
                total += *got;
            }
            if (round == 0 && f.header.has_crc && crc != f.header.crc) {
                std::fprintf(stderr, "%s: CRC mismatch\n", f.header.name.c_str());
                return 1;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f MB in %.3f s: %.1f MB/s\n", total / 1e6, seconds, total / 1e6 / seconds);
    return 0;
}
