// The order and memory size that a 7zz listing names for a PPMd stream ("PPMD:o6:mem24").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelbox::test {

struct PpmdMethod {
    unsigned order;
    unsigned memory_log2;
};

inline std::optional<PpmdMethod> ppmd_method_in(std::string_view listing) {
    // Digits at `at`, as a number; nothing when there are none.
    const auto number = [&](std::size_t& at) -> std::optional<unsigned> {
        const std::size_t start = at;
        unsigned value = 0;
        while (at < listing.size() && at - start < 9 && listing[at] >= '0' && listing[at] <= '9')
            value = value * 10 + static_cast<unsigned>(listing[at++] - '0');
        if (at == start) return std::nullopt;
        return value;
    };
    for (std::size_t from = listing.find("PPMD:o"); from != std::string_view::npos;
         from = listing.find("PPMD:o", from + 1)) {
        std::size_t at = from + 6;
        const auto order = number(at);
        if (!order || listing.substr(at, 4) != ":mem") continue;
        at += 4;
        if (const auto memory = number(at)) return PpmdMethod{*order, *memory};
    }
    return std::nullopt;
}

}  // namespace ravelbox::test
