// The RAR access layer: times, the callback's answers, the codes as engine errors, the password
// proof's choice of entry, the conflict policy and the process-wide lock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/memory_limit.h"
#include "formats/rar/rar_access.h"
#include "formats/rar/rar5_craft.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using Kind = EngineError::Kind;

Rar5File file(std::string name, std::string data) {
    Rar5File f;
    f.name = std::move(name);
    f.data = std::move(data);
    return f;
}
Rar5File with_mtime(Rar5File f, std::uint32_t t) {
    f.unix_mtime = t;
    return f;
}
Rar5File with_filetime(Rar5File f, std::uint64_t t) {
    f.filetime = t;
    return f;
}
Rar5File encrypted(Rar5File f, std::string password, bool solid = false) {
    f.encrypted_with = std::move(password);
    f.solid = solid;
    return f;
}

Result<ArchiveListing> list_bytes(const TempDir& dir, const std::string& bytes, std::optional<Password> password = {}) {
    write_file(dir / "crafted.rar", bytes);
    JobProgress progress;
    ListingOptions options;
    options.password = std::move(password);
    return open_archive(dir / "crafted.rar", options, progress);
}

TEST(RarAccess, TimesAtAndBefore1970) {
    TempDir dir;
    const std::uint64_t at_1970 = 116444736000000000ull;
    auto listing = list_bytes(dir, rar5_archive({
                                       with_mtime(file("epoch", "a"), 0),
                                       file("none", "b"),
                                       with_filetime(file("ft-epoch", "c"), at_1970),
                                       with_filetime(file("ft-1969", "d"), at_1970 - 10'000'000),
                                       with_mtime(file("recent", "e"), 1'700'000'000),
                                   }));
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 5u);
    EXPECT_EQ(listing->entries[0].mtime, 0);
    EXPECT_EQ(listing->entries[1].mtime, std::nullopt);
    EXPECT_EQ(listing->entries[2].mtime, 0);
    EXPECT_EQ(listing->entries[3].mtime, std::nullopt);
    EXPECT_EQ(listing->entries[4].mtime, 1'700'000'000);
    EXPECT_EQ(listing->entries[4].mode, 0644u);
}

// The proof tests the smallest encrypted file (the first of equals); in a solid archive the
// solid entries before it are tested on the way. Here only the first 40-byte file is encrypted
// with the password given, so which entries were tested shows in the outcome.
TEST(RarAccess, PasswordProofTakesTheSmallestEncryptedFile) {
    TempDir dir;
    const std::string a300(300, 'a'), b40(40, 'b');
    auto plain = list_bytes(dir,
                            rar5_archive({encrypted(file("big", a300), "other"), encrypted(file("small1", b40), "pw"),
                                          encrypted(file("small2", b40), "other")}),
                            Password("pw"));
    ASSERT_TRUE(plain) << error_message(plain.error());

    auto solid = list_bytes(dir,
                            rar5_archive({encrypted(file("big", a300), "other", true), encrypted(file("small1", b40), "pw", true),
                                          encrypted(file("small2", b40), "other", true)},
                                         true),
                            Password("pw"));
    ASSERT_FALSE(solid);
    EXPECT_EQ(solid.error().kind(), Kind::WrongPassword);

    auto none = list_bytes(dir, rar5_archive({encrypted(file("small", b40), "pw")}), Password(""));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), Kind::PasswordRequired);
}

TEST(RarAccess, CallbackAnswers) {
    JobProgress progress;
    RarCallbackState state(progress);
    const auto user = reinterpret_cast<std::intptr_t>(&state);
    // No password: the question is refused.
    std::vector<wchar_t> buffer(8, L'x');
    EXPECT_EQ(rar_callback(rar::UCM_NEEDPASSWORDW, user, reinterpret_cast<std::intptr_t>(buffer.data()), 8), -1);
    // A password longer than the buffer arrives cut to the buffer less one unit, then a zero.
    state.password = to_wide_string("abcdefghij");
    EXPECT_EQ(rar_callback(rar::UCM_NEEDPASSWORDW, user, reinterpret_cast<std::intptr_t>(buffer.data()), 5), 1);
    EXPECT_EQ(std::wstring(buffer.data()), L"abcd");
    EXPECT_EQ(rar_callback(rar::UCM_NEEDPASSWORD, user, 0, 0), -1);

    // A volume announced is accepted; one asked for is refused and its bare name remembered.
    const auto wanted = to_wide_string("/some/folder/Backup.part3.rar");
    EXPECT_EQ(rar_callback(rar::UCM_CHANGEVOLUMEW, user, reinterpret_cast<std::intptr_t>(wanted.data()), 1), 1);
    EXPECT_FALSE(state.missing_volume);
    EXPECT_EQ(rar_callback(rar::UCM_CHANGEVOLUMEW, user, reinterpret_cast<std::intptr_t>(wanted.data()), 0), -1);
    EXPECT_EQ(state.missing_volume, "Backup.part3.rar");
    EXPECT_EQ(rar_error(rar::ERAR_EOPEN, state.missing_volume).kind(), Kind::MissingVolume);

    // Dictionaries: yes within what the decoder holds; beyond it unsupported, naming the size;
    // past half the physical memory a limit.
    EXPECT_EQ(rar_callback(rar::UCM_LARGEDICT, user, 32 << 10, 64 << 10), 1);
    EXPECT_EQ(rar_callback(rar::UCM_LARGEDICT, user, 128 << 10, 64 << 10), -1);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::Unsupported);
    EXPECT_EQ(state.error->text(), "RAR dictionary of 128 MiB");
    state.error.reset();
    const auto past = static_cast<std::intptr_t>((decoder_memory_limit() >> 10) + 1024);
    EXPECT_EQ(rar_callback(rar::UCM_LARGEDICT, user, past, 64 << 10), -1);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::LimitExceeded);
    EXPECT_EQ(state.error->text(), memory_limit_text(static_cast<std::uint64_t>(past) << 10, decoder_memory_limit()));
    state.error.reset();

    // Data: dropped while nothing is cancelled; a cancel is recorded and refuses the chunk.
    EXPECT_EQ(rar_callback(rar::UCM_PROCESSDATA, user, 0, 0), 1);
    progress.cancel = true;
    EXPECT_EQ(rar_callback(rar::UCM_PROCESSDATA, user, 0, 0), -1);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->kind(), Kind::Cancelled);
}

TEST(RarAccess, CodesAsErrors) {
    struct Row {
        int code;
        Kind kind;
        const char* text;
    };
    const Row rows[] = {
        {11, Kind::Other, "out of memory"},
        {12, Kind::Corrupt, "damaged RAR archive"},
        {13, Kind::Corrupt, "damaged RAR archive"},
        {14, Kind::Unsupported, "RAR version"},
        {15, Kind::Corrupt, "cannot open the archive or one of its volumes"},
        {18, Kind::Corrupt, "read error"},
        {22, Kind::PasswordRequired, ""},
        {24, Kind::WrongPassword, ""},
        {26, Kind::Unsupported, "RAR encryption"},
        {16, Kind::Corrupt, "RAR error 16"},
        {25, Kind::Corrupt, "RAR error 25"},
        {3, Kind::Corrupt, "RAR error 3"},
    };
    for (const Row& r : rows) {
        const EngineError err = rar_error(r.code, std::nullopt);
        EXPECT_EQ(err.kind(), r.kind) << r.code;
        EXPECT_EQ(err.text(), r.text) << r.code;
    }
}

TEST(RarAccess, WideStrings) {
    EXPECT_EQ(to_wide_string(""), std::vector<wchar_t>{0});
    EXPECT_EQ(to_wide_string("a\xC3\xA9"), (std::vector<wchar_t>{L'a', 0xE9, 0}));
    const wchar_t odd[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), L'b', 0, L'c'};
    EXPECT_EQ(wide_to_string(odd, 6), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
    EXPECT_EQ(wide_to_string(odd, 1), "a");
}

TEST(RarAccess, SkipPolicyLeavesTheFileAlone) {
    TempDir dir;
    const fs::path archive = fixtures() / "rar" / "rar5_multiple_files_solid.rar";
    JobProgress progress;
    auto listing = open_archive(archive, ListingOptions{}, progress);
    ASSERT_TRUE(listing);
    ASSERT_GE(listing->entries.size(), 2u);
    const fs::path dest = dir / "out";
    fs::create_directories(dest);
    const std::string first = listing->entries[0].path;
    write_file(dest / first, "mine");
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    options.conflict = ConflictPolicy::Skip;
    JobProgress job;
    auto report = extract_archive(*listing, options, job);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(report->skipped, 1u);
    EXPECT_EQ(read_file(dest / first), "mine");
    // The solid entry passed over was still decoded, so the rest came out whole (their CRCs
    // were checked on the way).
    EXPECT_EQ(report->files, listing->entries.size() - 1);
}

TEST(RarAccess, OnlyTheLastSelectedEntry) {
    TempDir dir;
    for (const char* name : {"rar5_multiple_files_solid.rar", "rar5_multiple_files.rar", "rar_compress_best.rar"}) {
        const fs::path archive = fixtures() / "rar" / name;
        JobProgress progress;
        auto listing = open_archive(archive, ListingOptions{}, progress);
        ASSERT_TRUE(listing);
        std::uint64_t last = listing->entries.size() - 1;
        while (listing->entries[last].kind != EntryKind::File) --last;
        const fs::path dest = dir / name;
        fs::create_directories(dest);
        auto report = extract_with_engine(archive, dest, std::nullopt, std::vector<std::uint64_t>{last});
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << name;
        EXPECT_EQ(report->files, 1u) << name;
    }
}

// A second RAR job waits while another holds the layer.
TEST(RarAccess, SecondJobWaitsForTheLock) {
    auto held = take_rar_lock();
    std::atomic<bool> done{false};
    std::jthread other([&] {
        JobProgress progress;
        auto listing = open_archive(fixtures() / "rar" / "rar5_stored.rar", ListingOptions{}, progress);
        EXPECT_TRUE(listing);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the listing ran while the lock was held";
    release_rar_lock(held);
    other.join();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace ravelbox::test
