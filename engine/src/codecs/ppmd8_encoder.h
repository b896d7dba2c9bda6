// PPMd variant I revision 1 encoding, as ZIP stores it (method 98).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/ppmd8_model.h"
#include "ravelbox/error.h"

namespace ravelbox {

class Ppmd8ZipEncoder {
    struct Key {};  // lets create() reach the constructor through make_unique

public:
    Ppmd8ZipEncoder(Key, std::unique_ptr<ppmd8::Model> model, std::array<std::byte, 2> header)
        : model_(std::move(model)), header_(header) {}
    // An encoder of model `order` (2..16) over `memory_mib` MiB (1..256). ZIP allows the restart
    // and cut-off restoration methods only.
    static IoResult<std::unique_ptr<Ppmd8ZipEncoder>> create(unsigned order, unsigned memory_mib,
                                                             ppmd8::RestoreMethod restore);

    // The two-byte parameter header that starts the entry's data.
    std::array<std::byte, 2> zip_header() const { return header_; }
    // Codes `data`, appending the packed bytes that are settled to `out`.
    void encode(std::span<const std::byte> data, std::vector<std::byte>& out);
    // Codes the end mark and appends the last bytes of the range coder; the stream is complete
    // after this.
    void finish(std::vector<std::byte>& out);

private:
    void encode_symbol(unsigned sym, std::vector<std::byte>& out);
    void code(std::uint32_t start, std::uint32_t size, std::uint32_t total, std::vector<std::byte>& out);
    void code_bin(std::uint32_t start, std::uint32_t size, std::vector<std::byte>& out);
    void normalize(std::vector<std::byte>& out);

    std::unique_ptr<ppmd8::Model> model_;
    std::array<std::byte, 2> header_;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
};

}  // namespace ravelbox
