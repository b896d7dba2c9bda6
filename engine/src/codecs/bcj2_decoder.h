// The decoder of the x86 branch converter that splits a program into four streams: the main
// bytes, the absolute targets of calls, those of jumps, and a range-coded stream of decisions
// saying which E8/E9/Jcc opcodes were converted.
#pragma once

#include <memory>

#include "common/reader.h"

namespace ravelbox {

// Reads the restored program; it ends where the main stream ends. A call, jump or decision
// stream that runs out while it is still needed fails with InvalidData.
std::unique_ptr<Reader> make_bcj2_decoder(std::unique_ptr<Reader> main, std::unique_ptr<Reader> calls,
                                          std::unique_ptr<Reader> jumps, std::unique_ptr<Reader> decisions);

}  // namespace ravelbox
