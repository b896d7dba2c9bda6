// The single-file writers, round trip: one file made from the input is compressed through the
// compress job and must extract equal. Layout of an input: the options byte (bits 0-2: the
// compression, bit 3: volumes), the file's name (see make_name), then its contents (see
// round_trip.h).
#include <array>

#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    static constexpr std::array<CompressTarget, 6> kTargets = {CompressTarget::Gz,  CompressTarget::Xz,
                                                               CompressTarget::Zst, CompressTarget::Bz2,
                                                               CompressTarget::Lz4, CompressTarget::Br};
    fuzz::FuzzedBytes in({data, size});
    const std::uint8_t flags = in.byte();
    fuzz::ScratchDir scratch;
    CompressOptions options;
    options.target = kTargets[(flags & 7) % kTargets.size()];
    options.level = CompressLevel::Fast;
    if (flags & 8) options.split = 65536;
    const std::filesystem::path input = scratch.path() / "in" / fuzz::make_name(in);
    std::filesystem::create_directory(scratch.path() / "in");
    fuzz::make_file(in, input);
    options.inputs = {input};
    options.dest_dir = scratch.path() / "archive";
    fuzz::check_round_trip(options, scratch);
    return 0;
}
