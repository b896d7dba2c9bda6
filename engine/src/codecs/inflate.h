// Raw deflate (no zlib or gzip framing), decoded by ISA-L's inflate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codecs/fault_wording.h"
#include "common/reader.h"

struct inflate_state;

namespace ravelbox {

// One deflate stream at a time, fed and drained by the caller. Output the caller had no room for
// stays inside and comes out of the next call, even one given no input.
class Inflater {
public:
    enum class Status : std::uint8_t { Running, Ended, Corrupt };
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        Status status = Status::Running;
        int code = 0;  // ISA-L's return code when Corrupt (inflate_fault_text words it)
    };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Starts a new stream; the window of the last one is forgotten.
    void reset();
    // Gives the stream just started the output before it to copy from (at most 32 KiB are
    // used). 0, or the ISA-L code of the refusal.
    int set_dictionary(std::span<const std::byte> history);
    Step run(std::span<const std::uint8_t> in, std::span<std::byte> out);

    // Once a stream has ended: the input bytes that were taken past its end (the decoder reads a
    // few bytes ahead), in their order. Framing that follows the stream starts with them.
    std::size_t read_ahead(std::array<std::uint8_t, 8>& out) const;

private:
    std::unique_ptr<inflate_state> state_;
};

// The words for ISA-L inflate's failure `code`: "invalid deflate block", "distance too far back", ...
std::string inflate_fault_text(int code);

// Reads the inflated bytes of the deflate stream in `packed`. Damaged data fails with
// InvalidData "corrupt deflate stream", data cut short with UnexpectedEof "incomplete deflate
// stream", unless `wording` says otherwise; failures of `packed` pass through as they are.
std::unique_ptr<Reader> make_inflate_reader(std::unique_ptr<Reader> packed, FaultWording wording = {});

}  // namespace ravelbox
