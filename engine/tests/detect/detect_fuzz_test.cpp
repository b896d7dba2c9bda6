// Detection over thousands of damaged and hostile inputs: it must never crash or hang, and the
// probes must read only the bounded amounts they promise, whatever the headers claim.
#include "ravelbox/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "support/test_support.h"
#include "formats/self_extractor_detect.h"
#include "formats/zip/zip_detect.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_ok;
using test::TempDir;
using test::write_file;

// Counts the bytes that the probes take from a stream held in memory.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::string_view bytes) {
        // The bytes are copied into the memory source, so the caller's string need not outlive
        // this object.
        const auto view = as_bytes(bytes);
        inner_ = make_memory_source(std::vector<std::byte>(view.begin(), view.end()));
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        auto n = inner_->read(buf);
        // Counts what was really delivered, not the size asked for; a failed read adds nothing.
        // Seeks are not counted, so a probe may jump about freely and is measured by its reads
        // alone.
        if (n) bytes_read += *n;
        return n;
    }
    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override { return inner_->seek(whence, offset); }
    IoResult<std::uint64_t> position() override { return inner_->position(); }
    IoResult<std::uint64_t> length() override { return inner_->length(); }

    std::uint64_t bytes_read = 0;

private:
    std::unique_ptr<ByteSource> inner_;
};

// Makes every choice from one seeded generator. The standard fixes the sequence of mt19937, so a
// test with a fixed seed makes the same series of choices on each run.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, and 0 for n == 0 instead of dividing by zero. The parameter has 64 bits so
    // that 0x100000000 can be passed to get the full 32-bit range.
    std::uint32_t below(std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n); }

    std::string random_bytes(std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) c = static_cast<char>(rng_());
        return out;
    }

    // A position where detection looks most: the header, the ISO descriptor, the PE header, the end.
    std::size_t hot_position(const std::string& data) {
        // For empty data 0 is not a valid index, so callers check for that before they write.
        if (data.empty()) return 0;
        switch (below(4)) {
        case 0: return below(std::min<std::size_t>(data.size(), 512));
        // Counts back from the last byte: with 1000 bytes this gives 800 to 999.
        case 1: return data.size() - 1 - below(std::min<std::size_t>(data.size(), 200));
        // 32768 to 32775, or the last byte if the data is shorter than that.
        case 2: return std::min<std::size_t>(data.size() - 1, 32768 + below(8));
        default: return below(data.size());
        }
    }

    // Works on its own copy, so the shared seeds stay as they are. The result can be empty after a
    // truncation, or longer than the input when noise is added.
    std::string mutate(std::string data) {
        switch (below(5)) {
        case 0:  // bit flips
            for (std::uint32_t i = 0, n = 1 + below(8); i < n && !data.empty(); ++i)
                data[hot_position(data)] ^= static_cast<char>(1u << below(8));
            break;
        case 1:  // truncation
            // The + 1 lets the full length come up as well, so the result ranges from empty to
            // unchanged.
            data.resize(below(data.size() + 1));
            break;
        case 2: {  // a run of random bytes
            if (data.empty()) break;
            const std::size_t at = hot_position(data);
            // Cut off at the end of the data so that the size stays the same: at position 90 of
            // 100, at most 10 bytes are replaced.
            const std::size_t len = std::min<std::size_t>(data.size() - at, 1 + below(64));
            data.replace(at, len, random_bytes(len));
            break;
        }
        case 3: {  // extreme little- and big-endian 32-bit values, as counts and offsets
            if (data.size() < 4) break;
            // Moved back where needed so that all four bytes fit: position 9 of 10 becomes 6.
            const std::size_t at = std::min(hot_position(data), data.size() - 4);
            const char* values[] = {"\xFF\xFF\xFF\xFF", "\xFF\xFF\xFF\x7F", "\x00\x00\x00\x80", "\x00\x00\x00\x00"};
            // Copied with a fixed length because some of the values contain zero bytes, where a
            // string copy would stop.
            std::memcpy(data.data() + at, values[below(4)], 4);
            break;
        }
        default:  // a signature followed by noise
            data = data.substr(0, std::min<std::size_t>(data.size(), 8)) + random_bytes(below(4096));
        }
        return data;
    }

private:
    std::mt19937 rng_;
};

std::string make_pe(Mutator& m, std::uint16_t sections, std::uint32_t pe_offset, std::uint16_t optional_size) {
    // At least 64 bytes, so that the offset field at 60 fits. The claimed offset is capped at 4096
    // for the allocation, so 0xFFFFFFF0 makes a buffer of 4120 bytes and not one of 4 GiB.
    std::string out(std::max<std::size_t>(64, std::min<std::size_t>(pe_offset, 4096) + 24), '\0');
    auto* p = reinterpret_cast<std::byte*>(out.data());
    out[0] = 'M';
    out[1] = 'Z';
    store_le32(p + 60, pe_offset);
    // The sum needs 64 bits: in 32 bits 0xFFFFFFF0 + 24 wraps to 8, the test would pass and the
    // writes below would land far outside the buffer. When it fails, the file has no PE header and
    // its offset field points past the end.
    if (std::uint64_t{pe_offset} + 24 <= out.size()) {
        std::memcpy(p + pe_offset, "PE\0\0", 4);
        store_le16(p + pe_offset + 6, sections);
        store_le16(p + pe_offset + 20, optional_size);
    }
    // Section headers with random raw data ends (as many as fit in a few KiB), then filler.
    out += m.random_bytes(optional_size);
    // The header may claim up to 65535 sections but at most 200 are written, so a reader that goes
    // by the count runs into filler or the end of the file.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(sections, 200); ++i) {
        std::string s(40, '\0');
        // Offsets 16 and 20 hold the size and the position of the section's raw data. Each is
        // either any 32-bit value or one below 4096, so some sections end within the file and
        // others far beyond it, even past 32 bits when added up.
        store_le32(reinterpret_cast<std::byte*>(s.data()) + 16, m.below(2) ? m.below(0x100000000ull) : m.below(4096));
        store_le32(reinterpret_cast<std::byte*>(s.data()) + 20, m.below(2) ? m.below(0x100000000ull) : m.below(4096));
        out += s;
    }
    return out + m.random_bytes(m.below(8192));
}

class DetectFuzz : public ::testing::Test {
protected:
    // Runs once for the whole suite, since the tools are slow to start; the tests then only read
    // the seeds.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        const fs::path d = dir_->path();
        write_file(d / "in/a.txt", test::pseudo_random(2000, 1, true));
        write_file(d / "in/b.bin", test::pseudo_random(1500, 2));
        run_ok("7zz a -tzip -bd -bso0 s.zip in && 7zz a -t7z -bd -bso0 s.7z in && tar --format=gnu -cf s.tar in && "
               "tar --format=v7 -cf v7.tar in && find in | cpio --quiet -o -H newc > s.cpio && ar rc s.a in/a.txt && "
               "gzip -c s.tar > s.tgz && xz -c s.cpio > s.cpio.xz && zstd -q -c s.tar > s.tzst && "
               "bzip2 -c s.tar > s.tbz && lz4 -q -c s.tar > s.tlz4 && brotli -c s.tar > s.tar.br && "
               "xz --format=lzma -c s.tar > s.tar.lzma && xorriso -as mkisofs -quiet -o s.iso in",
               d);
        for (const char* name : {"s.zip", "s.7z", "s.tar", "v7.tar", "s.cpio", "s.a", "s.tgz", "s.cpio.xz", "s.tzst",
                                  "s.tbz", "s.tlz4", "s.tar.br", "s.tar.lzma", "s.iso"})
            seeds().push_back(read_file(d / name));
        // These formats come from stored fixtures, as the commands above write none of them.
        for (const char* name : {"rar/rar.rar", "rar/rar5_stored.rar", "cab/cab_1.cab", "lha/lha_header2.lzh"})
            seeds().push_back(read_file(test::fixtures() / name));
        // A self-extractor with a 7z in its overlay, a ZIP behind a stub, and an RPM with a cpio payload.
        Mutator m(7);
        std::string pe = make_pe(m, 1, 0x80, 0);
        // With no optional header the section table starts at 0x80 + 24. The random values there
        // are replaced by a raw size of 0 at position pe.size(), so the one section ends exactly
        // where the 7z is appended and the overlay begins with it.
        store_le32(reinterpret_cast<std::byte*>(pe.data()) + 0x80 + 24 + 16, 0);
        store_le32(reinterpret_cast<std::byte*>(pe.data()) + 0x80 + 24 + 20, static_cast<std::uint32_t>(pe.size()));
        seeds().push_back(pe + read_file(d / "s.7z"));
        // The offsets inside the ZIP count from its own start, so the 17-byte stub shifts them
        // all.
        seeds().push_back("#!/bin/sh\nexit 0\n" + read_file(d / "s.zip"));
        std::string rpm = std::string("\xED\xAB\xEE\xDB", 4) + std::string(92, '\0');
        // The 96-byte lead is followed by two headers of 16 bytes, both with zero entries and zero
        // data, so the payload starts at 96 + 32 = 128.
        rpm += std::string("\x8E\xAD\xE8\x01\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        rpm += std::string("\x8E\xAD\xE8\x01\0\0\0\0\0\0\0\0\0\0\0\0", 16);
        seeds().push_back(rpm + read_file(d / "s.cpio"));
        seeds().push_back(rpm + read_file(d / "s.cpio.xz"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::vector<std::string>& seeds() {
        // A static local is built on first use, so it does not depend on the order in which
        // globals are initialised.
        static std::vector<std::string> all;
        return all;
    }

    // Detects `bytes` saved under `name`; a success must point inside the file.
    static void check(const std::string& name, const std::string& bytes) {
        // The name is part of the test case, because detection also looks at the extension.
        const fs::path path = dir_->path() / name;
        write_file(path, bytes);
        const ArchiveSource source{path, {path}, bytes.size(), 0};
        auto found = detect_format(source);
        if (found) {
            // Offset 0 is let through without the comparison, since for an empty file 0 < 0 would
            // fail.
            if (found->offset != 0) {
                EXPECT_LT(found->offset, bytes.size()) << name;
            }
        } else {
            const auto kind = found.error().kind();
            // Damaged input may be refused only as not being an archive or as a read error;
            // another kind fails the test.
            EXPECT_TRUE(kind == EngineError::Kind::NotArchive || kind == EngineError::Kind::Read) << name;
        }
    }

    static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> DetectFuzz::dir_;

TEST_F(DetectFuzz, MutatedArchivesNeverCrash) {
    Mutator m(20261216);
    // Names that send the same bytes down the extension paths too.
    const char* names[] = {"case.bin", "case.tar.br", "case.lzma", "br"};
    for (int round = 0; round < 2400; ++round) {
        const std::string& seed = seeds()[m.below(seeds().size())];
        std::string data = m.mutate(seed);
        // About a quarter of the cases are damaged twice, which can combine, say, a truncation
        // with a wrong count.
        if (m.below(4) == 0) data = m.mutate(std::move(data));
        check(names[m.below(std::size(names))], data);
    }
}

TEST_F(DetectFuzz, RandomBytesBehindEachSignature) {
    Mutator m(99);
    // Entries that contain a zero byte need their explicit length, or the string would end there.
    // The literal "\xFD" "7zXZ\0" is split because the 7 would otherwise be read as another digit
    // of the hex escape.
    const std::string magics[] = {
        "", "MZ", std::string("\xED\xAB\xEE\xDB", 4), std::string("\x1F\x8B\x08", 3), "BZh9",
        std::string("\x28\xB5\x2F\xFD", 4), std::string("\x04\x22\x4D\x18", 4), std::string("\xFD" "7zXZ\0", 6),
        "PK\x05\x06", "070701"};
    for (int round = 0; round < 600; ++round) {
        const std::string& magic = magics[m.below(std::size(magics))];
        check("random.bin", magic + m.random_bytes(m.below(2048)));
    }
}

TEST_F(DetectFuzz, HostilePeHeadersReadBoundedAmounts) {
    Mutator m(4242);
    // The file header, 96 section headers at most, and at most 1 MiB of overlay.
    constexpr std::uint64_t bound = 24 + 96 * 40 + 1024 * 1024;
    for (int round = 0; round < 300; ++round) {
        // A third of the files claim 65535 sections, whose headers alone would be 2621400 bytes if
        // the count were believed.
        const std::uint16_t sections = m.below(3) == 0 ? 0xFFFF : static_cast<std::uint16_t>(m.below(300));
        // A quarter of the offsets lie far past the end of the file; the rest are 64 to 2063,
        // behind the first 64 bytes.
        const std::uint32_t pe_offset = m.below(4) == 0 ? 0xFFFFFFF0u : 64 + m.below(2000);
        const auto optional_size = static_cast<std::uint16_t>(m.below(2) ? m.below(0x10000) : 224);
        std::string exe = make_pe(m, sections, pe_offset, optional_size);
        // 3 MiB is well over the 1 MiB allowed for the overlay, so a scan without that limit would
        // show up in the count.
        if (m.below(8) == 0) exe += m.random_bytes(3 * 1024 * 1024);  // a large overlay
        CountingSource stream(exe);
        (void)scan_self_extractor(stream, pe_offset, std::min<std::size_t>(exe.size(), 512));
        // The bound comes to 24 + 3840 + 1048576 = 1052440 bytes and is the same in each round,
        // whatever the header claims.
        EXPECT_LE(stream.bytes_read, bound) << "sections " << sections << " optional " << optional_size;
        // Every tenth file also goes through the whole detection, under a name that ends in .exe.
        if (round % 10 == 0) check("setup.exe", exe);
    }
}

TEST_F(DetectFuzz, ManyEndRecordCandidatesReadBoundedAmounts) {
    Mutator m(5);
    for (int round = 0; round < 20; ++round) {
        // A tail packed with end records whose directories point everywhere, most outside the tail.
        std::string data = m.random_bytes(200000);
        // 65557 is the 22-byte end record plus the longest comment, 65535 bytes, so the records
        // begin at 134443. Steps of 22 to 29 bytes keep them from overlapping, and the loop
        // condition keeps the last one whole.
        for (std::size_t at = data.size() - 65557; at + 22 <= data.size(); at += 22 + m.below(8)) {
            std::memcpy(data.data() + at, "PK\x05\x06", 4);
            // Offset 12 is the size of the directory. Counted back from its record, a size of
            // 100000 at position 150000 gives a start of 50000, well before the tail, so checking
            // it takes a read of its own.
            store_le32(reinterpret_cast<std::byte*>(data.data()) + at + 12, m.below(200000));
            store_le16(reinterpret_cast<std::byte*>(data.data()) + at + 20, static_cast<std::uint16_t>(m.below(64)));
        }
        // At most 65557 / 22 + 1 = 2980 candidates fit, so the limit is 65557 + 4 * 2980 = 77477
        // bytes. Reading the tail again for even one candidate would exceed it.
        CountingSource stream(data);
        (void)find_zip_end(stream, data.size());
        // The tail once, then four bytes per candidate.
        EXPECT_LE(stream.bytes_read, 65557u + 4u * (65557u / 22u + 1u));
    }
}

}  // namespace
}  // namespace ravelbox
