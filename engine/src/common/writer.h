// The forward stream interfaces that encoders and archive writers write into.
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

// A writer that codes what it is given (compresses or encrypts) into another writer.
class StreamEncoder : public Writer {
public:
    // Ends the stream: everything the coder holds is written to the output. Nothing may be
    // written after it.
    virtual IoResult<void> finish() = 0;
};

}  // namespace ravelbox
