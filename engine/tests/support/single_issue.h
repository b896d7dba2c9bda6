// One damaged entry among sound ones: the extraction and the test of the archive each give that
// entry's issue alone, and the extraction leaves no file in its place.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/extract_job.h"

namespace ravelbox::test {

// Extracts `archive` into `work`/"out" and tests it into `work`/"tested"; each run must give one
// issue, on `path`, with `code`, its detail naming `word`.
inline void expect_single_issue(const std::filesystem::path& archive, const std::filesystem::path& work,
                                const std::string& path, const std::string& code, const std::string& word) {
    for (const bool test_only : {false, true}) {
        SCOPED_TRACE(test_only ? "test" : "extract");
        const std::filesystem::path dest = work / (test_only ? "tested" : "out");
        auto report = test_only ? test_with_engine(archive, dest) : extract_with_engine(archive, dest);
        ASSERT_TRUE(report) << error_message(report.error());
        ASSERT_EQ(report->issues.size(), 1u) << ::testing::PrintToString(issue_lines(*report));
        EXPECT_EQ(report->issues[0].path, path);
        EXPECT_EQ(report->issues[0].code, code);
        EXPECT_NE(report->issues[0].detail.find(word), std::string::npos) << report->issues[0].detail;
        if (!test_only) {
            EXPECT_FALSE(std::filesystem::exists(dest / path));
        }
    }
}

}  // namespace ravelbox::test
