// Marks on the way of a page call (received, listed, written, handed over), printed to stderr
// only when RAVELBOX_TRACE_PHASES is set, for bench/browse_phases.py to line up with the page's
// own marks. Each line: "phase WALL_MS MONOTONIC_MS WHAT"; the wall clock is the one the page can
// read too.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ravelbox::app {

inline void trace_phase(const char* what) {
    static const bool enabled = std::getenv("RAVELBOX_TRACE_PHASES") != nullptr;
    if (!enabled) return;
    using Ms = std::chrono::duration<double, std::milli>;
    const double wall = Ms(std::chrono::system_clock::now().time_since_epoch()).count();
    const double monotonic = Ms(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "phase %.3f %.3f %s\n", wall, monotonic, what);
}

}  // namespace ravelbox::app
