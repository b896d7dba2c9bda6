// A close that fails (as it can on network file systems, reporting a write that was lost) must
// not leave a file that looks complete. The test binary stands in for the system's close.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "extract/extract_fixture.h"

namespace {
// The close of any descriptor whose path holds this text fails with EIO (the descriptor is
// closed all the same, as Linux does).
std::string g_fail_close_of;
}  // namespace

extern "C" int close(int fd) {
    bool fail = false;
    if (!g_fail_close_of.empty()) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        fail = n > 0 && std::string(target, static_cast<std::size_t>(n)).find(g_fail_close_of) != std::string::npos;
    }
    const long r = ::syscall(SYS_close, fd);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(r);
}

namespace ravelbox {
namespace {

TEST(OutputFileClose, AFailedCloseIsReportedAndTheFileRemoved) {
    test::Job job;
    g_fail_close_of = "/victim";
    auto r = job.write("victim", "data");
    g_fail_close_of.clear();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Write);
    EXPECT_EQ(error_code(r.error()), "write_failed");
    EXPECT_FALSE(std::filesystem::exists(job.out("victim")));
    EXPECT_EQ(job.ctx->files, 0u);
}

TEST(OutputFileClose, AFailedCloseOfAReplacementKeepsTheOldFile) {
    test::Job job(ConflictPolicy::Overwrite);
    test::write_file(job.out("kept"), "old");
    g_fail_close_of = "/.ravelbox-";
    auto r = job.write("kept", "new");
    g_fail_close_of.clear();
    ASSERT_FALSE(r);
    EXPECT_EQ(test::read_file(job.out("kept")), "old");
    EXPECT_EQ(test::names_in(job.plan.root), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace ravelbox
