// Decodes every RAR 2.9/3.x file of an unencrypted archive (its volumes given in order) with the
// engine's own decoder and prints each file's speed: the driver for measuring that decoder alone.
//
// usage: rar29_unpack_bench VOLUME...
// RAR29_BENCH_REPEAT=N decodes each file that is not solid N times and reports the whole.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>
#include <vector>

#include "common/span_reader.h"
#include "codecs/crc32.h"
#include "codecs/rar/rar29_unpack.h"
#include "formats/rar/rar_headers.h"

namespace {

using namespace ravelbox;

// The CPU time of this thread: the machine the benchmark shares may be busy.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Packed {
    rar::RarFileHeader header;
    std::vector<std::byte> bytes;
};

bool collect(const char* path, std::vector<Packed>& files) {
    auto opened = rar::RarVolumeReader::open(path);
    if (std::holds_alternative<int>(opened)) return false;
    auto& reader = std::get<rar::RarVolumeReader>(opened);
    for (;;) {
        auto block = reader.next();
        if (!std::holds_alternative<rar::RarFileHeader>(block)) return std::holds_alternative<rar::RarVolumeEnd>(block);
        auto& header = std::get<rar::RarFileHeader>(block);
        std::vector<std::byte> part(static_cast<std::size_t>(header.packed_size));
        if (::pread(reader.fd(), part.data(), part.size(), static_cast<off_t>(header.data_offset)) !=
            static_cast<ssize_t>(part.size()))
            return false;
        if (header.split_before && !files.empty()) {
            files.back().bytes.insert(files.back().bytes.end(), part.begin(), part.end());
            files.back().header.crc = header.crc;
            continue;
        }
        files.push_back({std::move(header), std::move(part)});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VOLUME...\n", argv[0]);
        return 2;
    }
    std::vector<Packed> files;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], files)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    std::unique_ptr<rar::Unpacker> unpacker;
    std::uint64_t window = 0;
    std::vector<std::byte> out(1 << 20);
    int status = 0;
    for (const Packed& f : files) {
        const rar::RarFileHeader& h = f.header;
        if (h.directory || h.encrypted || h.method == 0x30 || (h.unpack_version != 29 && h.unpack_version != 36)) continue;
        // One decoder for the archive, as the layer keeps one: a file that is not solid resets it,
        // and its window and PPMd memory are reused.
        if (!unpacker || h.dictionary > window) {
            window = std::max<std::uint64_t>(h.dictionary, 4 << 20);
            unpacker = std::move(*rar::make_rar29_unpacker(window));
        }
        const int repeat = h.solid ? 1 : std::max(1, std::atoi(std::getenv("RAR29_BENCH_REPEAT") ? std::getenv("RAR29_BENCH_REPEAT") : "1"));
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        std::uint32_t crc = 0;
        std::uint64_t total = 0;
        for (int round = 0; round < repeat; ++round) {
            SpanReader in(f.bytes);
            if (!unpacker->begin_file(in, h.unpacked_size, h.solid)) return 1;
            crc = 0;
            for (;;) {
                auto got = unpacker->read(out);
                if (!got) {
                    std::fprintf(stderr, "%s: %s\n", h.name.c_str(), got.error().text().c_str());
                    status = 1;
                    break;
                }
                if (*got == 0) break;
                crc = crc32_update(crc, std::span(out).first(*got));
                total += *got;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpu_seconds() - cpu_start;
        const double mb = static_cast<double>(total) / 1e6;
        std::printf("%-36s %11llu bytes %7.3f s %8.1f MB/s, CPU %7.3f s %8.1f MB/s %s\n", h.name.c_str(),
                    static_cast<unsigned long long>(total), seconds, mb / seconds, cpu, mb / cpu,
                    crc == h.crc ? "crc ok" : "CRC MISMATCH");
        if (crc != h.crc) status = 1;
    }
    return status;
}
