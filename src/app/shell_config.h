// The window shell's fixed configuration: everything about the window and the page that is
// decided when the program is built.
#pragma once

#include <string>
#include <string_view>

#include "ravelbox/version.h"

namespace ravelbox::app {

struct ShellConfig {
    std::string product_name = "Ravelbox";
    std::string version = kProjectVersion;
    std::string identifier = "io.ravelbox.Ravelbox";
    std::string window_label = "main";
    int width = 480;
    int height = 640;
    int min_width = 420;
    int min_height = 520;
    std::string start_page = "app://localhost/index.html";
    std::size_t page_files = 0;  // how many page files the program carries
};

// The page's background colour ("#rrggbb") in its light or dark theme: the --bg of its styles.
// The window shows it from the moment it is mapped, before the page's first frame.
constexpr std::string_view page_background(bool dark) { return dark ? "#16171b" : "#f4f5f8"; }

// Builds the configuration and checks the compiled-in page (its start file present and
// decodable); throws when the build's own data is unusable.
ShellConfig generated_context();

// Runs generated_context on a thread with an 8 MiB stack and waits for it. Ends the program when
// the thread cannot be created, or with status 101 when the builder fails.
ShellConfig generated_context_on_large_stack();

}  // namespace ravelbox::app
