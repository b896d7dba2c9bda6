#include "platform/exec_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ravelbox::app {

std::string exec_program(const std::filesystem::path& path) {
    const std::string program = path.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Descriptors opened without close-on-exec (the log file among them) stay behind.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv);
    return std::string("cannot start the new program: ") + std::strerror(errno);
}

}  // namespace ravelbox::app
