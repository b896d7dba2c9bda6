// RAR 2.0's multimedia mode: each channel's bytes are coded as the difference from a prediction
// made out of the channel's last deltas and the delta of the channel decoded just before. Every
// 32 bytes a channel moves one of its five weights a step toward whichever of the candidate
// predictors would have erred least over those bytes.
#pragma once

#include <array>
#include <cstdint>

namespace ravelbox::rar {

struct Rar20AudioChannel {
    std::array<int, 5> weights{};      // for the last four deltas and the other channel's delta
    std::array<int, 4> deltas{};       // the recent deltas: the last one, then its differences
    int last_delta = 0;
    int last_byte = 0;
    std::array<std::uint32_t, 11> errors{};  // summed error of each candidate since the last adjustment
    std::uint32_t count = 0;
};

// The state of the whole mode: up to four channels, taken in turn, and the delta of the channel
// decoded last, which the next channel's prediction uses.
struct Rar20AudioState {
    std::array<Rar20AudioChannel, 4> channels{};
    int channel_delta = 0;
};

// The byte a coded difference `code` (0..255) gives on `channel`, updating the predictor.
std::uint8_t rar20_audio_decode(Rar20AudioState& state, unsigned channel, unsigned code);

}  // namespace ravelbox::rar
