// The owner's list of further host names: one a line, comments and blank lines left out, and a
// file that cannot be used said so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "allowed_hosts.h"
#include "temp_folder.h"
#include "unreadable_file.h"

namespace tavrix::server {
namespace {

TEST(AllowedHostsTest, EachLineWithoutItsCommentIsAName) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"", {}},
        {"desktop.example.net", {"desktop.example.net"}},
        {"# the proxy\ndesktop.example.net\n\n  deskbox.lan  \t# at home\r\n[2001:db8::7]\n",
         {"desktop.example.net", "deskbox.lan", "[2001:db8::7]"}},
        {"\n \t\n# only comments\n#deskbox\n", {}},
        {"a\nb", {"a", "b"}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(ParseAllowedHosts(row.text), row.names) << row.text;
    }
}

TEST(AllowedHostsTest, AMissingFileAllowsNothingAndAnUnusableOneIsReported) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kAllowedHostsFile;
    AllowedHosts loaded = LoadAllowedHosts(file);
    EXPECT_TRUE(loaded.names.empty());
    EXPECT_EQ(loaded.problem, "");

    std::ofstream(file) << "# the proxy in front\ndesktop.example.net\n";
    loaded = LoadAllowedHosts(file);
    EXPECT_EQ(loaded.names, std::vector<std::string>{"desktop.example.net"});
    EXPECT_EQ(loaded.problem, "");

    std::ofstream(file) << std::string(kMaxAllowedHostsBytes, '#') << "\ndesktop.example.net\n";
    loaded = LoadAllowedHosts(file);
    EXPECT_TRUE(loaded.names.empty());
    EXPECT_NE(loaded.problem.find(file.native()), std::string::npos) << loaded.problem;
    EXPECT_NE(loaded.problem.find("longer than 64 KiB"), std::string::npos) << loaded.problem;

    for (const test::UnreadableFile& unreadable : test::UnreadableFiles()) {
        std::filesystem::remove_all(file);
        unreadable.make(file);
        loaded = LoadAllowedHosts(file);
        EXPECT_TRUE(loaded.names.empty()) << unreadable.name;
        EXPECT_NE(loaded.problem.find(file.native()), std::string::npos) << unreadable.name;
        EXPECT_NE(loaded.problem.find(unreadable.reason), std::string::npos) << loaded.problem;
    }
}

}  // namespace
}  // namespace tavrix::server
