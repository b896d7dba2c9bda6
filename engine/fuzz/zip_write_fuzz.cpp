// The ZIP writer, round trip: a tree made from the input is written through the compress job and
// must read back equal. Layout of an input: the options byte (bits 0-2: the method among those
// the writer takes, bit 3: the level store instead of fast, bit 4: a password, bit 5: volumes),
// the password's bytes when there is one, then the tree (see round_trip.h).
#include <array>
#include <string_view>

#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    static constexpr std::array<const char*, 6> kMethods = {"stored", "deflate", "bzip2", "zstd", "xz", "ppmd"};
    fuzz::FuzzedBytes in({data, size});
    const std::uint8_t flags = in.byte();
    fuzz::ScratchDir scratch;
    CompressOptions options;
    options.target = CompressTarget::Zip;
    options.zip_method = kMethods[(flags & 7) % kMethods.size()];
    options.level = flags & 8 ? CompressLevel::Store : CompressLevel::Fast;
    if (flags & 16) options.password = Password(fuzz::make_password(in));
    if (flags & 32) options.split = 65536;
    std::filesystem::create_directory(scratch.path() / "in");
    // PPMd sets up a model of 16 MiB for each entry, both ways, and codes a byte at a time: far
    // slower than the others under the sanitizers, so a smaller tree keeps its runs as short.
    fuzz::TreeLimits limits;
    if (*options.zip_method == std::string_view("ppmd")) limits = {fuzz::kMaxTreeBytes / 4, 6};
    fuzz::make_tree(in, scratch.path() / "in" / "root", limits);
    options.inputs = {scratch.path() / "in" / "root"};
    options.dest_dir = scratch.path() / "archive";
    fuzz::check_round_trip(options, scratch);
    return 0;
}
