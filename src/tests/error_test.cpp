#include <cctype>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "error/app_error.h"
#include "logging.h"
#include "support/test_support.h"

namespace ravelbox::app {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Whether the line has the shape, where each "#" stands for one decimal digit.
bool has_shape(std::string_view line, std::string_view shape) {
    if (line.size() != shape.size()) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool ok = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

struct EngineCase {
    const char* name;
    EngineError error;
    AppError expected;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class FromEngine : public testing::TestWithParam<EngineCase> {};

TEST_P(FromEngine, TakesTheEnginesCodeAndMessage) {
    EXPECT_EQ(error_from_engine(GetParam().error), GetParam().expected);
}

const std::string kDenied = IoError::from_errno(EACCES).text();

INSTANTIATE_TEST_SUITE_P(
    Failures, FromEngine,
    testing::Values(
        EngineCase{"WrongPassword", EngineError::wrong_password(), {"wrong_password", "wrong password"}},
        EngineCase{"Cancelled", EngineError::cancelled(), {"cancelled", "cancelled"}},
        EngineCase{"WriteDenied", EngineError::write("/out/a.txt", IoError::from_errno(EACCES)),
                   {"permission_denied", "cannot write /out/a.txt: " + kDenied}},
        EngineCase{"SaveReadOnly", EngineError::io(IoError::from_errno(EROFS)), {"io", IoError::from_errno(EROFS).text()}},
        EngineCase{"SaveDenied", EngineError::io(IoError::from_errno(EACCES)), {"permission_denied", kDenied}},
        EngineCase{"SaveFull", EngineError::io(IoError::from_errno(ENOSPC)), {"no_space", IoError::from_errno(ENOSPC).text()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppErrorJson, CodeThenDetail) {
    EXPECT_EQ(error_to_json({"nothing_selected", "no entries were chosen"}).dump(),
              R"({"code":"nothing_selected","detail":"no entries were chosen"})");
    EXPECT_EQ(serialize_task_error(std::nullopt).dump(), "null");
    EXPECT_EQ(serialize_task_error(AppError{"other", ""}).dump(), R"({"code":"other","detail":""})");
}

TEST(ErrorFromPanic, DetailAndOneErrorLineInTheLogFormat) {
    test::TempDir dir;
    init_logging(dir.path());
    const AppError err = error_from_panic(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(err, (AppError{"other", "stopped unexpectedly: boom"}));

    const auto lines = lines_of(dir / "Ravelbox.log");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(has_shape(lines[0], "[####-##-##][##:##:##][ravelbox::error][ERROR] panic caught: boom")) << lines[0];
    // The time is UTC: the hour is the UTC hour of now (or of a moment ago, across an hour).
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int hour = std::stoi(lines[0].substr(13, 2));
    EXPECT_TRUE(hour == utc.tm_hour || (hour + 1) % 24 == utc.tm_hour) << lines[0];
}

TEST(ErrorFromPanic, NoTextForAnExceptionThatIsNotAnException) {
    EXPECT_EQ(error_from_panic(std::make_exception_ptr(42)), (AppError{"other", "stopped unexpectedly: "}));
    EXPECT_EQ(error_from_panic(std::make_exception_ptr(std::string("boom"))).detail, "stopped unexpectedly: ");
}

TEST(Logging, LevelsAndTargets) {
    test::TempDir dir;
    init_logging(dir.path());
    app_logger(kTasksLog)->warn("task {} failed: {} ({})", 7, "corrupt", "archive is damaged: x");
    app_logger(kTasksLog)->info("note");
    app_logger(kTasksLog)->debug("not written");
    const auto lines = lines_of(dir / "Ravelbox.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("][ravelbox::tasks][WARN] task 7 failed: corrupt (archive is damaged: x)"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("][ravelbox::tasks][INFO] note"), std::string::npos) << lines[1];
}

TEST(Logging, FileStartsAfreshPastItsLimit) {
    test::TempDir dir;
    init_logging(dir.path());
    const fs::path log = dir / "Ravelbox.log";
    app_logger(kTasksLog)->info("first record");
    const std::string filler(200, 'x');
    for (int i = 0; i < 250; ++i) app_logger(kTasksLog)->info("{} {}", i, filler);
    EXPECT_LE(fs::file_size(log), kLogFileLimit);
    const std::string text = test::read_file(log);
    EXPECT_EQ(text.find("first record"), std::string::npos);
    EXPECT_NE(text.find("249 " + filler), std::string::npos);
    // Keep-one: no numbered older file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ravelbox::app
