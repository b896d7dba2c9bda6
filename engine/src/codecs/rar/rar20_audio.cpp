#include "codecs/rar/rar20_audio.h"

#include <cstdlib>

namespace ravelbox::rar {

namespace {

int signed_byte(unsigned value) { return static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(value))); }

std::uint32_t magnitude(int value) { return static_cast<std::uint32_t>(std::abs(value)); }

}  // namespace

std::uint8_t rar20_audio_decode(Rar20AudioState& state, unsigned channel, unsigned code) {
    Rar20AudioChannel& c = state.channels[channel & 3];
    ++c.count;
    auto& d = c.deltas;
    d[3] = d[2];
    d[2] = d[1];
    d[1] = c.last_delta - d[0];
    d[0] = c.last_delta;
    const auto& k = c.weights;
    const int predicted = 8 * c.last_byte + k[0] * d[0] + k[1] * d[1] + k[2] * d[2] + k[3] * d[3] +
                          k[4] * state.channel_delta;
    const unsigned byte = (static_cast<unsigned>(predicted >> 3) - code) & 0xFF;

    // The error each candidate would have made: none, or the coded delta with one term added or
    // taken away.
    const int scaled = signed_byte(code) * 8;
    c.errors[0] += magnitude(scaled);
    const int terms[5] = {d[0], d[1], d[2], d[3], state.channel_delta};
    for (unsigned i = 0; i < 5; ++i) {
        c.errors[1 + 2 * i] += magnitude(scaled - terms[i]);
        c.errors[2 + 2 * i] += magnitude(scaled + terms[i]);
    }

    c.last_delta = signed_byte(byte - static_cast<unsigned>(c.last_byte));
    state.channel_delta = c.last_delta;
    c.last_byte = static_cast<int>(byte);

    if ((c.count & 0x1F) == 0) {
        unsigned best = 0;
        std::uint32_t least = c.errors[0];
        c.errors[0] = 0;
        for (unsigned i = 1; i < c.errors.size(); ++i) {
            if (c.errors[i] < least) {
                least = c.errors[i];
                best = i;
            }
            c.errors[i] = 0;
        }
        if (best > 0) {
            int& weight = c.weights[(best - 1) / 2];
            if (best % 2 == 1) {
                if (weight >= -16) --weight;
            } else if (weight < 16) {
                ++weight;
            }
        }
    }
    return static_cast<std::uint8_t>(byte);
}

}  // namespace ravelbox::rar
