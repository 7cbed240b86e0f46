// The project's scripts refuse options they cannot use before they install or build anything,
// and say what was wrong.
#include <gtest/gtest.h>

#include <QProcess>

#include <string>

namespace tavrix {
namespace {

struct RefusedOptions {
    QStringList arguments;
    std::string says;
};

class BenchOptionsTest : public ::testing::TestWithParam<RefusedOptions> {};

TEST_P(BenchOptionsTest, AreRefusedWithAReasonAndTheUsage) {
    QProcess bench;
    bench.start("bash", QStringList{TAVRIX_SOURCE_DIR "/scripts/bench"} + GetParam().arguments);
    ASSERT_TRUE(bench.waitForFinished(30000));
    const std::string error = bench.readAllStandardError().toStdString();
    EXPECT_EQ(bench.exitCode(), 2) << error;
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
    EXPECT_NE(error.find("usage: scripts/bench"), std::string::npos) << error;
    EXPECT_EQ(bench.readAllStandardOutput().toStdString(), "");
}

constexpr char kChangesRange[] = "--changes takes a number of changes from 50 to 10000";

INSTANTIATE_TEST_SUITE_P(
    Bench, BenchOptionsTest,
    ::testing::Values(RefusedOptions{{"--changes"}, kChangesRange},
                      RefusedOptions{{"--changes", "many"}, kChangesRange},
                      RefusedOptions{{"--changes", "49"}, kChangesRange},
                      RefusedOptions{{"--changes", "10001"}, kChangesRange},
                      RefusedOptions{{"--sway-only", "--changes"}, kChangesRange},
                      RefusedOptions{{"--no-such-option"}, "unknown option --no-such-option"}));

}  // namespace
}  // namespace tavrix
