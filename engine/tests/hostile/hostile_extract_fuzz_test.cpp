// The whole road of a damaged archive: open_archive, then a test run and a real extraction into a
// fresh folder, for every format the engine reads. Seeds are made at test time by the independent
// tools; thousands of mutations of them must each end in a report or a clean error, within a
// time bound, without anything written or linked outside the destination, without more bytes
// written than the limits allow, and (outside the sanitizer builds) with bounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "ravelbox/extract.h"
#include "hostile/hostile_support.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define RAVELBOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAVELBOX_ASAN 1
#endif
#endif
#ifdef RAVELBOX_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Small limits, so that a lying size cannot make a case slow or large.
constexpr std::uint64_t kMaxTotal = 2 << 20;
constexpr std::uint64_t kMaxFile = 1 << 20;
constexpr std::uint64_t kMaxEntries = 40;
// A case that runs longer than this is taken as hung.
constexpr auto kCaseBound = std::chrono::seconds(45);
// Peak resident memory allowed for the whole process (not measured under the sanitizers, whose
// shadow memory and quarantine would dominate).
constexpr long kPeakRssKiB = 768 * 1024;

// What a crash or a hang should print: the case that was running.
char g_current_case[1024] = "no case running";

void print_current_case() {
    const char prefix[] = "\nhostile fuzz: the running case was: ";
    [[maybe_unused]] auto a = ::write(2, prefix, sizeof prefix - 1);
    [[maybe_unused]] auto b = ::write(2, g_current_case, std::strlen(g_current_case));
    [[maybe_unused]] auto c = ::write(2, "\n", 1);
}

extern "C" void on_fatal_signal(int sig) {
    print_current_case();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_crash_report() {
#ifdef RAVELBOX_ASAN
    __sanitizer_set_death_callback(print_current_case);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_fatal_signal);
#endif
}

// Fails the whole run, naming the case, when one case does not return in time: a hung case
// cannot be interrupted from inside, so the process ends.
class Watchdog {
public:
    Watchdog()
        : thread_([this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              while (!stop.stop_requested()) {
                  if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                      std::fprintf(stderr, "\nhostile fuzz: case did not finish within %lld s\n",
                                   static_cast<long long>(kCaseBound.count()));
                      print_current_case();
                      std::abort();
                  }
                  wake_.wait_for(lock, std::chrono::milliseconds(200));
              }
          }) {}
    ~Watchdog() {
        thread_.request_stop();
        wake_.notify_all();
    }
    void arm(const std::string& what) {
        std::scoped_lock lock(mutex_);
        const auto n = std::min(what.size(), sizeof g_current_case - 1);
        std::memcpy(g_current_case, what.data(), n);
        g_current_case[n] = '\0';
        deadline_ = std::chrono::steady_clock::now() + kCaseBound;
        armed_ = true;
    }
    void disarm() {
        std::scoped_lock lock(mutex_);
        armed_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::jthread thread_;  // last: started once the rest is ready
};

[[maybe_unused]] long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A work folder that stays when the test failed, so the saved inputs can be looked at.
class WorkDir {
public:
    WorkDir() {
        std::string pattern = (fs::temp_directory_path() / "ravelbox-hostile-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~WorkDir() {
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "hostile fuzz: inputs kept in %s\n", path_.c_str());
        else remove_tree(path_);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

struct Seed {
    std::string name;       // names the seed in failures
    std::string extension;  // the file name ending the case is saved under (".tar.gz")
    std::string bytes;
    std::optional<std::string> password;
    int rounds = 0;  // mutations made of this seed
    // Offsets of tar header blocks whose checksum is made right again after a mutation, so that
    // the damage reaches the fields behind the checksum.
    std::vector<std::size_t> tar_headers;
    bool expect_failure = false;  // a format the engine does not read
};

// --- mutations ---

using Rng = std::mt19937_64;

std::size_t pick(Rng& rng, std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }

// An offset in the first or last KiB (where headers and directories live), or anywhere.
std::size_t hot_offset(Rng& rng, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t window = std::min<std::size_t>(size, 1024);
    switch (pick(rng, 3)) {
    case 0: return pick(rng, window);
    case 1: return size - window + pick(rng, window);
    default: return pick(rng, size);
    }
}

void put_number(std::string& s, std::size_t at, std::uint64_t value, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width && at + i < s.size(); ++i) {
        const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
        s[at + i] = static_cast<char>((value >> shift) & 0xFF);
    }
}

void seal_tar_headers(std::string& s, const std::vector<std::size_t>& headers) {
    for (const std::size_t at : headers) {
        if (at + 512 > s.size()) continue;
        std::memset(s.data() + at + 148, ' ', 8);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(s[at + i]);
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum & 0777777);
        std::memcpy(s.data() + at + 148, field, 6);
        s[at + 154] = '\0';
        s[at + 155] = ' ';
    }
}

// One mutation of `seed` (spliced with bytes of `other`); `what` says which, for the report.
std::string mutate(const Seed& seed, const Seed& other, Rng& rng, std::string& what) {
    std::string s = seed.bytes;
    const int steps = pick(rng, 5) == 0 ? 2 + static_cast<int>(pick(rng, 2)) : 1;
    for (int step = 0; step < steps && !s.empty(); ++step) {
        const std::size_t kind = pick(rng, 9);
        switch (kind) {
        case 0: {  // bit flips anywhere
            const std::size_t n = 1 + pick(rng, 4);
            for (std::size_t i = 0; i < n; ++i) s[pick(rng, s.size())] ^= static_cast<char>(1u << pick(rng, 8));
            what += "flip" + std::to_string(n) + " ";
            break;
        }
        case 1:
        case 2: {  // bytes changed in the first (1) or last (2) KiB
            const std::size_t window = std::min<std::size_t>(s.size(), 1024);
            const std::size_t n = 1 + pick(rng, 8);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t at = kind == 1 ? pick(rng, window) : s.size() - window + pick(rng, window);
                s[at] = static_cast<char>(rng());
            }
            what += kind == 1 ? "head-bytes " : "tail-bytes ";
            break;
        }
        case 3: {  // cut short
            const std::size_t keep = pick(rng, 2) == 0 ? pick(rng, s.size()) : s.size() - 1 - pick(rng, std::min<std::size_t>(s.size(), 64));
            s.resize(keep);
            what += "cut@" + std::to_string(keep) + " ";
            break;
        }
        case 4: {  // a binary length field set to 0, all ones, or huge
            static constexpr std::uint64_t values[] = {0, ~0ull, 0xFFFFFFFFull, 0x7FFFFFFFull, 0x80000000ull,
                                                       1ull << 40, 1ull << 62, 1, 0xFFFF};
            static constexpr std::size_t widths[] = {1, 2, 4, 8};
            const std::size_t at = hot_offset(rng, s.size());
            const std::size_t width = widths[pick(rng, 4)];
            const std::uint64_t value = values[pick(rng, std::size(values))];
            put_number(s, at, value, width, pick(rng, 4) == 0);
            what += "field@" + std::to_string(at) + "w" + std::to_string(width) + " ";
            break;
        }
        case 5: {  // a text number field (tar, cpio, ar headers) set to a boundary
            static const char* const texts[] = {"77777777777", "00000000000", "FFFFFFFF", "99999999999", "-1",
                                                "7fffffff",    "\x80\xff\xff\xff\xff\xff\xff\xff", "0000"};
            const std::string text = texts[pick(rng, std::size(texts))];
            const std::size_t at = pick(rng, std::min<std::size_t>(s.size(), 2048));
            for (std::size_t i = 0; i < text.size() && at + i < s.size(); ++i) s[at + i] = text[i];
            what += "text@" + std::to_string(at) + " ";
            break;
        }
        case 6: {  // a region repeated in place
            const std::size_t at = pick(rng, s.size());
            const std::size_t len = std::min(s.size() - at, 1 + pick(rng, 600));
            s.insert(at, s.substr(at, len));
            what += "dup@" + std::to_string(at) + "+" + std::to_string(len) + " ";
            break;
        }
        case 7: {  // a region removed
            const std::size_t at = pick(rng, s.size());
            const std::size_t len = std::min(s.size() - at, 1 + pick(rng, 200));
            s.erase(at, len);
            what += "drop@" + std::to_string(at) + "+" + std::to_string(len) + " ";
            break;
        }
        default: {  // a few bytes of another seed spliced in
            if (other.bytes.empty()) break;
            const std::size_t from = pick(rng, other.bytes.size());
            const std::size_t len = std::min(other.bytes.size() - from, 1 + pick(rng, 64));
            const std::size_t at = hot_offset(rng, s.size());
            s.replace(at, std::min(len, s.size() - at), other.bytes, from, len);
            what += "splice:" + other.name + "@" + std::to_string(at) + " ";
            break;
        }
        }
    }
    if (!seed.tar_headers.empty() && pick(rng, 2) == 0) {
        seal_tar_headers(s, seed.tar_headers);
        what += "sealed ";
    }
    return s;
}

// --- one case ---

const std::vector<std::string> kNothing;

struct CaseSetup {
    WorkDir& work;
    Watchdog& watchdog;
};

// How far the cases of a group got, printed at the end so that a run that never reaches the
// extraction shows.
struct Tally {
    int cases = 0, opened = 0, extracted = 0, clean = 0;
    std::map<std::string, int> errors;  // by code, of open or extraction
};

// Opens the archive at work/in/case<ext>, tests it and extracts it; checks every outcome. An
// unchanged seed (`baseline`) must open and extract without any error or issue.
void run_case(CaseSetup& setup, const Seed& seed, const std::string& bytes, std::size_t index,
              const std::string& label, bool baseline, Tally& tally) {
    const fs::path input = setup.work / "in" / ("case" + seed.extension);
    write_file(input, bytes);
    const fs::path dest = setup.work / "sandbox" / "deep" / "dest";
    fs::create_directories(dest.parent_path());
    const auto before = tree_state(setup.work.path(), dest);

    setup.watchdog.arm(label + " input " + input.native());
    ListingOptions listing_options;
    // Mostly the right password; now and then none, to take the refusing paths as well.
    if (seed.password && (baseline || index % 6 != 5)) {
        listing_options.password = Password(*seed.password);
    }
    JobProgress progress;
    ++tally.cases;
    auto listing = open_archive(input, listing_options, progress);
    if (!listing) {
        setup.watchdog.disarm();
        ++tally.errors[std::string(error_code(listing.error()))];
        EXPECT_FALSE(baseline) << error_message(listing.error());
        EXPECT_TRUE(well_formed(listing.error()));
        EXPECT_EQ(changed_names(before, tree_state(setup.work.path(), dest)), kNothing);
        return;
    }
    ++tally.opened;
    ASSERT_EQ(listing->entries.size(), listing->raw_entries.size());
    for (std::size_t i = 0; i < listing->entries.size(); ++i) ASSERT_EQ(listing->entries[i].index, i);

    ExtractOptions options;
    options.dest = dest;
    options.max_total_bytes = kMaxTotal;
    options.max_file_bytes = kMaxFile;
    options.max_entries = kMaxEntries;
    options.folder_mode = static_cast<FolderMode>(index % 3);
    options.skip_junk = index % 2 == 0;

    options.test = true;
    JobProgress test_progress;
    auto tested = extract_archive(*listing, options, test_progress);
    if (tested) EXPECT_TRUE(well_formed(*tested));
    else EXPECT_TRUE(well_formed(tested.error()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << "a test run made the destination";
    EXPECT_EQ(changed_names(before, tree_state(setup.work.path(), dest)), kNothing) << "a test run changed something";

    options.test = false;
    JobProgress extract_progress;
    auto extracted = extract_archive(*listing, options, extract_progress);
    setup.watchdog.disarm();
    if (extracted) {
        EXPECT_TRUE(well_formed(*extracted));
        ++tally.extracted;
        if (extracted->issues.empty()) ++tally.clean;
        // Unchanged seeds may hold links that a format does not make (LHA), nothing worse.
        if (baseline) {
            for (const JobIssue& issue : extracted->issues)
                EXPECT_EQ(issue.code, "unsupported") << ::testing::PrintToString(issue);
        }
    } else {
        EXPECT_TRUE(well_formed(extracted.error()));
        ++tally.errors[std::string(error_code(extracted.error()))];
        EXPECT_FALSE(baseline) << error_message(extracted.error());
    }
    if (baseline) {
        EXPECT_TRUE(tested) << error_message(tested.error());
    }

    EXPECT_EQ(changed_names(before, tree_state(setup.work.path(), dest)), kNothing)
        << "something changed outside the destination";
    const auto escapes = escapes_in(dest);
    EXPECT_TRUE(escapes.empty()) << ::testing::PrintToString(escapes);
    const WrittenBytes written = written_bytes(dest);
    EXPECT_LE(written.total, kMaxTotal);
    EXPECT_LE(written.largest, kMaxFile);
    EXPECT_LE(written.files, kMaxEntries);
    remove_tree(dest);
}

// RAVELBOX_HOSTILE_SEED (a number mixed into every group's seed) and RAVELBOX_HOSTILE_SCALE (a
// factor on the rounds) let a longer hunt run by hand; the run in CI uses neither.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

// Runs every seed unchanged (each must extract without error), then its mutations.
void run_seeds(const std::vector<Seed>& seeds, std::uint64_t group_seed, const std::string& group) {
    ASSERT_FALSE(seeds.empty());
    group_seed ^= env_number("RAVELBOX_HOSTILE_SEED", 0);
    const std::uint64_t scale = env_number("RAVELBOX_HOSTILE_SCALE", 1);
    install_crash_report();
    WorkDir work;
    Watchdog watchdog;
    CaseSetup setup{work, watchdog};
    Rng rng(group_seed);
    int saved = 0;
    std::size_t index = 0;
    Tally tally;
    for (const Seed& seed : seeds) {
        ASSERT_FALSE(seed.bytes.empty()) << seed.name;
        for (int round = -1; round < seed.rounds * static_cast<int>(scale); ++round, ++index) {
            std::string what;
            const std::string bytes =
                round < 0 ? seed.bytes : mutate(seed, seeds[pick(rng, seeds.size())], rng, what);
            const std::string label = group + " seed=" + std::to_string(group_seed) + " case=" +
                                      std::to_string(index) + " (" + seed.name + " round " + std::to_string(round) +
                                      (what.empty() ? "" : ": " + what) + ")";
            SCOPED_TRACE(label);
            const bool failed_before = ::testing::Test::HasFailure();
            run_case(setup, seed, bytes, index, label, round < 0 && !seed.expect_failure, tally);
#ifndef RAVELBOX_ASAN
            EXPECT_LT(peak_rss_kib(), kPeakRssKiB) << "peak memory after this case";
#endif
            if (!failed_before && ::testing::Test::HasFailure() && saved < 20) {
                const fs::path keep = work / "failures" / ("case-" + std::to_string(index) + seed.extension);
                write_file(keep, bytes);
                ++saved;
                ADD_FAILURE() << "the failing input is saved as " << keep.native();
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    std::string errors;
    for (const auto& [code, count] : tally.errors) errors += " " + code + "=" + std::to_string(count);
    std::printf("%s: %d cases, %d opened, %d extracted (%d without issues); errors:%s\n", group.c_str(), tally.cases,
                tally.opened, tally.extracted, tally.clean, errors.c_str());
}

// --- seeds made by the tools ---

// Fixed times on everything below `root`, so that the tools make the same seeds on every run and a
// case index names the same input.
void fix_times(const fs::path& root) { run_ok("find . -exec touch -h -d @1600000000 {} +", root); }

// The tree most seeds hold: text, random bytes, an empty file, a nested folder, a link.
void make_tree(const fs::path& root, bool links = true) {
    fs::create_directories(root / "sub" / "deeper");
    write_file(root / "notes.txt", pseudo_random(3000, 21, true));
    write_file(root / "sub" / "random.bin", pseudo_random(2500, 22));
    write_file(root / "sub" / "deeper" / "leaf.txt", "a leaf\n");
    write_file(root / "empty", "");
    if (links) {
        fs::create_symlink("../notes.txt", root / "sub" / "link");
        fs::create_hard_link(root / "notes.txt", root / "sub" / "hard");
    }
    fix_times(root);
}

std::vector<std::size_t> tar_header_offsets(const std::string& archive) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at + 512 <= archive.size(); at += 512) {
        std::uint32_t sum = 0;
        bool zero = true;
        for (std::size_t i = 0; i < 512; ++i) {
            const auto c = static_cast<unsigned char>(archive[at + i]);
            zero = zero && c == 0;
            sum += (i >= 148 && i < 156) ? ' ' : c;
        }
        if (zero) continue;
        const unsigned long stored = std::strtoul(std::string(archive, at + 148, 8).c_str(), nullptr, 8);
        if (stored == sum) out.push_back(at);
    }
    return out;
}

Seed seed_from(const fs::path& file, std::string name, std::string extension, int rounds,
               std::optional<std::string> password = std::nullopt) {
    Seed s;
    s.name = std::move(name);
    s.extension = std::move(extension);
    s.bytes = read_file(file);
    s.password = std::move(password);
    s.rounds = rounds;
    return s;
}

TEST(HostileExtractFuzz, Zip) {
    WorkDir dir;
    make_tree(dir / "src");
    std::vector<Seed> seeds;
    struct Made {
        const char* name;
        const char* options;
        std::optional<std::string> password;
        int rounds;
    };
    for (const Made& m : {Made{"zip-stored", "-mm=Copy", {}, 150}, Made{"zip-deflate", "-mm=Deflate", {}, 200},
                          Made{"zip-zipcrypto", "-mm=Deflate -mem=ZipCrypto -psecret", "secret", 80},
                          Made{"zip-aes", "-mm=Deflate -mem=AES256 -psecret", "secret", 80}}) {
        const fs::path out = dir / (std::string(m.name) + ".zip");
        run_ok(std::string("7zz a -tzip -snl -bso0 -bsp0 ") + m.options + " " + shell_quote(out.native()) + " .", dir / "src");
        seeds.push_back(seed_from(out, m.name, ".zip", m.rounds, m.password));
    }
    // Info-ZIP's own writer: Unix extra fields and a stored symbolic link.
    run_ok("zip -q -X -r -y ../infozip.zip .", dir / "src");
    seeds.push_back(seed_from(dir / "infozip.zip", "infozip", ".zip", 100));
    run_seeds(seeds, 0x5A1, "zip");
}

TEST(HostileExtractFuzz, SevenZ) {
    WorkDir dir;
    make_tree(dir / "src", false);
    std::vector<Seed> seeds;
    struct Made {
        const char* name;
        const char* options;
        std::optional<std::string> password;
        int rounds;
    };
    // The key derivation of an encrypted archive costs 2^19 hashes per open, so few of those.
    for (const Made& m : {Made{"7z-lzma2", "-m0=LZMA2 -ms=off", {}, 150}, Made{"7z-solid", "-m0=LZMA2 -ms=on", {}, 150},
                          Made{"7z-bcj", "-mf=BCJ -m0=LZMA2", {}, 100}, Made{"7z-copy", "-m0=Copy", {}, 60},
                          Made{"7z-encrypted-headers", "-m0=LZMA2 -mhe=on -psecret", "secret", 6}}) {
        const fs::path out = dir / (std::string(m.name) + ".7z");
        run_ok(std::string("7zz a -t7z -bso0 -bsp0 ") + m.options + " " + shell_quote(out.native()) + " .", dir / "src");
        seeds.push_back(seed_from(out, m.name, ".7z", m.rounds, m.password));
    }
    run_seeds(seeds, 0x7E7, "7z");
}

TEST(HostileExtractFuzz, Tar) {
    WorkDir dir;
    make_tree(dir / "src");
    std::vector<Seed> seeds;
    run_ok("tar --format=gnu -cf ../gnu.tar . && "
           "tar --format=pax --pax-option=delete=atime,delete=ctime -cf ../pax.tar . && "
           "bsdtar --format=ustar -cf ../ustar.tar .",
           dir / "src");
    for (const char* name : {"gnu", "pax", "ustar"}) {
        Seed s = seed_from(dir / (std::string(name) + ".tar"), std::string("tar-") + name, ".tar", 150);
        s.tar_headers = tar_header_offsets(s.bytes);
        EXPECT_FALSE(s.tar_headers.empty()) << name;
        seeds.push_back(std::move(s));
    }
    run_seeds(seeds, 0x7A2, "tar");
}

TEST(HostileExtractFuzz, CompressedTar) {
    WorkDir dir;
    make_tree(dir / "src");
    run_ok("tar --format=pax --pax-option=delete=atime,delete=ctime -cf ../t.tar .", dir / "src");
    std::vector<Seed> seeds;
    struct Made {
        const char* extension;
        const char* command;
    };
    for (const Made& m : {Made{".tar.gz", "gzip -9 -n -c"}, Made{".tar.bz2", "bzip2 -c"}, Made{".tar.xz", "xz -c"},
                          Made{".tar.zst", "zstd -q -c"}, Made{".tar.lz4", "lz4 -q -c"},
                          Made{".tar.lzma", "xz --format=lzma -c"}, Made{".tar.br", "brotli -c"}}) {
        const fs::path out = dir / (std::string("t") + m.extension);
        run_ok(std::string(m.command) + " t.tar > " + shell_quote(out.native()), dir.path());
        seeds.push_back(seed_from(out, std::string("tar") + m.extension, m.extension, 60));
    }
    run_seeds(seeds, 0xC7A, "compressed tar");
}

TEST(HostileExtractFuzz, CpioAndRpm) {
    WorkDir dir;
    make_tree(dir / "src");
    std::vector<Seed> seeds;
    for (const char* format : {"newc", "odc", "crc"}) {
        const fs::path out = dir / (std::string("t.") + format);
        run_ok(std::string("find . | sort | cpio --quiet --renumber-inodes --ignore-devno -o -H ") + format + " > " + shell_quote(out.native()), dir / "src");
        seeds.push_back(seed_from(out, std::string("cpio-") + format, ".cpio", 150));
    }
    run_ok("xz -c t.newc > t.cpio.xz", dir.path());
    seeds.push_back(seed_from(dir / "t.cpio.xz", "cpio.xz", ".cpio.xz", 60));

    write_file(dir / "SPECS/t.spec",
               "Name: ravhostile\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: MIT\nBuildArch: noarch\n"
               "%description\ntest\n%install\nmkdir -p %{buildroot}/opt/rh/sub\n"
               "echo hello > %{buildroot}/opt/rh/hello.txt\n"
               "head -c 5000 /dev/zero > %{buildroot}/opt/rh/sub/zeros.bin\n"
               "ln -s hello.txt %{buildroot}/opt/rh/link\n%files\n/opt/rh\n");
    for (const char* payload : {"w9.gzdio", "w2.xzdio"}) {
        const fs::path top = dir / (std::string("top-") + payload);
        run_ok("SOURCE_DATE_EPOCH=1600000000 rpmbuild --quiet --define 'use_source_date_epoch_as_buildtime 1' "
               "--define 'clamp_mtime_to_source_date_epoch 1' --define '_buildhost localhost' --define " +
                   shell_quote("_topdir " + top.native()) + " --define " +
                   shell_quote(std::string("_binary_payload ") + payload) + " -bb SPECS/t.spec >/dev/null",
               dir.path());
        seeds.push_back(seed_from(top / "RPMS/noarch/ravhostile-1.0-1.noarch.rpm", std::string("rpm-") + payload,
                                  ".rpm", 60));
    }
    run_seeds(seeds, 0xC910, "cpio and rpm");
}

// Disc images from both image writers: plain, Joliet, Rock Ridge, both, and zisofs files, unpadded
// so that the mutations land in the descriptors and folders more often.
TEST(HostileExtractFuzz, IsoImages) {
    WorkDir dir;
    make_tree(dir / "src");
    std::vector<Seed> seeds;
    struct Made {
        const char* name;
        const char* command;
        int rounds;
    };
    for (const Made& m : {Made{"iso-plain", "genisoimage -quiet -no-pad", 60}, Made{"iso-joliet", "genisoimage -quiet -no-pad -J", 60},
                          Made{"iso-rock-ridge", "genisoimage -quiet -no-pad -R", 80},
                          Made{"iso-xorriso-both", "xorriso -as mkisofs -quiet -no-pad -R -J", 80}}) {
        const fs::path out = dir / (std::string(m.name) + ".iso");
        run_ok(std::string(m.command) + " -o " + shell_quote(out.native()) + " src 2>/dev/null", dir.path());
        seeds.push_back(seed_from(out, m.name, ".iso", m.rounds));
    }
    // Files stored as zisofs streams, so that mutations reach their headers, pointers and blocks.
    const fs::path zisofs = dir / "iso-zisofs.iso";
    run_ok("xorriso -outdev " + shell_quote(zisofs.native()) +
               " -padding 0 -zisofs block_size=32k -map src / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1",
           dir.path());
    seeds.push_back(seed_from(zisofs, "iso-zisofs", ".iso", 80));
    run_seeds(seeds, 0x150, "iso");
}

TEST(HostileExtractFuzz, ArLhaAndStreams) {
    WorkDir dir;
    make_tree(dir / "src", false);
    std::vector<Seed> seeds;
    const fs::path flat = dir / "flat";
    write_file(flat / "a.txt", "odd\n1");
    write_file(flat / "a_member_name_longer_than_sixteen.o", pseudo_random(300, 31));
    write_file(flat / "text.txt", pseudo_random(2000, 32, true));
    fix_times(flat);
    run_ok("ar rcU ../gnu.a a.txt a_member_name_longer_than_sixteen.o text.txt && "
           "bsdtar -cf ../bsd.a --format=arbsd a.txt a_member_name_longer_than_sixteen.o",
           flat);
    seeds.push_back(seed_from(dir / "gnu.a", "ar-gnu", ".a", 120));
    seeds.push_back(seed_from(dir / "bsd.a", "ar-bsd", ".a", 60));

    for (const char* method : {"o5", "o6", "o7"}) {
        const fs::path out = dir / (std::string("t-") + method + ".lzh");
        run_ok(std::string("lha a") + method + "q " + shell_quote(out.native()) + " notes.txt sub >/dev/null", dir / "src");
        seeds.push_back(seed_from(out, std::string("lha-") + method, ".lzh", 80));
    }
    for (const char* name : {"lha_header0.lzh", "lha_header2.lzh", "lha_header3.lzh", "lha_lh6.lzh"})
        seeds.push_back(seed_from(fixtures() / "lha" / name, name, ".lzh", 40));

    struct Made {
        const char* extension;
        const char* command;
    };
    for (const Made& m : {Made{".gz", "gzip -c"}, Made{".bz2", "bzip2 -c"}, Made{".xz", "xz -c"},
                          Made{".zst", "zstd -q -c"}, Made{".lz4", "lz4 -q -c"}, Made{".lzma", "xz --format=lzma -c"},
                          Made{".br", "brotli -c"}}) {
        const fs::path out = dir / (std::string("notes.txt") + m.extension);
        run_ok(std::string(m.command) + " src/notes.txt > " + shell_quote(out.native()), dir.path());
        seeds.push_back(seed_from(out, std::string("stream") + m.extension, m.extension, 40));
    }
    run_seeds(seeds, 0xA4, "ar, lha and streams");
}

std::vector<Seed> fixture_seeds(const char* folder) {
    std::vector<Seed> seeds;
    for (const auto& entry : fs::directory_iterator(fixtures() / folder)) {
        const std::string name = entry.path().filename().native();
        const auto dot = name.find('.');
        seeds.push_back(seed_from(entry.path(), name, dot == std::string::npos ? "" : name.substr(dot), 2));
        // Damaged, encrypted and lone volumes among them: unchanged they need not extract.
        seeds.back().expect_failure = true;
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    return seeds;
}

// Every RAR fixture, unchanged or damaged, opens or fails with a well-formed error, and never
// crashes or writes outside the destination, whichever decoder the RAR layer hands it to.
TEST(HostileExtractFuzz, RarFixturesOpenOrFailCleanly) {
    std::vector<Seed> seeds = fixture_seeds("rar");
    // Both RAR 4 decoders allocate what this one's filter asks for, about 1 GiB, above the
    // memory bar of these runs: it is checked apart (RarHostile.FilterDataIsBounded).
    std::erase_if(seeds, [](const Seed& s) { return s.name == "rar_unbound_staticdata.rar"; });
    WorkDir work;
    int opened = 0;
    for (const Seed& seed : seeds) {
        const fs::path input = work / "in" / ("case" + seed.extension);
        write_file(input, seed.bytes);
        JobProgress progress;
        ListingOptions options;
        auto listing = open_archive(input, options, progress);
        if (listing) ++opened;
        else EXPECT_TRUE(well_formed(listing.error())) << seed.name;
        fs::remove(input);
    }
    // Volumes alone, encrypted and deliberately damaged archives make up the rest.
    EXPECT_GT(opened, static_cast<int>(seeds.size()) / 3);
    run_seeds(seeds, 0x4A4, "rar");
}


// Cabinets are read: the well-formed ones open and extract, the damaged ones and every mutation end
// in a report or a clean error.
TEST(HostileExtractFuzz, CabinetsExtractOrFailCleanly) {
    std::vector<Seed> seeds;
    for (const auto& entry : fs::directory_iterator(fixtures() / "cab")) {
        const std::string name = entry.path().filename().native();
        const auto dot = name.find('.');
        seeds.push_back(seed_from(entry.path(), name, dot == std::string::npos ? "" : name.substr(dot), 30));
        // The damaged cabinets report issues even unchanged.
        seeds.back().expect_failure = name.find("oob") != std::string::npos || name.find("malformed") != std::string::npos;
    }
    WorkDir dir;
    make_tree(dir / "src", false);
    for (const char* flags : {"", "-z"}) {
        const fs::path out = dir / (std::string("gcab") + flags + ".cab");
        run_ok(std::string("gcab -c ") + flags + " " + shell_quote(out.native()) + " notes.txt sub/random.bin empty",
               dir / "src");
        seeds.push_back(seed_from(out, std::string("gcab") + flags, ".cab", 150));
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
    run_seeds(seeds, 0x4A5, "cabinet");
}

}  // namespace
}  // namespace ravelbox::test
