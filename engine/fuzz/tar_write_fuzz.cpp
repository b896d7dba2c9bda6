// The tar writer, round trip: a tree made from the input is written through the compress job in
// one of the stream compressions it takes and must read back equal. Layout of an input: the
// options byte (bits 0-2: the compression, bit 3: volumes), then the tree (see round_trip.h).
#include <array>

#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    static constexpr std::array<CompressTarget, 6> kTargets = {CompressTarget::TarGz,  CompressTarget::TarXz,
                                                               CompressTarget::TarZst, CompressTarget::TarBz2,
                                                               CompressTarget::TarLz4, CompressTarget::TarBr};
    fuzz::FuzzedBytes in({data, size});
    const std::uint8_t flags = in.byte();
    fuzz::ScratchDir scratch;
    CompressOptions options;
    options.target = kTargets[(flags & 7) % kTargets.size()];
    options.level = CompressLevel::Fast;
    if (flags & 8) options.split = 65536;
    std::filesystem::create_directory(scratch.path() / "in");
    fuzz::make_tree(in, scratch.path() / "in" / "root");
    options.inputs = {scratch.path() / "in" / "root"};
    options.dest_dir = scratch.path() / "archive";
    fuzz::check_round_trip(options, scratch);
    return 0;
}
