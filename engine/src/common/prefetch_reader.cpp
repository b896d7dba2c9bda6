#include "common/prefetch_reader.h"

#include <algorithm>
#include <cstring>

namespace ravelbox {

PrefetchReader::PrefetchReader(std::unique_ptr<Reader> inner, std::size_t chunk, std::size_t depth)
    : inner_(std::move(inner)), chunk_(std::max<std::size_t>(chunk, 1)) {
    spare_.resize(std::max<std::size_t>(depth, 1));
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

PrefetchReader::~PrefetchReader() {
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PrefetchReader::run(std::stop_token stop) {
    while (true) {
        Chunk chunk;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [&] { return !spare_.empty(); })) return;
            chunk = std::move(spare_.back());
            spare_.pop_back();
        }
        if (chunk.bytes.size() != chunk_) chunk.bytes.resize(chunk_);
        const std::span<std::byte> buf(chunk.bytes);
        std::size_t filled = 0;
        std::optional<IoError> failure;
        bool ended = false;
        // Whole chunks, so the consumer is woken once per chunk and not once per decoder call.
        while (filled < buf.size()) {
            auto n = inner_->read(buf.subspan(filled));
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                failure = n.error();
                break;
            }
            if (*n == 0) {
                ended = true;
                break;
            }
            filled += *n;
            if (stop.stop_requested()) return;
        }
        chunk.size = filled;
        {
            std::scoped_lock lock(mutex_);
            if (filled > 0) full_.push_back(std::move(chunk));
            failure_ = std::move(failure);
            ended_ = ended;
        }
        changed_.notify_all();
        if (failure_ || ended) return;
    }
}

IoResult<std::size_t> PrefetchReader::read(std::span<std::byte> buf) {
    if (buf.empty()) return std::size_t{0};
    if (pos_ == current_.size) {
        std::unique_lock lock(mutex_);
        if (!current_.bytes.empty()) {
            spare_.push_back(std::move(current_));
            current_ = {};
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !full_.empty() || failure_ || ended_; });
        if (full_.empty()) {
            if (failure_) return tl::unexpected(*failure_);
            return std::size_t{0};
        }
        current_ = std::move(full_.front());
        full_.pop_front();
        pos_ = 0;
    }
    const std::size_t n = std::min(buf.size(), current_.size - pos_);
    std::memcpy(buf.data(), current_.bytes.data() + pos_, n);
    pos_ += n;
    return n;
}

}  // namespace ravelbox
