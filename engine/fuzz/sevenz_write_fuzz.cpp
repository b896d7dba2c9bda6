// The 7z writer, round trip: a tree made from the input is written through the compress job and
// must read back equal. Layout of an input: the options byte (bit 0: the level store instead of
// fast, bit 1: a password, bit 2: the names encrypted too, bit 3: volumes), the password's bytes
// when there is one, then the tree (see round_trip.h).
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    fuzz::FuzzedBytes in({data, size});
    const std::uint8_t flags = in.byte();
    fuzz::ScratchDir scratch;
    CompressOptions options;
    options.target = CompressTarget::SevenZ;
    options.level = flags & 1 ? CompressLevel::Store : CompressLevel::Fast;
    if (flags & 2) {
        options.password = Password(fuzz::make_password(in));
        options.encrypt_names = (flags & 4) != 0;
    }
    if (flags & 8) options.split = 65536;
    std::filesystem::create_directory(scratch.path() / "in");
    fuzz::make_tree(in, scratch.path() / "in" / "root");
    options.inputs = {scratch.path() / "in" / "root"};
    options.dest_dir = scratch.path() / "archive";
    fuzz::check_round_trip(options, scratch);
    return 0;
}
