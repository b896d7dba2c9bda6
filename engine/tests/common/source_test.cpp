/*
 * Tests the path from a file name to a readable stream, on real files in temporary folders.
 * Discovery turns a path into a source, which holds the volumes in order, their total size and a
 * start offset, and opening that source gives one seekable stream over all the volumes. Most
 * stream tests build a volume set with known contents, open it, and compare what they read with
 * the same range of the joined string. Seeks are checked through both the returned position and
 * the bytes that follow, since a stream could report the right place and still read from another.
 */
#include "common/source.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Keeps the last component only, so the tables can hold bare names while each case runs in its own
// temporary folder.
std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
}

TEST(DiscoverVolumes, FindsNumberedSets) {
    struct Case {
        const char* name;
        std::vector<std::string> files;    // created, 10 bytes times their position in this list + 1
        std::vector<std::string> folders;  // created as folders
        std::string given;
        std::vector<std::string> expected;
    };
    // The literal is in two pieces because `d` and `a` are hexadecimal digits: in one piece they
    // would be read as part of the `\xFE` escape.
    const std::string bad_stem = "\xFF\xFE" "data";  // not UTF-8
    const Case cases[] = {
        {"three volumes", {"backup.7z.001", "backup.7z.002", "backup.7z.003"}, {}, "backup.7z.001",
         {"backup.7z.001", "backup.7z.002", "backup.7z.003"}},
        {"any member names the set", {"backup.7z.001", "backup.7z.002", "backup.7z.003"}, {}, "backup.7z.003",
         {"backup.7z.001", "backup.7z.002", "backup.7z.003"}},
        {"one volume alone", {"backup.001"}, {}, "backup.001", {"backup.001"}},
        {"two digits are no volume number", {"data.12", "data.13"}, {}, "data.12", {"data.12"}},
        {"letters in the number", {"data.a01", "data.a02"}, {}, "data.a01", {"data.a01"}},
        {"no extension", {"data"}, {}, "data", {"data"}},
        {"width four", {"data.0001", "data.0002", "data.001", "data.002"}, {}, "data.0001",
         {"data.0001", "data.0002"}},
        {"given the fifth", {"x.001", "x.002", "x.003", "x.004", "x.005"}, {}, "x.005",
         {"x.001", "x.002", "x.003", "x.004", "x.005"}},
        {"a gap ends the scan", {"x.001", "x.002", "x.004", "x.005"}, {}, "x.005", {"x.005"}},
        {"a folder ends the scan", {"x.001", "x.003"}, {"x.002"}, "x.001", {"x.001"}},
        {"numbering starts at one", {"x.000", "x.001", "x.002"}, {}, "x.000", {"x.000"}},
        {"x.000 is no part of the set", {"x.000", "x.001", "x.002"}, {}, "x.001", {"x.001", "x.002"}},
        {"stem that is not UTF-8", {bad_stem + ".001", bad_stem + ".002"}, {}, bad_stem + ".002",
         {bad_stem + ".001", bad_stem + ".002"}},
        // "." components are passed over when the name is taken.
        {"trailing dot component", {"y.001", "y.002"}, {}, "y.002/.", {"y.001", "y.002"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::uint64_t total = 0;
        // Sizes differ by position, so the total shows which files were counted. In the "width
        // four" case the set is 10 + 20 = 30 bytes; taking in the three-digit files as well would
        // give 100.
        for (std::size_t i = 0; i < c.files.size(); ++i) write_file(dir / c.files[i], std::string(10 * (i + 1), 'v'));
        for (const auto& f : c.folders) fs::create_directory(dir / f);
        auto source = discover_volumes(dir / c.given);
        ASSERT_TRUE(source) << c.name << ": " << source.error().text();
        // The path stays as it was given, even when it names a later volume; only the volume list
        // starts at the first one.
        EXPECT_EQ(source->path, dir / c.given) << c.name;
        EXPECT_EQ(names_of(source->volumes), c.expected) << c.name;
        for (const auto& v : source->volumes) total += fs::file_size(v);
        EXPECT_EQ(source->size, total) << c.name;
        EXPECT_EQ(source->offset, 0u) << c.name;
    }
}

TEST(DiscoverVolumes, VolumesKeepTheirFolderAndFollowLinks) {
    TempDir dir;
    write_file(dir / "sets/a.001", "first");
    write_file(dir / "elsewhere/second", "second");
    fs::create_symlink(dir / "elsewhere/second", dir / "sets/a.002");
    auto source = discover_volumes(dir / "sets/./a.001");
    ASSERT_TRUE(source);
    ASSERT_EQ(source->volumes.size(), 2u);
    // Paths compare component by component, so this holds only if the "." in the given path is
    // gone from the volume's path.
    EXPECT_EQ(source->volumes[1], dir / "sets/a.002");
    // 5 bytes of "first" and 6 of "second": a linked volume counts with the size of the file it
    // points to, not that of the link.
    EXPECT_EQ(source->size, 11u);
}

TEST(DiscoverVolumes, MissingPathFails) {
    TempDir dir;
    auto source = discover_volumes(dir / "missing.7z");
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().kind(), IoKind::NotFound);
}

// A volume set with files of the given sizes (pseudo-random contents) and their concatenation.
struct VolumeSet {
    TempDir dir;
    ArchiveSource source;
    std::string whole;

    explicit VolumeSet(const std::vector<std::size_t>& sizes) {
        char name[32];
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // Each volume has its own seed, so bytes read from the wrong volume do not pass for
            // the right ones.
            const std::string part = test::pseudo_random(sizes[i], static_cast<std::uint32_t>(100 + i));
            // Numbers start at 001 because discovery does not take 000 as a first volume.
            std::snprintf(name, sizeof name, "set.bin.%03zu", i + 1);
            write_file(dir / name, part);
            whole += part;
        }
        auto found = discover_volumes(dir / "set.bin.001");
        // A fatal assertion cannot be used in a constructor. After a failure here the source stays
        // empty, and tests that depend on the volume count assert it themselves.
        EXPECT_TRUE(found);
        if (found) source = *found;
    }

    // Opens a fresh stream each time, from a copy of the source, so an offset used once does not
    // stay with the set. On failure it records the error and returns null; a test that goes on to
    // use the stream must check for that.
    std::unique_ptr<ByteSource> open(std::uint64_t offset = 0) {
        ArchiveSource shifted = source;
        shifted.offset = offset;
        auto stream = open_source(shifted);
        EXPECT_TRUE(stream) << stream.error().text();
        return stream ? std::move(*stream) : nullptr;
    }
};

// Reads up to `n` bytes from the current position and cuts the result to what came, so a short or
// empty string means the end was reached. An error also gives an empty string, but marks the test
// as failed.
std::string read_n(ByteSource& stream, std::size_t n) {
    std::string out(n, '\0');
    auto got = stream.read_up_to(as_writable_bytes(out));
    EXPECT_TRUE(got);
    out.resize(got ? *got : 0);
    return out;
}

// Reads to the end in requests of `chunk` bytes, which must not be zero, as a read of zero bytes
// is taken for the end. Each read may be short, so only the bytes it reports are appended. An
// error ends the loop too, so a broken stream cannot keep it running.
std::string read_all(ByteSource& stream, std::size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        auto n = stream.read(as_writable_bytes(buf));
        EXPECT_TRUE(n);
        if (!n || *n == 0) return out;
        out.append(buf, 0, *n);
    }
}

TEST(VolumeReader, WholeSetReadsAsTheConcatenation) {
    // An empty volume in the middle and a volume larger than the read buffer.
    VolumeSet set({1000, 0, 70000, 1, 5000});
    ASSERT_EQ(set.source.volumes.size(), 5u);
    // The sizes run from a single byte to more than the whole set, which is 76,001 bytes long.
    for (std::size_t chunk : {1u, 7u, 4096u, 65536u, 200000u}) {
        auto stream = set.open();
        EXPECT_EQ(read_all(*stream, chunk), set.whole) << chunk;
    }
    auto stream = set.open();
    EXPECT_EQ(stream->length().value(), set.whole.size());
}

TEST(VolumeReader, ReadStopsAtTheVolumeEnd) {
    VolumeSet set({1000, 1000});
    auto stream = set.open();
    // Ten bytes remain in the first volume. A plain read for 100 gives just those, and the next
    // one starts with the first byte of the second volume. The second count is only checked to be
    // above zero, because a plain read may return less than was asked for.
    ASSERT_EQ(stream->seek_to(990).value(), 990u);
    std::string buf(100, '\0');
    auto first = stream->read(as_writable_bytes(buf));
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, 10u);
    EXPECT_EQ(buf.substr(0, 10), set.whole.substr(990, 10));
    auto second = stream->read(as_writable_bytes(buf));
    ASSERT_TRUE(second);
    ASSERT_GT(*second, 0u);
    EXPECT_EQ(buf.substr(0, *second), set.whole.substr(1000, *second));
}

TEST(VolumeReader, RandomSeeksReadTheRightBytes) {
    VolumeSet set({3000, 100, 0, 90000, 7});
    auto stream = set.open();
    std::uint32_t state = 12345;
    // A fixed start value gives the same sequence on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (int i = 0; i < 500; ++i) {
        // The set has 93,107 bytes and the target goes up to 93,116, so a few seeks land at the
        // end or just past it. Each target is reached from the start, from the current position or
        // from the end, and all three must agree.
        const std::uint64_t at = next() % (set.whole.size() + 10);
        const std::size_t len = next() % 5000;
        switch (next() % 3) {
        case 0: ASSERT_EQ(stream->seek_to(at).value(), at); break;
        case 1: {
            const auto pos = stream->position().value();
            const auto delta = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(pos);
            ASSERT_EQ(stream->seek(SeekFrom::Current, delta).value(), at);
            break;
        }
        default: {
            const auto delta = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(set.whole.size());
            ASSERT_EQ(stream->seek(SeekFrom::End, delta).value(), at);
        }
        }
        // `substr` throws for a start beyond the string, hence the check; it cuts a length that
        // runs over the end by itself, as the stream must.
        const std::string expected = at < set.whole.size() ? set.whole.substr(at, len) : "";
        ASSERT_EQ(read_n(*stream, len), expected) << "at " << at << " len " << len;
        // The position moves by the bytes really read, so after a seek past the end it stays at
        // the target.
        ASSERT_EQ(stream->position().value(), at + expected.size());
    }
}

TEST(VolumeReader, SeekPastTheEndReadsNothing) {
    VolumeSet set({100, 100});
    auto stream = set.open();
    ASSERT_EQ(stream->seek_to(5000).value(), 5000u);
    EXPECT_EQ(read_n(*stream, 10), "");
    // Counted from the length of 200, not from the position of 5000 left by the seek before.
    ASSERT_EQ(stream->seek(SeekFrom::End, 10).value(), 210u);
}

TEST(VolumeReader, ShrunkVolumeEndsTheStream) {
    VolumeSet set({1000, 1000});
    auto stream = set.open();
    // Cut after discovery and opening, when the size of 1000 is already recorded. The stream must
    // end at byte 400: going on into the second volume would present its bytes at positions where
    // they do not belong.
    fs::resize_file(set.source.volumes[0], 400);
    EXPECT_EQ(read_all(*stream, 100), set.whole.substr(0, 400));
}

TEST(VolumeReader, VanishedVolumeFailsToOpen) {
    VolumeSet set({10, 10, 10});
    // Removed after discovery, so the source still lists it. The loss has to show when the set is
    // opened, not when reading gets to the third volume.
    fs::remove(set.source.volumes[2]);
    auto stream = open_source(set.source);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind(), IoKind::NotFound);
}

// Checks the error and that the position did not move. The fatal assertion leaves only this
// helper, so the calling test goes on with its next seek.
void expect_seek_before_start(ByteSource& stream, SeekFrom whence, std::int64_t offset, const std::string& what) {
    const auto before = stream.position().value();
    auto r = stream.seek(whence, offset);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().text(), "seek before start") << what;
    EXPECT_EQ(r.error().kind(), IoKind::InvalidInput) << what;
    EXPECT_EQ(stream.position().value(), before) << what;
}

// Every kind of stream refuses a position before its start and stays where it was; the next read
// still gives the bytes at the old position.
TEST(SourceSeek, BeforeStartFailsAndKeepsThePosition) {
    VolumeSet set({6000, 5000});
    VolumeSet single({9000});
    struct Case {
        const char* name;
        VolumeSet* set;
        std::uint64_t offset;
        std::uint64_t read_first;  // bytes read (and buffered) before the seeks
    };
    const Case cases[] = {
        {"volume set", &set, 0, 100},
        {"volume set, nothing read", &set, 0, 0},
        {"single file", &single, 0, 100},
        {"offset reader over a file", &single, 4096, 100},
        {"offset reader over a volume set", &set, 4096, 3000},
        {"offset reader, nothing read", &set, 4096, 0},
    };
    for (const auto& c : cases) {
        auto stream = c.set->open(c.offset);
        ASSERT_TRUE(stream);
        ASSERT_EQ(read_n(*stream, c.read_first).size(), c.read_first);
        // The length as the stream sees it, without the skipped bytes. With an offset of 4096 into
        // the 11,000-byte set it is 6904, and a seek of -6905 from the end would land on byte 4095
        // of the set. That byte exists, so the limit has to be the stream's own start and not that
        // of the files.
        const auto total = static_cast<std::int64_t>(c.set->whole.size() - c.offset);
        const auto pos = static_cast<std::int64_t>(c.read_first);
        const std::string name = c.name;
        expect_seek_before_start(*stream, SeekFrom::End, -(total + 1), name + ": from the end");
        // Inside the buffer's reach and well outside it.
        expect_seek_before_start(*stream, SeekFrom::Current, -(pos + 1), name + ": just before start");
        expect_seek_before_start(*stream, SeekFrom::Current, -(pos + 100000), name + ": far before start");
        // This value has no positive counterpart in 64 bits, so code that negates it to get a
        // distance would overflow.
        expect_seek_before_start(*stream, SeekFrom::Current, INT64_MIN, name + ": the smallest offset");
        EXPECT_EQ(read_n(*stream, 50), c.set->whole.substr(c.offset + c.read_first, 50)) << name;
    }
}

TEST(BufferedSource, RelativeSeeksInsideAndOutsideTheBuffer) {
    VolumeSet single({200000});
    auto stream = single.open();
    ASSERT_EQ(read_n(*stream, 100), single.whole.substr(0, 100));
    struct Step {
        std::int64_t move;
        std::uint64_t expected;
    };
    const Step steps[] = {
        {-50, 100 - 50},    // back inside the buffer
        {1000, 1050},       // forward inside the buffer
        {-1050, 0},         // back to the very start
        {70000, 70000},     // past the buffer
        {-60000, 10000},    // back past what is buffered now
        {0, 10000},
    };
    // Each step reads 20 bytes to prove the place and then goes back 20, so the next move counts
    // from the expected position. The first one starts at 100, after the read above.
    for (const auto& s : steps) {
        ASSERT_EQ(stream->seek(SeekFrom::Current, s.move).value(), s.expected) << s.move;
        ASSERT_EQ(stream->position().value(), s.expected);
        ASSERT_EQ(read_n(*stream, 20), single.whole.substr(s.expected, 20)) << s.move;
        ASSERT_EQ(stream->seek(SeekFrom::Current, -20).value(), s.expected);
    }
}

TEST(OffsetReader, BaseIsPositionZero) {
    VolumeSet set({3000, 3000});
    // The offset lies in the second volume, 1096 bytes into it, so position zero is not at the
    // start of any file.
    auto stream = set.open(4096);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->position().value(), 0u);
    EXPECT_EQ(stream->length().value(), 6000u - 4096u);
    EXPECT_EQ(read_n(*stream, 10), set.whole.substr(4096, 10));
    EXPECT_EQ(stream->seek_to(0).value(), 0u);
    EXPECT_EQ(read_n(*stream, 10), set.whole.substr(4096, 10));
    EXPECT_EQ(stream->seek(SeekFrom::End, -4).value(), 6000u - 4096u - 4u);
    // Only four bytes are left at 5996, so the request for ten comes back short.
    EXPECT_EQ(read_n(*stream, 10), set.whole.substr(5996));
    ASSERT_TRUE(stream->rewind());
    EXPECT_EQ(stream->position().value(), 0u);
    EXPECT_EQ(read_all(*stream, 333), set.whole.substr(4096));

    // The building block on its own, over a buffered file.
    auto file = open_file_source(set.source.volumes[0]);
    ASSERT_TRUE(file);
    auto shifted = make_offset_reader(std::move(*file), 1000);
    ASSERT_EQ(shifted->seek_to(0).value(), 0u);
    EXPECT_EQ(read_n(*shifted, 5), set.whole.substr(1000, 5));
    // The largest start offset does not wrap around to the leading data.
    auto far = shifted->seek_to(UINT64_MAX);
    // Both a refused seek and an accepted one are allowed, but an accepted one must read nothing.
    // A wrapped sum would be 1000 + UINT64_MAX = 999, which is a real byte of this 3000-byte file.
    if (far) {
        EXPECT_EQ(read_n(*shifted, 5), "");
    }
}

TEST(OffsetReader, OffsetPastTheEndReadsNothing) {
    VolumeSet set({100});
    auto stream = set.open(4096);
    ASSERT_TRUE(stream);
    EXPECT_EQ(read_n(*stream, 10), "");
}

TEST(OpenSource, PipeWithoutWriterDoesNotWait) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.7z";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Runs on its own thread so that a blocked open shows as a timeout here instead of hanging the
    // test.
    auto opened = std::async(std::launch::async, [&] {
        auto stream = open_source({fifo, {fifo}, 0, 0});
        if (!stream) return std::string("error");
        return read_all(**stream, 100);
    });
    const bool done = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done) {
        // Release the blocked open so that the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The open for writing lets the blocked reader go on, and closing it gives that reader its
        // end of file. With no reader there, the non-blocking open fails at once and there is
        // nothing to close.
        if (writer >= 0) ::close(writer);
    }
    // Has to come after the release: a future from `std::async` waits for its thread when
    // destroyed, so leaving the test earlier would hang.
    ASSERT_TRUE(done) << "opening a pipe with no writer blocked";
    EXPECT_EQ(opened.get(), "");
}

TEST(MemorySource, SeeksAndReads) {
    const std::string text = "0123456789";
    const auto bytes = as_bytes(text);
    auto stream = make_memory_source(std::vector<std::byte>(bytes.begin(), bytes.end()));
    EXPECT_EQ(stream->seek(SeekFrom::End, -3).value(), 7u);
    EXPECT_EQ(read_n(*stream, 10), "789");
    // The read before ended at position 10, so -11 is one byte before the start.
    expect_seek_before_start(*stream, SeekFrom::Current, -11, "memory");
    EXPECT_EQ(stream->seek_to(20).value(), 20u);
    EXPECT_EQ(read_n(*stream, 10), "");
}

}  // namespace
}  // namespace ravelbox
