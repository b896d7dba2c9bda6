// The encoder of PPMd variant H in the 7z flavour (7z method 03 04 01): the context model of
// ppmd7_model.h driving 7z's range encoder. Its output is what the decoder of ppmd7_decoder.h
// reads, with the same order and memory size; the stream carries no end mark, so the container
// records the unpacked size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/ppmd7_model.h"
#include "ravelbox/error.h"

namespace ravelbox {

class Ppmd7Encoder {
public:
    // Properties as for the decoder: order kPpmd7MinOrder..kPpmd7MaxOrder, memory size within the
    // format's range and ppmd7_memory_cap(); refused with InvalidData or Other before allocating.
    static IoResult<std::unique_ptr<Ppmd7Encoder>> create(std::uint32_t order, std::uint32_t memory_size);

    // Appends the packed form of `data` to `out`; some of it stays in the coder until finish.
    void encode(std::span<const std::byte> data, std::vector<std::byte>& out);
    // Appends the last bytes of the stream. The encoder takes no more data afterwards.
    void finish(std::vector<std::byte>& out);

    struct Key {};
    Ppmd7Encoder(Key, std::unique_ptr<Ppmd7Model> model, unsigned order);

private:
    void encode_symbol(std::uint8_t symbol, std::vector<std::byte>& out);
    void encode(std::uint32_t start, std::uint32_t size, std::uint32_t total, std::vector<std::byte>& out);
    void normalize(std::vector<std::byte>& out);
    void shift_low(std::vector<std::byte>& out);

    std::unique_ptr<Ppmd7Model> model_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
};

}  // namespace ravelbox
