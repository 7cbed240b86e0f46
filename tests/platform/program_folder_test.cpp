#include "program_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tavrix::platform {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheExecutableWhateverTheWorkingDirectory) {
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path("/");
    const auto folder = ProgramFolder();
    std::filesystem::current_path(before);

    EXPECT_TRUE(folder.is_absolute());
    EXPECT_NE(folder, std::filesystem::path("/"));
    EXPECT_TRUE(std::filesystem::exists(folder / "tavrix_platform_tests"));
}

}  // namespace
}  // namespace tavrix::platform
