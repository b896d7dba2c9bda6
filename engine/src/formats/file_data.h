// A small file's whole data held in memory, for an extractor that reads a file ahead of its
// writing and hands it to the sink's writer threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "common/reader.h"

namespace ravelbox {

// Gives bytes kept in memory, then (when set) the failure that cut them short.
class BufferReader final : public Reader {
public:
    explicit BufferReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
    BufferReader(std::span<const std::byte> bytes, std::optional<IoError> failure)
        : bytes_(bytes), failure_(std::move(failure)) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override;

private:
    std::span<const std::byte> bytes_;
    std::optional<IoError> failure_;
};

// A file's whole data, in a buffer that is not cleared before it is filled.
class FileData {
public:
    // Room for `size` bytes, keeping the buffer when it is large enough.
    void resize(std::size_t size) {
        if (size > capacity_) {
            bytes_ = std::make_unique_for_overwrite<std::byte[]>(size);
            capacity_ = size;
        }
        size_ = size;
    }
    std::span<std::byte> span() { return {bytes_.get(), size_}; }
    std::span<const std::byte> span() const { return {bytes_.get(), size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    std::unique_ptr<std::byte[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace ravelbox
