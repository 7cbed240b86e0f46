// The portal's restore token on disk: kept for its owner only, replaced at once, and a token
// that cannot be had just means the portal asks again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "portal_token.h"
#include "temp_folder.h"

namespace tavrix::platform {
namespace {

TEST(PortalTokenTest, ASavedTokenComesBackReadableByItsOwnerOnly) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kPortalTokenFile;
    for (const std::string token : {"first-token", "a-second-token-replaces-it"}) {
        ASSERT_TRUE(SavePortalToken(file, token));
        EXPECT_EQ(LoadPortalToken(file), token);
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
    // An empty token forgets the choice.
    ASSERT_TRUE(SavePortalToken(file, ""));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PortalTokenTest, WhatIsNoTokenReadsAsNone) {
    test::TempFolder folder;
    struct Case {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        {"two lines", "one\ntwo\n"},
        {"too long a text", std::string(5000, 'x')},
    };
    for (const Case& one : cases) {
        const std::filesystem::path file = folder.Path() / "token";
        std::ofstream(file) << one.contents;
        EXPECT_EQ(LoadPortalToken(file), "") << one.what;
    }
    EXPECT_EQ(LoadPortalToken(folder.Path() / "missing"), "");
    // A folder where the file should be cannot be read, nor replaced.
    std::filesystem::create_directory(folder.Path() / "folder");
    EXPECT_EQ(LoadPortalToken(folder.Path() / "folder"), "");
    EXPECT_FALSE(SavePortalToken(folder.Path() / "no-such-folder" / "token", "token"));
}

}  // namespace
}  // namespace tavrix::platform
