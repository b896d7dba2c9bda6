// RAR 5 volume sets made here (rar5_set_craft.h): encrypted files whose one cipher stream runs
// across volumes, cut inside AES blocks and on their edges, with keyed and plain checksums and
// with the headers encrypted too; and sets whose volumes are numbered by the last number before
// ".rar" whatever text comes before it (x.000.rar, v1.2.000.rar, x.part9.rar then x.part10.rar),
// opened from their first volume and from a later one.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/rar/rar5_set_craft.h"
#include "formats/rar/rar_volumes.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using Kind = EngineError::Kind;

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i * 131 + (i >> 5) * 7) & 0xFF);
    return s;
}

// The set written under the names `name(0)`, `name(1)`, ...; the paths, first first.
template <typename Name>
std::vector<fs::path> write_set(const fs::path& dir, const std::vector<Rar5SetFile>& files, const Rar5SetOptions& o,
                                Name name) {
    std::vector<fs::path> paths;
    const auto volumes = rar5_volume_set(files, o);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        paths.push_back(dir / name(i));
        write_file(paths.back(), volumes[i]);
    }
    return paths;
}

std::string padded(std::size_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

Result<ArchiveListing> list(const fs::path& archive, std::optional<Password> password) {
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    return open_archive(archive, options, progress);
}

// Every file extracted whole, from the first volume and from a later one.
void expect_extracts(const std::vector<fs::path>& volumes, const std::vector<Rar5SetFile>& files,
                     const std::optional<Password>& password) {
    for (const fs::path& opened : {volumes.front(), volumes[volumes.size() / 2]}) {
        SCOPED_TRACE(opened.filename().native());
        auto listing = list(opened, password);
        ASSERT_TRUE(listing) << error_message(listing.error());
        ASSERT_EQ(listing->entries.size(), files.size());
        EXPECT_EQ(listing->volumes, volumes);
        TempDir out;
        auto report = extract_with_engine(opened, out.path(), password);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        for (const Rar5SetFile& f : files) EXPECT_TRUE(read_file(out / f.name) == f.data) << f.name;
    }
}

TEST(Rar5VolumeSets, EncryptedDataIsOneStreamAcrossVolumes) {
    const struct Case {
        const char* name;
        std::size_t volume_data;
        bool keyed;
        bool headers;
    } cases[] = {
        // Parts cut inside AES blocks: no part but the last is whole blocks.
        {"cut inside blocks, keyed checksums", 37, true, false},
        // Parts of whole blocks: a cipher restarted at each part's IV would garble every later one.
        {"cut on block edges, keyed checksums", 64, true, false},
        {"cut inside blocks, plain checksums", 50, false, false},
        {"headers encrypted, cut on block edges", 48, false, true},
        {"headers encrypted, cut inside blocks, keyed", 41, true, true},
    };
    // The first file runs across several volumes, the second fits in one, the third starts in
    // the volume the first ends in.
    const std::vector<Rar5SetFile> files{{"long.bin", pattern(333, 1)}, {"a.txt", "short"}, {"b.bin", pattern(90, 9)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Rar5SetOptions o;
        o.password = "Pa55 word";
        o.encrypt_headers = c.headers;
        o.keyed_checksums = c.keyed;
        o.volume_data = c.volume_data;
        const auto volumes = write_set(dir.path(), files, o, [](std::size_t i) { return "set.part" + padded(i + 1, 2) + ".rar"; });
        ASSERT_GE(volumes.size(), 5u);
        expect_extracts(volumes, files, Password("Pa55 word"));

        for (const fs::path& opened : {volumes.front(), volumes.back()}) {
            SCOPED_TRACE(opened.filename().native());
            auto none = list(opened, std::nullopt);
            ASSERT_FALSE(none);
            EXPECT_EQ(none.error().kind(), Kind::PasswordRequired) << error_message(none.error());
            auto wrong = list(opened, Password("Pa55 wore"));
            ASSERT_FALSE(wrong);
            EXPECT_EQ(wrong.error().kind(), Kind::WrongPassword) << error_message(wrong.error());
        }
    }
}

// A damaged byte in a later part of the stream is found by the whole file's checksum, kept in
// the last part; the file beside it in one volume still extracts.
TEST(Rar5VolumeSets, DamageInALaterPartIsCaught) {
    const std::vector<Rar5SetFile> files{{"long.bin", pattern(200, 3)}, {"tail.txt", "tail"}};
    TempDir dir;
    Rar5SetOptions o;
    o.password = "pw";
    o.volume_data = 45;
    const auto volumes = write_set(dir.path(), files, o, [](std::size_t i) { return "d.part" + std::to_string(i + 1) + ".rar"; });
    ASSERT_GE(volumes.size(), 3u);
    std::string second = read_file(volumes[1]);
    second[second.size() - 20] = static_cast<char>(second[second.size() - 20] ^ 0x01);  // inside its packed data
    write_file(volumes[1], second);
    TempDir out;
    auto report = extract_with_engine(volumes.front(), out.path(), Password("pw"));
    ASSERT_TRUE(report) << error_message(report.error());
    ASSERT_EQ(report->issues.size(), 1u);
    EXPECT_EQ(report->issues.front().path, "long.bin");
    EXPECT_EQ(read_file(out / "tail.txt"), "tail");
}

TEST(Rar5VolumeSets, NumberedByTheLastNumberBeforeRar) {
    const struct Case {
        const char* name;
        std::string (*volume)(std::size_t);
    } cases[] = {
        {"name.000.rar", [](std::size_t i) { return "test-documents." + padded(i, 3) + ".rar"; }},
        {"digits in the text before the number", [](std::size_t i) { return "v1.2." + padded(i, 3) + ".rar"; }},
        {"no dot before the number", [](std::size_t i) { return "backup_2024-vol" + padded(i + 1, 1) + ".rar"; }},
        {"one digit growing to two", [](std::size_t i) { return "grow.part" + padded(i + 1, 1) + ".rar"; }},
    };
    const std::vector<Rar5SetFile> files{{"one.bin", pattern(700, 5)}, {"two.txt", "two"}};
    for (const bool encrypted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (encrypted ? ", headers encrypted" : ""));
            TempDir dir;
            Rar5SetOptions o;
            o.volume_data = 64;
            if (encrypted) {
                o.password = "123";
                o.encrypt_headers = true;
            }
            const auto volumes = write_set(dir.path(), files, o, c.volume);
            ASSERT_GE(volumes.size(), 11u);
            // A later volume leads to the first only where its headers can be read.
            if (encrypted) {
                auto listing = list(volumes.front(), Password("123"));
                ASSERT_TRUE(listing) << error_message(listing.error());
                EXPECT_EQ(listing->volumes, volumes);
                auto none = list(volumes.front(), std::nullopt);
                ASSERT_FALSE(none);
                EXPECT_EQ(none.error().kind(), Kind::PasswordRequired) << error_message(none.error());
                TempDir out;
                auto report = extract_with_engine(volumes.front(), out.path(), Password("123"));
                ASSERT_TRUE(report) << error_message(report.error());
                EXPECT_TRUE(report->issues.empty());
                for (const Rar5SetFile& f : files) EXPECT_TRUE(read_file(out / f.name) == f.data) << f.name;
            } else {
                expect_extracts(volumes, files, std::nullopt);
            }
        }
    }
}

TEST(RarVolumeNames, NextVolumeOfANewStyleSet) {
    const struct {
        const char* name;
        const char* next;
        const char* next_lower;
    } cases[] = {
        {"x.000.rar", "x.001.rar", "x.001.rar"},
        {"v1.2.009.rar", "v1.2.010.rar", "v1.2.010.rar"},
        {"s.part9.rar", "s.part10.rar", "s.part10.rar"},
        {"s.part099.rar", "s.part100.rar", "s.part100.rar"},
        {"S.PART01.RAR", "S.PART02.RAR", "S.part02.rar"},
        // A self-extracting first volume: the volumes after it end in ".rar".
        {"set.part1.exe", "set.part2.rar", "set.part2.rar"},
        // No number: named the old way after all.
        {"plain.rar", "plain.r00", "plain.r00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rar::next_volume_name(fs::path("d") / c.name, true), fs::path("d") / c.next) << c.name;
        EXPECT_EQ(rar::next_volume_name(fs::path("d") / c.name, true, true), fs::path("d") / c.next_lower) << c.name;
    }
}

// A name that only looks numbered leads to no other archive: "photo2.rar" beside "photo1.rar",
// two archives of their own, stay apart, and neither is among the other's volumes (which a clean
// extraction hands to the Trash).
TEST(RarVolumeNames, NumberedNamesOfSeparateArchivesStayApart) {
    TempDir dir;
    for (const char* name : {"photo1.rar", "photo2.rar"})
        write_file(dir / name, rar5_volume_set({{std::string(name) + ".txt", "x"}}, {}).front());
    EXPECT_EQ(rar_first_volume(dir / "photo2.rar"), dir / "photo2.rar");
    auto listing = list(dir / "photo2.rar", std::nullopt);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries.front().path, "photo2.rar.txt");
    EXPECT_EQ(listing->volumes, std::vector<fs::path>{dir / "photo2.rar"});
    EXPECT_EQ(rar_set_volumes(dir / "photo1.rar"), std::vector<fs::path>{dir / "photo1.rar"});
}

}  // namespace
}  // namespace ravelbox::test
