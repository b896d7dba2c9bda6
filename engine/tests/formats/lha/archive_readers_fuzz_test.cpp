// Mutated ar, cpio and LHA archives: every listing and every data read ends, with entries or a
// failure, and never crashes, hangs or reads out of bounds (this runs under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "formats/ar/ar_reader.h"
#include "formats/cpio/cpio_reader.h"
#include "formats/lha/lha_reader.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using test::run_ok;
using test::TempDir;

namespace fs = std::filesystem;

// Counts the rounds of one run_mutations call, shared out among its seeds: 750 each for the two ar
// archives, 500 each for the three cpio ones.
constexpr int kRounds = 1500;

// One mutation of `seed`: a few bytes changed, a cut, a run of bytes repeated, or bytes set to
// the values that length fields like best (0x00, 0xFF, ASCII digits).
std::string mutate(const std::string& seed, std::mt19937& rng) {
    std::string s = seed;
    // Picks 0 to n - 1, so n must not be 0, where n - 1 would wrap to the largest size. That is
    // why an empty seed returns before any pick(s.size()).
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const int kind = static_cast<int>(pick(5));
    if (s.empty()) return s;
    switch (kind) {
        case 0:
            for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i) s[pick(s.size())] = static_cast<char>(pick(256));
            break;
        case 1: s.resize(pick(s.size())); break;
        case 2: {
            const std::size_t at = pick(s.size());
            // substr stops at the end of the string, so a late start repeats fewer bytes. With
            // "abcd", a start of 1 and a length of 2, the result is "abcbcd".
            s.insert(at, s.substr(at, 1 + pick(64)));
            break;
        }
        case 3: {
            static const char values[] = {'\0', '\xff', '0', '7', '9', ' ', 'f', '\x7f'};
            for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) s[pick(s.size())] = values[pick(sizeof values)];
            break;
        }
        default:
            s.erase(pick(s.size()), 1 + pick(16));
            break;
    }
    return s;
}

ArchiveSource write_source(const fs::path& path, const std::string& bytes) {
    test::write_file(path, bytes);
    ArchiveSource source;
    source.path = path;
    source.volumes = {path};
    source.size = bytes.size();
    return source;
}

// Reads until the end or the first failure; both are good outcomes for mutated input. A reader
// that reached neither would keep the test running, which is how an endless decode shows.
void drain(Reader& reader) {
    std::vector<std::byte> buf(4096);
    for (;;) {
        auto n = reader.read(buf);
        if (!n || *n == 0) return;
    }
}

void exercise_ar(const ArchiveSource& source) {
    JobProgress progress;
    auto listing = list_ar(source, progress);
    if (listing) {
        // Damage may only be reported beside entries already read. A file that fails before its
        // first entry must give an error, not an empty damaged listing.
        EXPECT_TRUE(!listing->entries.empty() || !listing->damaged);
    }
    auto stream = open_source(source);
    ASSERT_TRUE(stream);
    auto archive = read_ar(**stream, progress);
    ASSERT_TRUE(archive);
    for (const ArMember& m : archive->members) {
        // A size field changed to a large number must not give a member that reaches past the
        // file.
        EXPECT_LE(m.data_offset + m.data_size, source.size);
        auto data = open_ar_member(**stream, m);
        if (data) drain(**data);
    }
}

void exercise_cpio(const ArchiveSource& source, std::optional<StreamCompression> compression) {
    JobProgress progress;
    auto listing = list_cpio(source, compression, progress);
    if (listing) {
        EXPECT_TRUE(!listing->entries.empty() || !listing->damaged);
    }
    auto stream = open_cpio(source, compression, progress, false);
    if (!stream) return;
    for (;;) {
        auto header = next_cpio_entry(*stream);
        if (!header || !*header) return;
        ExactReader data = cpio_data_reader(*stream, **header);
        drain(data);
        // drain may stop early on a failure, so the rest of the data is skipped first and the
        // padding after it. Only then does the stream stand at the next header.
        if (!skip_cpio_data(*stream, data.remaining()) || !skip_cpio_padding(*stream, **header)) return;
    }
}

void exercise_lha(const ArchiveSource& source) {
    JobProgress progress;
    auto listing = list_lha(source, progress);
    if (listing) {
        // Stricter than for ar and cpio: a file without a single entry has to be a failure, not an
        // empty listing.
        EXPECT_FALSE(listing->entries.empty());
    }
    auto reader = open_lha(source, progress);
    if (!reader) return;
    for (;;) {
        // open_lha already stands on the first entry, so data comes before the next header.
        // next_header must also cope with data that was left unread, for want of a decoder or
        // after a failed read.
        if (reader->has_decoder()) {
            auto data = reader->open_data();
            if (data) drain(**data);
        }
        auto more = reader->next_header();
        if (!more || !*more) return;
    }
}

template <typename Exercise>
void run_mutations(const std::vector<std::string>& seeds, const fs::path& path, std::uint32_t seed_value,
                   Exercise exercise) {
    // The fixed start value repeats the same mutations in each run with the same standard library.
    // The generator runs on through the rounds, so repeating round 700 needs rounds 0 to 699 drawn
    // first.
    std::mt19937 rng(seed_value);
    for (int round = 0; round < kRounds; ++round) {
        const std::string& seed = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const std::string bytes = mutate(seed, rng);
        SCOPED_TRACE(round);
        exercise(write_source(path, bytes));
        // An ASSERT inside exercise only leaves exercise itself, so the loop has to look for it.
        // EXPECT failures let the rounds go on.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(ArchiveReadersFuzz, Ar) {
    TempDir dir;
    test::write_file(dir / "a.txt", "odd\n1");
    test::write_file(dir / "a_very_long_member_name_number_one.o", test::pseudo_random(300, 1));
    test::write_file(dir / "another_long_member_name_two.o", test::pseudo_random(70, 2));
    run_ok("ar rcU gnu.a a.txt a_very_long_member_name_number_one.o another_long_member_name_two.o && "
           "bsdtar -cf bsd.a --format=arbsd a.txt a_very_long_member_name_number_one.o",
           dir.path());
    const std::vector<std::string> seeds = {test::read_file(dir / "gnu.a"), test::read_file(dir / "bsd.a")};
    run_mutations(seeds, dir / "m.a", 11, exercise_ar);
}

TEST(ArchiveReadersFuzz, Cpio) {
    TempDir dir;
    test::write_file(dir / "src/d/f", test::pseudo_random(700, 3, true));
    test::write_file(dir / "src/g", "gg");
    // The archives go to the parent directory so that find does not pick them up. h and l add a
    // hard link and a symbolic link to the seeds.
    run_ok("ln d/f h && ln -s d/f l && for f in newc odc crc; do find . | cpio --quiet -o -H $f > ../t.$f; done",
           dir / "src");
    std::vector<std::string> seeds;
    for (const char* f : {"t.newc", "t.odc", "t.crc"}) seeds.push_back(test::read_file(dir / f));
    run_mutations(seeds, dir / "m.cpio", 12, [](const ArchiveSource& s) { exercise_cpio(s, std::nullopt); });
    // The same through a decoder: mutations of the compressed stream.
    run_ok("gzip -c t.newc > t.newc.gz", dir.path());
    run_mutations({test::read_file(dir / "t.newc.gz")}, dir / "m.cpio.gz", 13,
                  [](const ArchiveSource& s) { exercise_cpio(s, StreamCompression::Gzip); });
}

TEST(ArchiveReadersFuzz, Lha) {
    TempDir dir;
    std::vector<std::string> seeds;
    for (const char* name : {"lha_header0.lzh", "lha_header1.lzh", "lha_header2.lzh", "lha_header3.lzh",
                             "lha_lh6.lzh", "lha_lh7.lzh", "lha_bugfix_0.lzh"}) {
        seeds.push_back(test::read_file(test::fixtures() / "lha" / name));
    }
    run_mutations(seeds, dir / "m.lzh", 14, exercise_lha);
}

}  // namespace
}  // namespace ravelbox
