// The forward stream interface that encoders and archive writers write into.
#pragma once

#include <cstddef>
#include <span>

#include "ravelbox/error.h"

namespace ravelbox {

class Writer {
public:
    virtual ~Writer() = default;
    // Takes all of `data` or fails.
    virtual IoResult<void> write(std::span<const std::byte> data) = 0;
};

}  // namespace ravelbox
